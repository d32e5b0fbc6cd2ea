/*
 * Serves stored pages, generated style sheets and bundled font files to the browser engine from
 * one flat folder of names. A page is kept in memory as UTF-8 under a random name, and the caller
 * hands its address back to drop it. Each request is first reduced to a bare file name, then tried
 * as a page, a style sheet and a font, in that order; a name that matches none of them fails as
 * not found.
 */
#include "Design/web_views/engine/KitSchemeHandler.h"

#include "Design/tokens/FontLoader.h"
#include "Design/tokens/FontType.h"
#include "Design/web_views/HtmlPageBuilder.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QUuid>
#include <QWebEngineUrlRequestJob>

namespace ravix {

namespace {

const QString fontsPath = QStringLiteral("/fonts/");

// Gives the part after /fonts/, or an empty string that stands for no usable name. "/fonts/a.ttf"
// gives "a.ttf", while "/fonts/x/a.ttf" and "/other/a.ttf" give nothing.
QString fileName(const QUrl& url)
{
    const QString path = url.path();
    if (!path.startsWith(fontsPath))
        return {};
    const QString name = path.mid(fontsPath.size());
    return name.contains(QLatin1Char('/')) ? QString() : name;
}

std::optional<QString> bundleFile(const QString& name)
{
    const auto bundle = FontLoader::bundleDirectory();
    if (!bundle)
        return std::nullopt;
    const QString path = QDir(*bundle).filePath(name);
    return QFile::exists(path) ? std::optional<QString>(path) : std::nullopt;
}

void replyWith(QWebEngineUrlRequestJob* job, const QByteArray& contentType, QIODevice* device)
{
    device->setParent(job); // lives as long as the job reads it
    job->reply(contentType, device);
}

} // namespace

QUrl KitSchemeHandler::addPage(const QString& html)
{
    const QString name =
            QStringLiteral("page-%1.html").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    m_pages.insert(name, html.toUtf8());
    return HtmlPageBuilder::fontBaseUrl().resolved(QUrl(name));
}

void KitSchemeHandler::removePage(const QUrl& url)
{
    m_pages.remove(fileName(url));
}

QByteArray KitSchemeHandler::familyStyleSheet(const QString& sheetName)
{
    QByteArray css;
    for (const FontType type : FontTypes::allCases()) {
        // Several faces may share one sheet, so the loop goes on after a match and gathers a rule
        // for each.
        if (FontTypes::webFontStylesheet(type) != sheetName)
            continue;
        const QString raw = FontTypes::rawValue(type);
        // A face whose file is absent gets no rule, so the sheet never names a font that would
        // then fail to load.
        if (!bundleFile(raw + QStringLiteral(".ttf")))
            continue;
        css += QStringLiteral("@font-face {\n  font-family: '%1';\n  src: url('%2.ttf') format('truetype');\n"
                              "  font-weight: %3;\n}\n")
                       .arg(FontTypes::webFontFamily(type), raw, HtmlPageBuilder::cssFontWeight(raw))
                       .toUtf8();
    }
    return css;
}

void KitSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job)
{
    const QUrl url = job->requestUrl();
    const QUrl initiator = job->initiator();
    const bool trustedInitiator =
            initiator.isEmpty() || initiator.scheme() == QLatin1String(FontTypes::fontScheme);
    const QString name = fileName(url);
    if (job->requestMethod() != "GET" || url.host() != QLatin1String("app") || !trustedInitiator
            || name.isEmpty()) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    if (const auto page = m_pages.constFind(name); page != m_pages.constEnd()) {
        auto* buffer = new QBuffer;
        buffer->setData(page.value());
        replyWith(job, "text/html;charset=utf-8", buffer);
        return;
    }
    if (name.endsWith(QLatin1String(".css"))) {
        const QByteArray css = familyStyleSheet(name);
        // An unknown sheet, or one with no face in the bundle, falls through to the failure at the
        // end.
        if (!css.isEmpty()) {
            auto* buffer = new QBuffer;
            buffer->setData(css);
            replyWith(job, "text/css", buffer);
            return;
        }
    }
    // Cutting the four characters of ".ttf" must leave the raw value of a known face before the
    // bundle is looked at.
    if (name.endsWith(QLatin1String(".ttf")) && FontTypes::fromRawValue(name.chopped(4))) {
        if (const auto path = bundleFile(name)) {
            auto* file = new QFile(*path);
            if (file->open(QIODevice::ReadOnly)) {
                replyWith(job, "font/ttf", file);
                return;
            }
            // Only replyWith() gives the file a parent, so one that did not open has to be deleted
            // here.
            delete file;
        }
    }
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
}

} // namespace ravix
