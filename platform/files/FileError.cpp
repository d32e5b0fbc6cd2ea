/*
 * Formats the message once, at construction, and keeps its parts beside it, so that callers can
 * decide on the errno or the failed check without parsing text.
 */
#include "platform/files/FileError.h"

#include <cstring>

namespace ravix::platform {

namespace {

std::string describe(const std::string& operation, const std::string& path, int errnoValue,
        const std::string& detail)
{
    std::string text = operation + " " + path;
    if (!detail.empty())
        text += " " + detail;
    if (errnoValue != 0)
        text += std::string(": ") + std::strerror(errnoValue);
    return text;
}

} // namespace

// The base is initialised before the members, so describe() reads the strings before they are
// moved from.
FileError::FileError(std::string operation, std::string path, int errnoValue, std::string detail)
    : std::runtime_error(describe(operation, path, errnoValue, detail))
    , m_operation(std::move(operation))
    , m_path(std::move(path))
    , m_errno(errnoValue)
    , m_detail(std::move(detail))
{
}

} // namespace ravix::platform
