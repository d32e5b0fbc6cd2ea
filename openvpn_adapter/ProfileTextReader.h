#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "openvpn_adapter/InlineBlockFormat.h"
#include "openvpn_adapter/ProfileSanitizer.h"

// Reads a profile's text as openvpn does, into directive lines and inline blocks, before any rule is
// applied: lines split into tokens by openvpn's quoting rules, blocks gathered up to their end tag.
// Whatever openvpn could read otherwise than this (a control character, an odd quote, an end tag with
// text beside it, a line longer than openvpn reads) is refused here. Every refusal names its line.
namespace ravix::profile_text {

// openvpn refuses a directive line of more than 254 bytes; a longer one written here would not be read.
constexpr std::size_t kMaxLineLength = 254;

// An inline block as read: its tag, where it opened and its lines, not yet checked.
struct OpenBlock
{
    std::string tag;
    std::size_t openedOn = 0;
    std::vector<InlineBlockFormat::Line> lines;
};

// A directive line as read, not yet checked.
struct ReadDirective
{
    ProfileDirective directive;
    std::size_t lineNumber = 0;
};

using ReadItem = std::variant<ReadDirective, OpenBlock>;

// Splits the profile into directive lines and inline blocks. Returns the refusal.
std::optional<std::string> readItems(std::string_view text, std::vector<ReadItem>& items);

// One line outside a block, split into tokens by openvpn's rules (none for a blank or comment line).
// Returns the refusal.
std::optional<std::string> splitLine(std::string_view line, std::size_t lineNumber,
        std::vector<std::string>& tokens);
// The directive of a line's tokens (at least one). Returns the refusal.
std::optional<std::string> directiveOf(const std::vector<std::string>& tokens, std::size_t lineNumber,
        ReadDirective& read);

// The line openvpn reads for `directive`: the name, then each argument in double quotes with
// backslashes and quotation marks escaped.
std::string directiveLine(const ProfileDirective& directive);
bool isDirectiveName(std::string_view name);
std::string onLine(std::size_t lineNumber); // " on line N", for messages

} // namespace ravix::profile_text
