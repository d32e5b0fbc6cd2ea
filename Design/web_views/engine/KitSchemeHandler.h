#pragma once

#include <QHash>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

namespace ravix {

// Answers the kit's scheme (ravix-kit://app/…) for the kit's own pages and nobody else:
// - /fonts/<PostScript name>.ttf: the face's file from the kit's font bundle;
// - /fonts/<family sheet>.css: @font-face rules for the family's faces the bundle holds;
// - /fonts/page-<token>.html: a page registered with addPage().
// Only GET, only host "app", only requests the browser itself starts or pages of this scheme make; anything
// else fails as not found. Names never reach the file system as paths.
class KitSchemeHandler : public QWebEngineUrlSchemeHandler
{
    Q_OBJECT

public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    // The address under which `html` is served until removePage().
    QUrl addPage(const QString& html);
    void removePage(const QUrl& url);

    // The style sheet of a family sheet name ("pretendard.css"); empty for an unknown name.
    static QByteArray familyStyleSheet(const QString& sheetName);

    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    QHash<QString, QByteArray> m_pages; // file name → UTF-8 text
};

} // namespace ravix
