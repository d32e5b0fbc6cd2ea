#pragma once

#include <QObject>
#include <QString>

#include <functional>

namespace ravix {

// Where the kit's browser-engine views (BasicWebView, HTMLViewer, HTMLWebViewer) find their support
// object. The application installs a maker before it starts; the object is made on the first view's first
// request, so no browser engine is loaded or started before a view needs one. Without it those views stay
// empty.
class WebSupportHook
{
public:
    using Maker = std::function<QObject*()>;

    // The library that holds the support (Design/web_views/engine), installed beside the application, and
    // the function it exports: `QObject* ravix_make_web_support(QObject* parent)`.
    static constexpr char libraryName[] = "ravix-web.so";
    static constexpr char makerSymbol[] = "ravix_make_web_support";

    // Call in main() before the QGuiApplication of a program that may show a browser-engine view later,
    // once the scene graph's backend is chosen: the engine shares the scene graph's OpenGL contexts (and
    // draws through OpenGL unless Qt Quick draws in software), which must be settled before the
    // application object exists. Loads nothing.
    static void prepareBeforeApplication();

    static void install(Maker maker);
    // A maker that loads the library at `path` with the first view (a failure is logged; the views stay
    // empty) and makes the support object there, owned by the application object. Before, it starts the
    // proxy every request of the engine goes through (WebProxy), owned by the application object too.
    static void installLibrary(const QString& path);
    static QObject* support(); // nullptr when nothing was installed or the library did not load
};

} // namespace ravix
