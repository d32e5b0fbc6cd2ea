// The application as `ravix` runs it, whose event loop freezes once the login screen shows: it reports
// "frozen=1" and lays out, on the loop's thread, markup whose layout Qt does not finish in any time that
// matters (tables 25 deep). RavixProcessTest asks it to quit with a signal then.

#include <QQuickWindow>
#include <QTextDocument>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include "RAVIX/ApplicationMain.h"
#include "RAVIX/core/Common/AppServices.h"
#include "RAVIX/core/Root/AppWindow.h"
#include "RAVIX/core/StartUp/MainApp.h"
#include "RAVIX/core/State/AppManager.h"
#include "tests/RAVIX/app/LoadChild.h"

Q_IMPORT_QML_PLUGIN(DesignPlugin)
Q_IMPORT_QML_PLUGIN(RAVIXPlugin)

int main(int argc, char** argv)
{
    return ravix::runApplication(argc, argv, [](ravix::MainApp& app) {
        QQuickWindow* window = app.window().window();
        auto* poll = new QTimer(window);
        poll->setInterval(50);
        QObject::connect(poll, &QTimer::timeout, window, [&app, poll] {
            if (app.services().manager.rootView() != ravix::RootStatus::login)
                return;
            poll->stop();
            ravix::test::reportFlag("frozen", true);
            QTextDocument document;
            document.setHtml(QString("< table>< tr>< td>").repeated(25) + "frozen");
            document.setTextWidth(300);
            (void)document.size(); // returns long after the test has ended the process
        });
        poll->start();
    });
}
