#include "Design/web_views/WebSupportHook.h"

#include <QCoreApplication>
#include <QLibrary>
#include <QQuickWindow>

#include "Design/common/DesignLog.h"
#include "Design/web_views/WebProxy.h"

namespace ravix {

namespace {

constexpr char engineFlagsVariable[] = "QTWEBENGINE_CHROMIUM_FLAGS";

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

// Whether Qt Quick will draw with its software renderer: chosen in code, or named in the environment (where
// Qt reads it). QQuickWindow::graphicsApi() tells OpenGL until the scene graph starts.
bool drawsInSoftware()
{
    if (QQuickWindow::sceneGraphBackend() == QLatin1String("software"))
        return true;
    QByteArray named = qgetenv("QT_QUICK_BACKEND");
    if (named.isEmpty())
        named = qgetenv("QMLSCENE_DEVICE");
    return named == "software";
}

} // namespace

void WebSupportHook::prepareBeforeApplication()
{
    // The engine reads the shared context's format even where the software renderer takes its frames as
    // images (without a GPU); the context need not work then.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (drawsInSoftware())
        return;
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
        // Before the engine starts: it reads its switches once. Without the proxy no engine starts.
        auto* proxy = new WebProxy(QCoreApplication::instance());
        if (!proxy->isListening()) {
            delete proxy;
            qCWarning(lcDesign).noquote() << "the browser engine's views stay empty: no proxy for them";
            return nullptr;
        }
        qputenv(engineFlagsVariable, WebProxy::engineFlags(qgetenv(engineFlagsVariable), proxy->port()));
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
