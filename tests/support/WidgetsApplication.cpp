#include <QApplication>

#include <memory>

// For test programs built with Qt Widgets: the application runs under a QApplication (its tray menu is
// made of widgets), and Qt Test's input helpers, compiled with widgets, take the application object
// for one.
std::unique_ptr<QGuiApplication> ravixMakeApplication(int& argc, char** argv)
{
    return std::make_unique<QApplication>(argc, argv);
}
