#include "Design/web_views/WebSupportHook.h"

#include <QCoreApplication>
#include <QLibrary>
#include <QQuickWindow>

#include "Design/common/DesignLog.h"

namespace ravix {

namespace {

struct State
{
    WebSupportHook::Maker maker;
    bool made = false; // the maker runs once, also when it gives nothing
    QObject* support = nullptr;
};

State& state()
{
    static State s;
    return s;
}

} // namespace

void WebSupportHook::prepareBeforeApplication()
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    const auto api = QQuickWindow::graphicsApi();
    if (api != QSGRendererInterface::OpenGL && api != QSGRendererInterface::Vulkan
            && api != QSGRendererInterface::Metal && api != QSGRendererInterface::Direct3D11)
        QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
}

void WebSupportHook::install(Maker maker)
{
    State& s = state();
    s.maker = std::move(maker);
    s.made = false;
    s.support = nullptr;
}

void WebSupportHook::installLibrary(const QString& path)
{
    install([path]() -> QObject* {
        QLibrary library(path);
        using MakeSupport = QObject* (*)(QObject*);
        const auto make = reinterpret_cast<MakeSupport>(library.resolve(makerSymbol));
        if (!make) {
            qCWarning(lcDesign).noquote()
                    << "the browser engine's views stay empty:" << library.errorString();
            return nullptr;
        }
        return make(QCoreApplication::instance()); // the library stays loaded to the end of the process
    });
}

QObject* WebSupportHook::support()
{
    State& s = state();
    if (!s.made && s.maker) {
        s.made = true;
        s.support = s.maker();
    }
    return s.support;
}

} // namespace ravix
