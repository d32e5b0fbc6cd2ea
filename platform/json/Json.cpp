/*
 * Parses JSON text into a document tree and writes it back, carrying non-integer numbers through
 * as text. parse() runs a SAX builder that stores such a number as tagged bytes; isExactDecimal()
 * recognises the tag, toDecimal() turns the bytes into a Decimal, and serialize() copies them out
 * unquoted. To the library such a node is a binary value and not a number, so callers test it with
 * isNumber() instead of is_number(). DecodeError builds the path of a failure from the inside out,
 * one level a call.
 */
#include "platform/json/Json.h"

#include <vector>

namespace ravix::json {

namespace {

// Exact decimals ride in nlohmann's binary slot, which JSON text can never produce, marked by this subtype.
constexpr std::uint64_t decimalSubtype = 0xDEC;

// Stores the text unchecked, and serialize() later writes it as it is, so it must already be a
// valid JSON number.
Json makeDecimalNode(std::string_view text)
{
    return Json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), decimalSubtype);
}

// The view points into the node's own bytes and must not outlive them. Call it only after
// isExactDecimal(), as get_binary() throws for other types.
std::string_view decimalText(const Json& value)
{
    const auto& bytes = value.get_binary();
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Builds the document from SAX events like nlohmann's own DOM builder, but keeps the text of non-integer
// numbers and limits the depth.
class ExactDomBuilder
{
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    explicit ExactDomBuilder(Json& root)
        : m_root(root)
    {
    }

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool value) { return put(Json(value)); }
    bool number_integer(number_integer_t value) { return put(Json(value)); }
    bool number_unsigned(number_unsigned_t value) { return put(Json(value)); }
    // The double may already be rounded, so only the token's text is kept; 1.50 even keeps its
    // last zero.
    bool number_float(number_float_t /*value*/, const string_t& text) { return put(makeDecimalNode(text)); }
    bool string(string_t& value) { return put(Json(std::move(value))); }
    bool binary(binary_t& /*value*/) { return false; } // JSON text has no binary values

    bool start_object(std::size_t /*elements*/) { return open(Json::object()); }
    bool key(string_t& name)
    {
        // Held until the value's own event arrives, when place() uses it to find the slot in the
        // parent.
        m_key = std::move(name);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t /*elements*/) { return open(Json::array()); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
            const nlohmann::detail::exception& /*error*/)
    {
        // Returning false ends the parse, so parse() gives nothing instead of throwing.
        return false;
    }

private:
    // Places a value where the parser is now and returns where it lives.
    Json* place(Json value)
    {
        if (m_stack.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        Json& parent = *m_stack.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        Json& slot = parent[m_key]; // a repeated member name: the last one wins
        slot = std::move(value);
        return &slot;
    }

    bool put(Json value)
    {
        place(std::move(value));
        return true;
    }

    bool open(Json container)
    {
        // Tested before the push, so maxDepth containers may be open at once and one more fails
        // the parse. This also bounds the recursion of serializeInto() for parsed documents.
        if (static_cast<int>(m_stack.size()) >= maxDepth)
            return false;
        m_stack.push_back(place(std::move(container)));
        return true;
    }

    bool close()
    {
        m_stack.pop_back();
        return true;
    }

    Json& m_root;
    // The open containers, outermost first. The pointers stay valid because only the innermost one
    // receives values: no container grows while a child of it is open.
    std::vector<Json*> m_stack;
    string_t m_key;
};

// Walks containers itself because dump() would write a decimal node as an object listing its
// bytes.
void serializeInto(const Json& value, std::string& out)
{
    switch (value.type()) {
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (const auto& [name, member] : value.items()) {
            if (!first)
                out += ',';
            first = false;
            // Wrapping the name in a string value gets it quoted and escaped; invalid UTF-8 is
            // replaced instead of making dump() throw.
            out += Json(name).dump(-1, ' ', false, Json::error_handler_t::replace);
            out += ':';
            serializeInto(member, out);
        }
        out += '}';
        return;
    }
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first)
                out += ',';
            first = false;
            serializeInto(element, out);
        }
        out += ']';
        return;
    }
    case Json::value_t::binary:
        if (isExactDecimal(value)) {
            out += decimalText(value);
            return;
        }
        throw std::invalid_argument("json::serialize: binary values have no JSON text");
    default:
        out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
        return;
    }
}

} // namespace

// The base class is initialised first, so the message is complete before reason and path are moved
// from.
DecodeError::DecodeError(std::string reason, std::string path, Kind kind)
    : std::runtime_error(path.empty() ? reason : path + ": " + reason)
    , m_reason(std::move(reason))
    , m_path(std::move(path))
    , m_kind(kind)
{
}

DecodeError::DecodeError(Kind kind, std::string reason)
    : DecodeError(std::move(reason), {}, kind)
{
}

// A point is added only before a member name: "no" inside element 2 gives "[2].no", and that
// inside "data" gives "data[2].no".
DecodeError DecodeError::insideMember(std::string_view key) const
{
    std::string path(key);
    if (!m_path.empty() && m_path.front() != '[')
        path += '.';
    return DecodeError(m_reason, path + m_path, m_kind);
}

DecodeError DecodeError::insideElement(std::size_t index) const
{
    std::string path = "[" + std::to_string(index) + "]";
    if (!m_path.empty() && m_path.front() != '[')
        path += '.';
    return DecodeError(m_reason, path + m_path, m_kind);
}

std::optional<Json> parse(std::string_view text)
{
    Json root;
    ExactDomBuilder builder(root);
    const bool ok =
            Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
    if (!ok)
        return std::nullopt;
    return root;
}

std::string serialize(const Json& value)
{
    std::string out;
    serializeInto(value, out);
    return out;
}

Json decimalValue(const Decimal& value)
{
    return makeDecimalNode(value.toString());
}

bool isExactDecimal(const Json& value)
{
    return value.is_binary() && value.get_binary().has_subtype()
            && value.get_binary().subtype() == decimalSubtype;
}

std::optional<Decimal> toDecimal(const Json& value)
{
    // Must come before the next test, which is also true for unsigned values: above the int64_t
    // maximum they would turn negative there. Going through text keeps them whole.
    if (value.is_number_unsigned())
        return Decimal::parse(std::to_string(value.get<std::uint64_t>()));
    if (value.is_number_integer())
        return Decimal(value.get<std::int64_t>());
    if (isExactDecimal(value))
        return Decimal::parse(decimalText(value));
    return std::nullopt;
}

bool isNumber(const Json& value)
{
    return value.is_number() || isExactDecimal(value);
}

} // namespace ravix::json
