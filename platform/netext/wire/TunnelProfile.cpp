/*
 * Converts tunnel profiles, their provider settings and their on-demand rules to and from JSON.
 * Writing goes straight through the field tables, while reading puts checks of shape, count and
 * supported values around them. A value that fails one of these checks ends in
 * WireError(BadRequest).
 */
#include "platform/netext/wire/TunnelProfile.h"

#include <cstddef>
#include <cstdint>

namespace ravix::platform {

namespace {

constexpr std::size_t kMaxRules = 256; // on-demand rules in one profile as read

[[noreturn]] void badProfile(const std::string& what)
{
    throw WireError(WireErrorCode::BadRequest, what);
}

// The wire form of an on-demand rule; OnDemandRule::fromJson() takes only the one rule that exists.
struct OnDemandRuleForm
{
    std::string action;
    // Held at 64 bits, so the comparison with 0 in OnDemandRule::fromJson() comes before any
    // narrowing to the rule's int.
    std::int64_t interfaceTypeMatch = 0;

    static constexpr std::string_view recordName = "OnDemandRule";
    static constexpr auto fields()
    {
        return std::tuple{json::field("action", "action", &OnDemandRuleForm::action),
                json::field("interfaceTypeMatch", "interfaceTypeMatch",
                        &OnDemandRuleForm::interfaceTypeMatch)};
    }
};

} // namespace

Json TunnelProviderProtocol::toJson() const
{
    return json::encodeFields(*this);
}

TunnelProviderProtocol TunnelProviderProtocol::fromJson(const Json& value)
{
    if (!value.is_object())
        badProfile("protocolConfiguration must be an object");
    TunnelProviderProtocol protocol = decodeRecord<TunnelProviderProtocol>(value);
    // The field is a plain Json, which can hold a list or a number as well, so its kind is checked
    // after decoding.
    if (!protocol.providerConfiguration.is_object())
        badProfile("providerConfiguration must be an object");
    return protocol;
}

Json OnDemandRule::toJson() const
{
    return json::encodeFields(OnDemandRuleForm{"connect", interfaceTypeMatch});
}

OnDemandRule OnDemandRule::fromJson(const Json& json)
{
    const auto form = decodeRecord<OnDemandRuleForm>(json);
    if (form.action != "connect")
        badProfile("only connect rules are supported");
    if (form.interfaceTypeMatch != 0)
        badProfile("only the any-interface match is supported");
    return OnDemandRule{0};
}

Json TunnelProfile::toJson() const
{
    return json::encodeFields(*this);
}

TunnelProfile TunnelProfile::fromJson(const Json& value)
{
    if (!value.is_object())
        badProfile("profile must be an object");
    // Counted before decoding: 256 rules pass, 257 are refused before one is read. A missing or
    // non-list member is left to the field table.
    if (const auto rules = value.find("onDemandRules");
            rules != value.end() && rules->is_array() && rules->size() > kMaxRules)
        badProfile("\"onDemandRules\" must be a list");
    return decodeRecord<TunnelProfile>(value);
}

} // namespace ravix::platform
