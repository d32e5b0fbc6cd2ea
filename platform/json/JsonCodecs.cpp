/*
 * Renders text as one quoted literal for describe(), escaping quotes, backslashes and ASCII
 * control characters so that no raw line feed breaks a log line.
 */
#include "platform/json/JsonCodecs.h"

#include <cstdio>

namespace ravix::json::detail {

std::string quoted(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\'':
            out += "\\'";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                char escape[12];
                (void)std::snprintf(escape, sizeof escape, "\\u{%X}",
                        static_cast<unsigned>(static_cast<unsigned char>(c)));
                out += escape;
            } else {
                out += c; // printable ASCII and UTF-8 sequences as they are
            }
        }
    }
    return out + '"';
}

} // namespace ravix::json::detail
