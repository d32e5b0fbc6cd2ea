/*
 * Supplies the application's name, version and identifier from build constants, and puts together
 * the addresses of its web pages and backend. The page addresses all start from webURL(), so a
 * change of the web host reaches each of them.
 */
#include "RAVIX/core/Common/AppInfo.h"

#include "RAVIX/core/Common/AppBuildInfo.h"
#include "shared/BundleIdentifier.h"

namespace ravix {

namespace {

constexpr char kWebHost[] = "www.ravix.net";
constexpr char kAPIHost[] = "api.ravix.net";

} // namespace

const BundleInfo& BundleInfo::main()
{
    // Made on the first call and kept until exit, so the returned reference can be held.
    static const BundleInfo info{std::string(kAppDisplayName), std::string(kAppShortVersion),
            std::string(kApplicationBundleIdentifier)};
    return info;
}

QString appVersionText(const BundleInfo& bundle)
{
    return QStringLiteral("ver ") + QString::fromStdString(bundle.shortVersion.value_or(std::string()));
}

std::string bundleDisplayName(const BundleInfo& bundle)
{
    return bundle.displayName.value_or(std::string());
}

QString webURL()
{
    // Ends without a slash, which is why the paths added to it begin with one.
    static const QString url = QStringLiteral("https://") + QString::fromLatin1(kWebHost);
    return url;
}

QString signUpURL()
{
    return webURL() + QStringLiteral("/signup");
}

QString findIDURL()
{
    return webURL() + QStringLiteral("/user/find-id");
}

QString paymentStaticURL()
{
    return webURL() + QStringLiteral("/payment/static-normal");
}

QString paymentDynamicURL()
{
    return webURL() + QStringLiteral("/payment/dynamic-normal");
}

QString ipChangeURL()
{
    return webURL() + QStringLiteral("/my/ip-change");
}

std::string builtInBackendURL()
{
    return std::string("https://") + kAPIHost;
}

} // namespace ravix
