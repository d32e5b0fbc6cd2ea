#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/json/JsonRecord.h"

namespace ravix::platform {

// The arguments of an "extension" request: "activate", "deactivate", "properties", "replace" or
// "cancelReplacement" for the provider `identifier`; `version` is the one the app was built with (netd reads
// a missing one as empty).
struct ExtensionArguments
{
    std::string action;
    std::string identifier;
    std::string version;

    static constexpr std::string_view recordName = "ExtensionArguments";
    static constexpr auto fields()
    {
        using R = ExtensionArguments;
        return std::tuple{json::field("action", "action", &R::action),
                json::field("identifier", "identifier", &R::identifier),
                json::field("version", "version", &R::version).emptyWhenAbsent()};
    }
};

// An installed provider in an answer. The app reads a missing member as empty (the identifier as the
// requested one).
struct ExtensionPropertiesForm
{
    std::optional<std::string> identifier;
    std::optional<std::string> url; // the provider executable, as a file URL
    std::optional<std::string> version;

    static constexpr std::string_view recordName = "ExtensionProperties";
    static constexpr auto fields()
    {
        using R = ExtensionPropertiesForm;
        return std::tuple{json::field("identifier", "identifier", &R::identifier).nullRefused(),
                json::field("url", "url", &R::url).nullRefused(),
                json::field("version", "version", &R::version).nullRefused()};
    }
};

// The answers. Every answer carries its outcome ("finished", "needsApproval", "failed", "replacement",
// "properties"); the app reads the outcome first and then only what that outcome carries.
struct ExtensionOutcome
{
    std::string outcome;

    static constexpr std::string_view recordName = "ExtensionOutcome";
    static constexpr auto fields()
    {
        return std::tuple{json::field("outcome", "outcome", &ExtensionOutcome::outcome)
                                  .emptyWhenAbsent()
                                  .nullRefused()};
    }
};

struct ExtensionFailure
{
    std::string outcome = "failed";
    std::optional<std::string> message;

    static constexpr std::string_view recordName = "ExtensionFailure";
    static constexpr auto fields()
    {
        using R = ExtensionFailure;
        return std::tuple{json::field("outcome", "outcome", &R::outcome).emptyWhenAbsent().nullRefused(),
                json::field("message", "message", &R::message).nullRefused()};
    }
};

// Another version than the installed one was asked for.
struct ExtensionReplacement
{
    std::string outcome = "replacement";
    std::optional<ExtensionPropertiesForm> existing;
    std::optional<ExtensionPropertiesForm> replacement;

    static constexpr std::string_view recordName = "ExtensionReplacement";
    static constexpr auto fields()
    {
        using R = ExtensionReplacement;
        return std::tuple{json::field("outcome", "outcome", &R::outcome).emptyWhenAbsent().nullRefused(),
                json::field("existing", "existing", &R::existing).nullRefused(),
                json::field("replacement", "new", &R::replacement).nullRefused()};
    }
};

struct ExtensionPropertiesList
{
    std::string outcome = "properties";
    std::optional<std::vector<ExtensionPropertiesForm>> properties;

    static constexpr std::string_view recordName = "ExtensionPropertiesList";
    static constexpr auto fields()
    {
        using R = ExtensionPropertiesList;
        // The app has always taken the values of an object here as well as an array's.
        return std::tuple{json::field("outcome", "outcome", &R::outcome).emptyWhenAbsent().nullRefused(),
                json::field("properties", "properties", &R::properties)
                        .codedBy<json::ContainedValuesCodec<ExtensionPropertiesForm>>()};
    }
};

} // namespace ravix::platform
