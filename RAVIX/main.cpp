#include <QtQml/qqmlextensionplugin.h>

#include "RAVIX/ApplicationMain.h"

Q_IMPORT_QML_PLUGIN(DesignPlugin)
Q_IMPORT_QML_PLUGIN(RAVIXPlugin)

int main(int argc, char* argv[])
{
    return ravix::runApplication(argc, argv);
}
