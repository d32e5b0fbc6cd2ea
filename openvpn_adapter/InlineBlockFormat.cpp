/*
 * Turns the lines of an inline block into one canonical text, or refuses them with a message
 * naming the line or block at fault. canonical() looks the tag up in a fixed table and passes the
 * lines to the routine for the tag's kind. Each routine that reads the lines drops trailing
 * blanks, checks what it keeps and builds new output from the checked parts, so differences in
 * line width or trailing blanks do not reach the result. One bad line in a part that counts
 * refuses the whole block. No state is kept between calls.
 */
#include "openvpn_adapter/InlineBlockFormat.h"

#include <QByteArray>

#include <algorithm>
#include <array>

namespace ravix {

namespace {

constexpr qsizetype kBase64LineLength = 64;
constexpr std::string_view kStaticKeyBegin = "-----BEGIN OpenVPN Static key V1-----";
constexpr std::string_view kStaticKeyEnd = "-----END OpenVPN Static key V1-----";
constexpr std::size_t kStaticKeyBytes = 256;
// 16 bytes are 32 hex digits, so a key of 256 bytes is written as 16 lines.
constexpr std::size_t kStaticKeyBytesPerLine = 16;

constexpr std::size_t kFingerprintBytes = 32;

enum class Kind { Pem, StaticKey, Base64, Fingerprints, Credentials };

struct Format
{
    std::string_view tag;
    Kind kind;
    std::vector<std::string_view> labels; // PEM section labels the block may hold
};

const std::array<Format, 14>& formats()
{
    // formatOf() returns pointers into this table, which stay valid because it is static and
    // const. The array size must match the number of rows: a larger one would add rows with an
    // empty tag, which an empty tag would then match.
    static const std::array<Format, 14> table{{
            {"ca", Kind::Pem, {"CERTIFICATE"}},
            {"cert", Kind::Pem, {"CERTIFICATE"}},
            {"extra-certs", Kind::Pem, {"CERTIFICATE"}},
            {"key", Kind::Pem,
                    {"PRIVATE KEY", "ENCRYPTED PRIVATE KEY", "RSA PRIVATE KEY", "EC PRIVATE KEY",
                            "EC PARAMETERS"}},
            {"dh", Kind::Pem, {"DH PARAMETERS"}},
            {"tls-crypt-v2", Kind::Pem, {"OpenVPN tls-crypt-v2 client key"}},
            {"tls-auth", Kind::StaticKey, {}},
            {"tls-crypt", Kind::StaticKey, {}},
            {"secret", Kind::StaticKey, {}},
            {"pkcs12", Kind::Base64, {}},
            {"peer-fingerprint", Kind::Fingerprints, {}},
            {"crl-verify", Kind::Pem, {"X509 CRL"}},
            {"auth-user-pass", Kind::Credentials, {}},
            {"http-proxy-user-pass", Kind::Credentials, {}},
    }};
    return table;
}

// The comparison is exact, including case. An unknown tag gives nullptr, so callers test the
// result before using it.
const Format* formatOf(std::string_view tag)
{
    const auto& table = formats();
    const auto found =
            std::find_if(table.begin(), table.end(), [&](const Format& f) { return f.tag == tag; });
    return found == table.end() ? nullptr : &*found;
}

// Legacy encrypted keys ("Proc-Type: 4,ENCRYPTED", "DEK-Info: AES-256-CBC,<iv>") carry headers.
bool takesHeaders(std::string_view label)
{
    return label == "RSA PRIVATE KEY" || label == "EC PRIVATE KEY";
}

// Accepts just the two header names, with a value of letters, digits, commas and hyphens. In
// "DEK-Info: AES-256-CBC,0A1B" the separator is found at 8 and the value starts at 10. A value
// that holds a blank or is empty is no header.
bool isHeader(std::string_view line)
{
    const auto colon = line.find(": ");
    if (colon == std::string_view::npos)
        return false;
    const auto name = line.substr(0, colon);
    const auto value = line.substr(colon + 2);
    return (name == "Proc-Type" || name == "DEK-Info") && !value.empty()
            && std::all_of(value.begin(), value.end(), [](char c) {
                   return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
                           || c == ',' || c == '-';
               });
}

// Returns a shorter view of the same characters, so it lives no longer than `text` does. Only
// blanks and tabs go, and only at the end: a leading blank or a '\r' stays and counts as part of
// the line.
std::string_view trimEnd(std::string_view text)
{
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Checks the alphabet only, so '=' passes in any position; rewrappedBase64() finds misplaced
// padding later. An empty line is not base64 text, which is why a blank line within a PEM body
// refuses it.
bool isBase64Text(std::string_view line)
{
    return !line.empty() && std::all_of(line.begin(), line.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+'
                || c == '/' || c == '=';
    });
}

bool isHexText(std::string_view line)
{
    return !line.empty() && std::all_of(line.begin(), line.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

// `joined` re-encoded in lines of 64 characters, if it is base64 in its one canonical form.
std::optional<std::string> rewrappedBase64(const std::string& joined)
{
    const QByteArray encoded = QByteArray::fromStdString(joined);
    // fromBase64() skips characters it cannot use instead of failing, so the result is encoded
    // again and compared. "QQ==" survives the round trip; "QR==" decodes to the same byte but
    // comes back as "QQ==" and is refused. Missing padding, or padding in the middle, fails in the
    // same way. Empty input is refused too.
    const QByteArray decoded = QByteArray::fromBase64(encoded);
    if (decoded.isEmpty() || decoded.toBase64() != encoded)
        return std::nullopt;
    std::string lines;
    // mid() returns what is left when fewer than 64 characters remain: 100 characters become lines
    // of 64 and 36.
    for (qsizetype at = 0; at < encoded.size(); at += kBase64LineLength)
        lines.append(encoded.mid(at, kBase64LineLength).toStdString()).append("\n");
    return lines;
}

std::string blockName(std::string_view tag)
{
    return "<" + std::string(tag) + ">";
}

std::string onLine(std::size_t number)
{
    return " on line " + std::to_string(number);
}

// The absent content is what marks a refusal; a success sets the content and leaves the error
// empty.
InlineBlockFormat::Result refuse(std::string error)
{
    return {std::nullopt, std::move(error)};
}

// Walks the lines once with a single index, `at`, shared by the loops for headers and body.
// Several sections may follow each other and keep their order, but a fault in a later one discards
// those already rewritten.
InlineBlockFormat::Result pemSections(const Format& format, const std::vector<InlineBlockFormat::Line>& lines,
        std::size_t openedOn)
{
    const std::string block = blockName(format.tag);
    std::string content;
    std::size_t at = 0;
    while (at < lines.size()) {
        const auto line = trimEnd(lines[at].text);
        const std::size_t start = lines[at].number;
        ++at;
        constexpr std::string_view begin = "-----BEGIN ";
        constexpr std::string_view dashes = "-----";
        // Like OpenSSL, which reads PEM for openvpn, skip to the next line that opens a section.
        if (!line.starts_with(begin) || !line.ends_with(dashes)
                || line.size() <= begin.size() + dashes.size())
            continue;
        // Cuts the 11 characters of the opening and the 5 closing dashes: "-----BEGIN
        // CERTIFICATE-----" has 27, which leaves the 11 of "CERTIFICATE". The size check above
        // keeps this subtraction from wrapping around when the two parts would overlap.
        const auto label = line.substr(begin.size(), line.size() - begin.size() - dashes.size());
        // A well-formed section of another kind is refused, not skipped like loose text: a
        // "PRIVATE KEY" in <ca> fails the block.
        if (std::find(format.labels.begin(), format.labels.end(), label) == format.labels.end())
            return refuse(block + onLine(openedOn) + " holds a \"" + std::string(label) + "\" section");

        std::string headers;
        // For labels that take no headers the loop does not run, so a header line there is read as
        // body and refused for its colon.
        while (takesHeaders(label) && at < lines.size() && isHeader(trimEnd(lines[at].text)))
            headers.append(trimEnd(lines[at++].text)).append("\n");
        if (!headers.empty()) {
            // The blank line separates headers from body and is required. Running out of lines
            // straight after the headers is the same refusal.
            if (at == lines.size() || !trimEnd(lines[at].text).empty())
                return refuse("the PEM headers on line " + std::to_string(start + 1) + " in " + block
                        + " are not followed by a blank line");
            // Steps over the blank line, which the body loop would otherwise refuse.
            ++at;
        }

        // Built from this section's own label, so an END line with a different label does not
        // close it; it is taken as body and refused because of its hyphens.
        const std::string end = "-----END " + std::string(label) + "-----";
        std::string base64;
        bool ended = false;
        while (at < lines.size()) {
            const auto body = trimEnd(lines[at].text);
            const std::size_t number = lines[at].number;
            ++at;
            if (body == end) {
                ended = true;
                break;
            }
            if (!isBase64Text(body))
                return refuse("line " + std::to_string(number) + " in " + block + " is not PEM");
            // Joined without line breaks, so the width at which the input was wrapped does not
            // matter.
            base64.append(body);
        }
        if (!ended)
            return refuse("the PEM section" + onLine(start) + " in " + block + " has no END line");
        // A section with no body at all also ends here, since an empty text has no canonical
        // base64 form.
        const auto rewritten = rewrappedBase64(base64);
        if (!rewritten)
            return refuse("the PEM section" + onLine(start) + " in " + block + " is not valid base64");
        content.append("-----BEGIN ").append(label).append("-----\n");
        // The blank line after the headers is written back, as the loop above consumed it without
        // storing it.
        if (!headers.empty())
            content.append(headers).append("\n");
        content.append(*rewritten).append(end).append("\n");
    }
    // Reached with nothing written when the block is empty or when every line was skipped as text
    // outside a section.
    if (content.empty())
        return refuse(block + onLine(openedOn) + " holds no PEM section");
    return {std::move(content), {}};
}

// Finds the first BEGIN line, joins the hex digits up to the END line and splits them anew.
// Reading stops at that END line, so whatever follows it is neither checked nor copied.
InlineBlockFormat::Result staticKey(const Format& format, const std::vector<InlineBlockFormat::Line>& lines,
        std::size_t openedOn)
{
    const std::string block = blockName(format.tag);
    std::size_t at = 0;
    // openvpn reads the key between its armour lines and ignores what stands around it (openvpn --genkey
    // writes comment lines before it)
    while (at < lines.size() && trimEnd(lines[at].text) != kStaticKeyBegin)
        ++at;
    if (at == lines.size())
        return refuse(block + onLine(openedOn) + " holds no OpenVPN static key");
    ++at;
    std::string hex;
    bool ended = false;
    for (; at < lines.size(); ++at) {
        const auto line = trimEnd(lines[at].text);
        if (line == kStaticKeyEnd) {
            ended = true;
            break;
        }
        // Between the armour lines nothing but hex digits may stand; a blank line or a comment
        // there refuses the key.
        if (!isHexText(line))
            return refuse("line " + std::to_string(lines[at].number) + " in " + block
                    + " is not part of an OpenVPN static key");
        hex.append(line);
    }
    if (!ended)
        return refuse("the static key in " + block + onLine(openedOn) + " has no END line");
    // Two digits a byte make 512. An odd number of digits fails here as well, so the loop below
    // cuts the key into full lines.
    if (hex.size() != 2 * kStaticKeyBytes)
        return refuse("the static key in " + block + onLine(openedOn) + " is not "
                + std::to_string(kStaticKeyBytes) + " bytes long");

    std::string content = std::string(kStaticKeyBegin) + "\n";
    for (std::size_t line = 0; line < hex.size(); line += 2 * kStaticKeyBytesPerLine) {
        std::string part = hex.substr(line, 2 * kStaticKeyBytesPerLine);
        // Lower case throughout, so the same key gives the same text however its digits were
        // written.
        std::transform(part.begin(), part.end(), part.begin(),
                [](char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c; });
        content.append(part).append("\n");
    }
    content.append(kStaticKeyEnd).append("\n");
    return {std::move(content), {}};
}

// Unlike a PEM body, bare base64 may contain blank lines, which are skipped before the alphabet
// check.
InlineBlockFormat::Result bareBase64(const Format& format, const std::vector<InlineBlockFormat::Line>& lines,
        std::size_t openedOn)
{
    const std::string block = blockName(format.tag);
    std::string base64;
    for (const auto& line : lines) {
        const auto text = trimEnd(line.text);
        if (text.empty())
            continue;
        if (!isBase64Text(text))
            return refuse("line " + std::to_string(line.number) + " in " + block + " is not base64");
        base64.append(text);
    }
    // A block with no text leaves `base64` empty and is refused here, not accepted as empty
    // content.
    auto rewritten = rewrappedBase64(base64);
    if (!rewritten)
        return refuse(block + onLine(openedOn) + " is not valid base64");
    return {std::move(rewritten), {}};
}

// Keeps the order of the lines and any duplicates. A comment is recognised only by '#' in the
// first column, so an indented one is refused as a bad fingerprint.
InlineBlockFormat::Result fingerprints(const Format& format,
        const std::vector<InlineBlockFormat::Line>& lines, std::size_t openedOn)
{
    const std::string block = blockName(format.tag);
    std::string content;
    for (const auto& line : lines) {
        const auto text = trimEnd(line.text);
        if (text.empty() || text.starts_with('#'))
            continue;
        if (!InlineBlockFormat::isFingerprint(text))
            return refuse(
                    "line " + std::to_string(line.number) + " in " + block + " is not a SHA-256 fingerprint");
        std::string upper(text);
        std::transform(upper.begin(), upper.end(), upper.begin(),
                [](char c) { return c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c; });
        content.append(upper).append("\n");
    }
    if (content.empty())
        return refuse(block + onLine(openedOn) + " holds no fingerprint");
    return {std::move(content), {}};
}

} // namespace

bool InlineBlockFormat::isFingerprint(std::string_view text)
{
    // 32 pairs of digits and the 31 colons between them: 95 characters.
    if (text.size() != 3 * kFingerprintBytes - 1)
        return false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        // Positions 2, 5, 8 and so on up to 92 must be colons and the others hex digits. The last
        // position, 94, leaves remainder 1, so the text cannot end in a colon.
        const bool ok = at % 3 == 2 ? text[at] == ':' : isHexText(text.substr(at, 1));
        if (!ok)
            return false;
    }
    return true;
}

bool InlineBlockFormat::knows(std::string_view tag)
{
    return formatOf(tag) != nullptr;
}

// False for an unknown tag as well, so it does not tell whether the tag is allowed; knows() does.
bool InlineBlockFormat::holdsCredentials(std::string_view tag)
{
    const Format* format = formatOf(tag);
    return format && format->kind == Kind::Credentials;
}

InlineBlockFormat::Result InlineBlockFormat::canonical(std::string_view tag, const std::vector<Line>& lines,
        std::size_t openedOn)
{
    const Format* format = formatOf(tag);
    if (!format)
        return refuse("inline block " + blockName(tag) + onLine(openedOn) + " is not allowed");
    switch (format->kind) {
    case Kind::Pem:
        return pemSections(*format, lines, openedOn);
    case Kind::StaticKey:
        return staticKey(*format, lines, openedOn);
    case Kind::Base64:
        return bareBase64(*format, lines, openedOn);
    case Kind::Fingerprints:
        return fingerprints(*format, lines, openedOn);
    case Kind::Credentials:
        // An empty string rather than no content, because absent content would mean a refusal.
        return {std::string(), {}}; // never read, never written
    }
    // Taken only by a kind without a case above; a new Kind needs its own case or its blocks are
    // all refused here.
    return refuse("inline block " + blockName(tag) + onLine(openedOn) + " is not allowed");
}

} // namespace ravix
