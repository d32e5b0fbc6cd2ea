#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/json/Decimal.h"

namespace ravix::json {

// The document type of every wire format: members keep the order in which they were read or written.
using Json = nlohmann::ordered_json;

// A failed read of a JSON document into a record: a member missing, null where a value is required, of the
// wrong JSON type, or a text that is not JSON at all. The message names where it failed ("data[2].no: ...").
// It never holds a member's value.
class DecodeError : public std::runtime_error
{
public:
    enum class Kind {
        missing,   // a required member is not there
        null,      // a required member is null
        wrongType, // a value of another JSON type, or a number that does not fit
        badValue,  // the right JSON type but no valid value (an unknown raw value, bad Base64), or no JSON
    };

    explicit DecodeError(std::string reason, std::string path = {}, Kind kind = Kind::badValue);
    DecodeError(Kind kind, std::string reason);

    Kind kind() const { return m_kind; }
    const std::string& reason() const { return m_reason; } // "expected a string"
    const std::string& path() const { return m_path; }     // "data[2].no"; empty at the top level

    // The same failure one level further out: under member `key`, or at element `index` of an array.
    DecodeError insideMember(std::string_view key) const;
    DecodeError insideElement(std::size_t index) const;

private:
    std::string m_reason;
    std::string m_path;
    Kind m_kind;
};

// Reads one JSON document. Unlike nlohmann's own parse, numbers with a fraction or an exponent (and integers
// too large for 64 bits) keep their exact text: they come back as exact-decimal values (isExactDecimal),
// never as binary floating point. Top-level scalars are accepted. Nothing when the text is not one
// well-formed JSON document (zero bytes, trailing text, invalid UTF-8, nesting deeper than maxDepth).
std::optional<Json> parse(std::string_view text);
constexpr int maxDepth = 512;

// Compact JSON text with members in the order they hold; exact decimals are written with their digits.
// Use this, never Json::dump(), for anything that may hold a decimal.
std::string serialize(const Json& value);

// A JSON number holding the decimal exactly.
Json decimalValue(const Decimal& value);

// Whether the value is a number that parse() kept as text, or that decimalValue() made.
bool isExactDecimal(const Json& value);

// Any JSON number as an exact decimal: integers, and exact-decimal values. Nothing for binary floating point
// values (which only code can put into a document) and for everything that is not a number.
std::optional<Decimal> toDecimal(const Json& value);

// Whether the value is a JSON number of any kind.
bool isNumber(const Json& value);

} // namespace ravix::json
