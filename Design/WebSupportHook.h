#pragma once

#include <QObject>

#include <functional>

namespace ravix {

// Where the kit's browser-engine views (BasicWebView, HTMLViewer, HTMLWebViewer) find their support
// object. ravix_design_web installs a maker before the application starts; the object is made on the
// first view's first request, so no browser engine starts before a view needs one. Without it those views
// stay empty.
class WebSupportHook
{
public:
    using Maker = std::function<QObject*()>;

    static void install(Maker maker);
    static QObject* support(); // nullptr when nothing was installed
};

} // namespace ravix
