/*
 * Keeps one maker and the object it produces: once support() has a non-null object, a later
 * install() does not replace it.
 */
#include "Design/WebSupportHook.h"

namespace ravix {

namespace {

struct State
{
    WebSupportHook::Maker maker;
    QObject* support = nullptr;
};

State& state()
{
    static State s;
    return s;
}

} // namespace

void WebSupportHook::install(Maker maker)
{
    state().maker = std::move(maker);
}

QObject* WebSupportHook::support()
{
    State& s = state();
    if (!s.support && s.maker)
        s.support = s.maker();
    return s.support;
}

} // namespace ravix
