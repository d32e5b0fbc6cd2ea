#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

namespace ravix {

// Opens web pages through the desktop's opener (xdg-open) and says when none opened the page: no opener
// installed, or an opener that found no browser (it ends with an error). Installed as the application's
// handler of http and https addresses, so every QDesktopServices::openUrl() of a web page goes through it.
// A page whose opener is still running when the application ends stays open: the opener is never killed.
class BrowserOpener : public QObject
{
    Q_OBJECT

public:
    using Failed = std::function<void(const QUrl& url)>;

    // `program`: the opener, found in PATH by name; `failed` runs on the main thread for each page no
    // program opened.
    explicit BrowserOpener(Failed failed, QString program = QStringLiteral("xdg-open"),
            QObject* parent = nullptr);
    ~BrowserOpener() override;

    // Makes this object the handler of http and https addresses, until it goes.
    void install();

public slots:
    void open(const QUrl& url);

private:
    Failed m_failed;
    QString m_program;
    bool m_installed = false;
};

} // namespace ravix
