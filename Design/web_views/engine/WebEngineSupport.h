#pragma once

#include <QObject>
#include <QPointer>
#include <QUrl>

class QQuickWebEngineProfile;

namespace ravix {

class KitSchemeHandler;

// What the kit's browser-engine views share: one off-the-record profile (nothing stored on disk) that
// answers the kit's scheme, blocks every request that is not http, https, the kit's scheme, data or blob,
// and the navigation rule. Lives in the library `ravix-web.so`, which WebSupportHook loads when the first
// view asks, so Qt WebEngine is neither loaded nor started before.
class WebEngineSupport : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QObject* profile READ profile CONSTANT FINAL)

public:
    // Registers the kit's scheme with the engine; once, before the first profile is made.
    static void registerScheme();

    explicit WebEngineSupport(QObject* parent = nullptr);
    ~WebEngineSupport() override;

    QObject* profile(); // a QQuickWebEngineProfile, made on first use

    // Serves `html` at an address of the kit's scheme, under the font folder (so a relative font file
    // resolves), until releasePage().
    Q_INVOKABLE QUrl registerPage(const QString& html);
    Q_INVOKABLE void releasePage(const QUrl& url);

    // A main-frame navigation a kit web view may follow: http or https, or its own page (`ownPage`).
    Q_INVOKABLE bool allowsNavigation(const QUrl& url, const QUrl& ownPage) const;
    static bool isWebAddress(const QUrl& url);

private:
    QPointer<QQuickWebEngineProfile> m_profile;
    KitSchemeHandler* m_schemeHandler = nullptr;
};

} // namespace ravix
