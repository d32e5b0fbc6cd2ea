// The entry of the library `ravix-web.so`: WebSupportHook::installLibrary() loads it with the first
// browser-engine view and calls this once.

#include "Design/web_views/engine/WebEngineSupport.h"

extern "C" Q_DECL_EXPORT QObject* ravix_make_web_support(QObject* parent)
{
    ravix::WebEngineSupport::registerScheme(); // before the first profile starts the engine
    return new ravix::WebEngineSupport(parent);
}
