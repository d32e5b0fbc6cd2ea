#include "openvpn_adapter/ProfileTextReader.h"

#include <algorithm>

#include "openvpn_adapter/InlineBlockFormat.h"

namespace ravix::profile_text {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// openvpn reads CR, vertical tab and form feed as blanks, and a NUL ends its line early: none of them
// has a place in a profile, so a line that holds one is refused rather than read one way or the other.
bool hasControlCharacter(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && c != '\t') || byte == 0x7f;
    });
}

std::string_view trimStart(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    return text;
}

std::string_view trimEnd(std::string_view text)
{
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Splits a line into tokens by openvpn's rules, refusing whatever openvpn would warn about or could
// read otherwise: blanks separate tokens; a token that starts with '#' or ';' starts a comment; "..."
// and '...' quote a whole token; a backslash outside single quotes escapes a backslash, a double quote
// or a blank. A quotation mark inside a token, text right after a closing one, another escape or an
// unclosed quotation mark refuse the line. Returns the reason, or nothing when the line is sound.
std::optional<std::string> tokenize(std::string_view text, std::vector<std::string>& tokens)
{
    enum class State { Between, Plain, Double, Single, AfterQuote };
    State state = State::Between;
    std::string token;
    const auto endToken = [&](State next) {
        tokens.push_back(std::move(token));
        token.clear();
        state = next;
    };
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        switch (state) {
        case State::Between:
            if (isBlank(c))
                continue;
            if (c == '#' || c == ';')
                return std::nullopt; // the rest is a comment
            if (c == '"' || c == '\'') {
                state = c == '"' ? State::Double : State::Single;
                continue;
            }
            state = State::Plain;
            break;
        case State::AfterQuote:
            if (!isBlank(c))
                return "text follows a closing quotation mark";
            state = State::Between;
            continue;
        case State::Single:
            if (c == '\'')
                endToken(State::AfterQuote);
            else
                token += c; // a backslash is just a character here
            continue;
        case State::Plain:
        case State::Double:
            break;
        }
        if (c == '\\') {
            if (at + 1 == text.size()
                    || (text[at + 1] != '\\' && text[at + 1] != '"' && !isBlank(text[at + 1])))
                return "a backslash escapes neither a backslash, a quotation mark nor a blank";
            token += text[++at];
        } else if (state == State::Double) {
            if (c == '"')
                endToken(State::AfterQuote);
            else
                token += c;
        } else if (isBlank(c)) {
            endToken(State::Between);
        } else if (c == '"' || c == '\'') {
            return "a quotation mark stands inside an argument";
        } else {
            token += c;
        }
    }
    if (state == State::Double || state == State::Single)
        return "no closing quotation mark";
    if (state == State::Plain)
        tokens.push_back(std::move(token));
    return std::nullopt;
}

std::string lineText(std::size_t lineNumber)
{
    return "line " + std::to_string(lineNumber);
}

// A line inside an open block: its content, or its end. Returns the refusal; sets `closed` at the end tag.
std::optional<std::string> readBlockLine(std::string_view line, std::size_t lineNumber, OpenBlock& block,
        bool& closed)
{
    const std::string name = "<" + block.tag + ">";
    const std::string closing = "</" + block.tag + ">";
    closed = false;
    if (hasControlCharacter(line))
        return lineText(lineNumber) + " in " + name + " holds a control character";
    // openvpn ends a block at the first line that starts with its end tag after any blanks, whatever
    // follows it: only the tag alone at the start of its line is taken, anything like it is refused.
    const auto trimmed = trimEnd(trimStart(line));
    if (trimmed.starts_with(closing)) {
        if (trimmed != closing || line.front() != '<')
            return "the end tag of " + name + onLine(lineNumber)
                    + " does not stand alone at the start of its line";
        closed = true;
        return std::nullopt;
    }
    if (trimmed.starts_with('<'))
        return lineText(lineNumber) + " in " + name + " holds a tag other than its end tag";
    block.lines.push_back({line, lineNumber});
    return std::nullopt;
}

} // namespace

std::string directiveLine(const ProfileDirective& directive)
{
    std::string line = directive.name;
    for (const auto& argument : directive.arguments) {
        line += " \"";
        for (const char c : argument) {
            if (c == '\\' || c == '"')
                line += '\\';
            line += c;
        }
        line += '"';
    }
    return line;
}

bool isDirectiveName(std::string_view name)
{
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
}

std::string onLine(std::size_t lineNumber)
{
    return " on line " + std::to_string(lineNumber);
}

std::optional<std::string> splitLine(std::string_view line, std::size_t lineNumber,
        std::vector<std::string>& tokens)
{
    tokens.clear();
    if (hasControlCharacter(line))
        return lineText(lineNumber) + " holds a control character";
    if (line.size() > kMaxLineLength)
        return lineText(lineNumber) + " is longer than " + std::to_string(kMaxLineLength) + " bytes";
    if (auto error = tokenize(line, tokens))
        return lineText(lineNumber) + ": " + *error;
    return std::nullopt;
}

std::optional<std::string> directiveOf(const std::vector<std::string>& tokens, std::size_t lineNumber,
        ReadDirective& read)
{
    const std::string& first = tokens.front();
    read.directive = ProfileDirective{first.starts_with("--") ? first.substr(2) : first,
            std::vector<std::string>(tokens.begin() + 1, tokens.end())};
    read.lineNumber = lineNumber;
    if (!isDirectiveName(read.directive.name))
        return lineText(lineNumber) + " does not start with a directive";
    return std::nullopt;
}

std::optional<std::string> readItems(std::string_view text, std::vector<ReadItem>& items)
{
    if (text.find('\0') != std::string_view::npos)
        return "the profile contains a NUL byte";
    // openvpn skips a UTF-8 byte-order mark before the first line
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);

    std::optional<OpenBlock> block;
    std::size_t lineNumber = 0;
    std::size_t position = 0;
    std::vector<std::string> tokens;
    while (position < text.size()) {
        const auto end = text.find('\n', position);
        auto line = text.substr(position,
                end == std::string_view::npos ? std::string_view::npos : end - position);
        position = end == std::string_view::npos ? text.size() : end + 1;
        ++lineNumber;
        if (line.ends_with('\r'))
            line.remove_suffix(1); // CR LF line ends

        if (block) {
            bool closed = false;
            if (auto error = readBlockLine(line, lineNumber, *block, closed))
                return error;
            if (closed) {
                items.emplace_back(std::move(*block));
                block.reset();
            }
            continue;
        }

        if (auto error = splitLine(line, lineNumber, tokens))
            return error;
        if (tokens.empty())
            continue;
        // openvpn opens a block for a line whose one token is "<tag>", quoted or not.
        const std::string& first = tokens.front();
        if (tokens.size() == 1 && first.size() > 2 && first.front() == '<' && first.back() == '>') {
            const std::string tag = first.substr(1, first.size() - 2);
            if (tag != "connection" && !InlineBlockFormat::knows(tag))
                return "inline block <" + tag + ">" + onLine(lineNumber) + " is not allowed";
            block = OpenBlock{tag, lineNumber, {}};
            continue;
        }
        ReadDirective directive;
        if (auto error = directiveOf(tokens, lineNumber, directive))
            return error;
        items.emplace_back(std::move(directive));
    }
    if (block)
        return "inline block <" + block->tag + ">" + onLine(block->openedOn) + " is not closed";
    return std::nullopt;
}

} // namespace ravix::profile_text
