/*
 * Keeps an error's text twice, for what() and for Qt callers.
 */
#include "openvpn_adapter/OpenVPNAdapterError.h"

namespace ravix {

// The base is initialised first, so it copies message before the move empties it.
OpenVPNAdapterError::OpenVPNAdapterError(Code code, QString message, bool fatal)
    : std::runtime_error(message.toStdString())
    , m_code(code)
    , m_message(std::move(message))
    , m_fatal(fatal)
{
}

QVariantMap OpenVPNAdapterError::userInfo() const
{
    return {{fatalKey, m_fatal}, {messageKey, m_message}};
}

} // namespace ravix
