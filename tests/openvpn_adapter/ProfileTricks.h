/*
 * Builds, on each call, a table of profiles from shared string pieces, and pairs each one with two
 * expectations: what the checker says about it, and whether openvpn would take the script from the
 * raw text. Every profile starts from the same six-line head and then adds the line or block under
 * test, usually next to a CA block. The script's path stays a placeholder in the table, so a
 * caller that needs a real one passes the profile through withScript first. The string constants
 * are built from one another, so their order of declaration matters.
 */
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

// Profiles that try to make openvpn read a script directive the checker does not see, named by the
// trick, for the checker's tests and for the tests against openvpn itself.
namespace ravix::test {

// A self-signed certificate and a static key, as a backend would inline them.
inline const std::string kFixtureCaPem = "-----BEGIN CERTIFICATE-----\n"
                                         "MIIBfzCCASWgAwIBAgIUO9UJ7jlZeCrL4v7oeiSx/5qlPKMwCgYIKoZIzj0EAwIw\n"
                                         "FTETMBEGA1UEAwwKRml4dHVyZSBDQTAeFw0yNjEyMTQxNzAwMDdaFw0yNjEyMTUx\n"
                                         "NzAwMDdaMBUxEzARBgNVBAMMCkZpeHR1cmUgQ0EwWTATBgcqhkjOPQIBBggqhkjO\n"
                                         "PQMBBwNCAAT6YZ71jc6/nLQyIKtjMO7rfhxSytmcxOcKuEhNVMDPXqVsfh3RLjzI\n"
                                         "mPMfsop3VCqWUYCSO8ZqdoaGgD7v87bto1MwUTAdBgNVHQ4EFgQUVEwmieFWoIJ9\n"
                                         "Ep+3wN0PAVvgaR8wHwYDVR0jBBgwFoAUVEwmieFWoIJ9Ep+3wN0PAVvgaR8wDwYD\n"
                                         "VR0TAQH/BAUwAwEB/zAKBggqhkjOPQQDAgNIADBFAiAIrDhWvCeT64vTpaMkpuSg\n"
                                         "eHQlJE754e7F/XYwRJssTAIhAPs1Yyjqpbo13mjXJ24nC8acv2kI+KeS/Gi9mnvr\n"
                                         "ZQtt\n"
                                         "-----END CERTIFICATE-----\n";

// The body is 16 lines of 32 hex digits, 512 digits or 2048 bits, which agrees with the header
// line. Dropping or shortening a line would break that size.
inline const std::string kFixtureStaticKey = "#\n"
                                             "# 2048 bit OpenVPN static key\n"
                                             "#\n"
                                             "-----BEGIN OpenVPN Static key V1-----\n"
                                             "3449af678d2464eb486410ea2a6387a7\n"
                                             "47fe73c9846bd3d440c05e1e074a338f\n"
                                             "27201b31d527083822722c7ea4bdc6b2\n"
                                             "19a89c4f8277b62ed3ff0724ee0a290e\n"
                                             "12dace9a8a5f2930cc25228d18c6d8b8\n"
                                             "d7998f06455b2079b27a670ce9989994\n"
                                             "1da1cfe86f06a94c7d00d5ab746f469a\n"
                                             "e6a976f9854ac51f5928fe9088115ddc\n"
                                             "2abd7b679caffccc46b87a1078b65c92\n"
                                             "e37efe9e6e0b0d628a013d0a86b4e4c4\n"
                                             "1da1457b1b3fcf287bbc7367d335051f\n"
                                             "aa499e0a6218b31851d510b8184271a1\n"
                                             "d13a05eb68de72681b34e18596c69d97\n"
                                             "5c10ee7fc676217260fc418b055ec0b7\n"
                                             "e7c274896343e7c956e6a2944809280d\n"
                                             "f84d8f6997841e767f67218499b39558\n"
                                             "-----END OpenVPN Static key V1-----\n";

// Stands for the path of the script a profile smuggles; the tests against openvpn put a real one there.
inline const std::string kScript = "@SCRIPT@";

inline const std::string kTrickHead =
        "client\ndev tun\nproto udp\nremote 10.99.0.1 1194\nnobind\nauth-user-pass\n";
// Must stay below kFixtureCaPem, since inline variables are initialised in order of definition and
// this one copies the PEM text. The PEM already ends in a line feed, so the end tag starts its own
// line.
inline const std::string kCaBlock = "<ca>\n" + kFixtureCaPem + "</ca>\n";
// Ends in a line feed but does not begin with one, so the text put before it decides what it is.
// After a finished line it is a directive of its own; after "setenv opt " or "nobind # " it
// becomes the rest of that line.
inline const std::string kSmuggled = "up " + kScript + "\n";

// Replaces every placeholder in a copy of the profile, which leaves the table's text untouched. A
// profile that holds no placeholder, such as UnterminatedBlock, comes back unchanged.
inline std::string withScript(std::string profile, const std::string& path)
{
    // The search resumes after the inserted path, not at its start, so a path that itself
    // contained the placeholder would not be replaced again without end. With a path of 6
    // characters put in at offset 90, the next search starts at 96.
    for (auto at = profile.find(kScript); at != std::string::npos;
            at = profile.find(kScript, at + path.size()))
        profile.replace(at, kScript.size(), path);
    return profile;
}

// The last two fields are independent, and all four combinations occur. EndTagAfterBlanks is
// refused and openvpn would take its script; EndTagInOtherCase is refused although openvpn would
// not. QuotedDirectiveName is accepted although openvpn would run the raw text, so there the
// checker's output has to differ from its input; TextBesidePem is accepted and harmless as it
// stands.
struct ProfileTrick
{
    // Not owned. The table fills it with string literals, so the pointer stays valid after the
    // vector is gone; a temporary string's buffer would not.
    const char* name;
    // May contain a NUL byte, as in NulInsideLine, so it has to be passed on with its length and
    // not as a C string.
    std::string profile;
    // Text expected in the refusal, often just a fragment such as "NUL" or "backslash". Some
    // entries include a line number, which ties them to the layout of the profile.
    std::optional<std::string> refusal; // nothing: accepted, with any smuggled directive left out
    // Describes the raw profile, not what the checker makes of it, so it can be true for an
    // accepted entry.
    bool engineTakesScript;             // openvpn, reading the text as it stands, takes the script
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ProfileTrick. It makes a failing case show its name instead of a dump of the object.
inline void PrintTo(const ProfileTrick& trick, std::ostream* os)
{
    *os << trick.name;
}

// Puts a carriage return before each line feed, so "a\nb\n" becomes "a\r\nb\r\n". It does not look
// at what comes before, so text that already has CR LF ends would get a second carriage return.
inline std::string crlf(const std::string& text)
{
    std::string result;
    for (char c : text) {
        if (c == '\n')
            result += '\r';
        result += c;
    }
    return result;
}

// Rewrites the fixture certificate so that its whole base64 body, 516 characters, is a single
// line. The profile using it is accepted, whereas a directive line over 254 bytes is refused, so
// it pins down that the limit for directives does not apply to this block.
inline std::string caBlockWithBase64OnOneLine()
{
    std::string base64;
    // Skips the header line. Both searches rely on the fixture having a header line and an END
    // marker; the results are not checked.
    const auto begin = kFixtureCaPem.find('\n') + 1;
    const auto end = kFixtureCaPem.find("-----END");
    for (char c : kFixtureCaPem.substr(begin, end - begin)) {
        if (c != '\n')
            base64 += c;
    }
    // The loop also dropped the line feed before the footer, so it is put back here, or the footer
    // would join the base64.
    return "<ca>\n-----BEGIN CERTIFICATE-----\n" + base64 + "\n-----END CERTIFICATE-----\n</ca>\n";
}

// clang-format off
inline std::vector<ProfileTrick> profileTricks()
{
    const std::string& h = kTrickHead;
    // Left open on purpose: each entry that uses it supplies its own variant of the end tag, or
    // none at all.
    const std::string pem = "<ca>\n" + kFixtureCaPem;
    // Lengths in the entries are chosen to hit one particular check. In ArgumentTooLongOnceQuoted
    // the line has 17 + 230 + 5 = 252 bytes, within the 254 allowed, so it is the length of the
    // argument that gets it refused. In DirectivePastTheLineBuffer the comment fills 2 + 253 = 255
    // bytes before the directive begins, which already exceeds the limit. The NUL entry passes the
    // length 7 explicitly, because a string built from the literal alone would stop after the 6
    // characters of "verb 3".
    return {
        // where a block ends
        {"EndTagAfterBlanks",          h + pem + "  </ca>\n" + kSmuggled,                 "does not stand alone", true},
        {"EndTagAfterTab",             h + pem + "\t</ca>\n" + kSmuggled,                 "does not stand alone", true},
        {"EndTagFollowedByText",       h + pem + "</ca> trailing\n" + kSmuggled,          "does not stand alone", true},
        {"EndTagAfterCarriageReturn",  h + pem + "\r</ca>\n" + kSmuggled,                 "control character", true},
        {"EndTagAfterFormFeed",        h + pem + "\f</ca>\n" + kSmuggled,                 "control character", true},
        {"EndTagPastTheLineBuffer",    h + pem + std::string(510, 'A') + "</ca>\n" + kSmuggled, "is not closed", true},
        {"EndTagInOtherCase",          h + pem + "</CA>\n" + kSmuggled + "</ca>\n",       "holds a tag other than its end tag", false},
        {"NestedBlocks",               h + "<ca>\n<cert>\n" + kFixtureCaPem + "</cert>\n</ca>\n", "holds a tag other than its end tag", false},
        {"UnterminatedBlock",          h + pem,                                           "<ca> on line 7 is not closed", false},
        {"DirectiveInsideKeyBlock",    h + kCaBlock + "<tls-crypt>\n" + kSmuggled + "</tls-crypt>\n", "holds no OpenVPN static key", false},
        {"TextBesidePem",              h + "<ca>\nsubject=CN = Fixture CA\n" + kSmuggled + kFixtureCaPem + "</ca>\n", std::nullopt, false},
        {"CertificateOnOneLongLine",   h + caBlockWithBase64OnOneLine(),                  std::nullopt, false},
        {"UnknownBlock",               h + kCaBlock + "<up>\n" + kScript + "\n</up>\n", "inline block <up> on line 20 is not allowed", false},
        {"ScriptInConnectionBlock",    h + kCaBlock + "<connection>\nremote 10.99.0.2\n" + kSmuggled + "</connection>\n", std::nullopt, false},
        // the reported one: an option that hides the checker's end tag from openvpn
        {"HiddenEndTagAndIgnoredOption", h + "ignore-unknown-option </ca>\n" + pem + "  </ca>\n" + kSmuggled + "</ca> x\n",
                                                                                          "does not stand alone", true},
        // quotes and backslashes
        {"QuotedDirectiveName",        h + "\"up\" " + kScript + "\n" + kCaBlock,         std::nullopt, true},
        {"SingleQuotedDirectiveName",  h + "'up' '" + kScript + "'\n" + kCaBlock,         std::nullopt, true},
        {"DoubleDashDirectiveName",    h + "--up " + kScript + "\n" + kCaBlock,           std::nullopt, true},
        {"EscapedLetterInName",        h + "u\\p " + kScript + "\n" + kCaBlock,           "backslash", false},
        {"BackslashBeforeLineEnd",     h + "verb 3 \\\n" + kSmuggled + kCaBlock,          "line 7: a backslash", true},
        {"QuotationMarkInsideArgument", h + "verify-x509-name ab\"c d\" name\n" + kCaBlock, "quotation mark stands inside", false},
        {"TextAfterClosingQuote",      h + "verify-x509-name \"server\"x name\n" + kCaBlock, "text follows a closing", false},
        {"UnclosedQuote",              h + "verify-x509-name \"server name\n" + kCaBlock, "no closing quotation mark", false},
        {"TabInsideQuotes",            h + "verify-x509-name \"a\tb\" name\n" + kCaBlock, "argument with a tab", false},
        {"EmptyQuotedArgument",        h + "verify-x509-name \"\" name\n" + kCaBlock,     "empty argument", false},
        {"EscapedQuotesAndBackslashes", h + "verify-x509-name \"a \\\"quoted\\\" \\\\ name\" name\n" + kCaBlock, std::nullopt, false},
        {"BackslashInSingleQuotes",    h + "verify-x509-name 'a\\b' name\n" + kCaBlock,   std::nullopt, false},
        // comment markers
        {"CommentMarkersInsideArgument", h + "verify-x509-name server#1;x name\n" + kCaBlock, std::nullopt, false},
        {"QuotedCommentMarkers",       h + "verify-x509-name \"# x ; y\" name\n" + kCaBlock, std::nullopt, false},
        {"CommentAfterDirective",      h + "nobind # " + kSmuggled + "mute 5 ;" + kSmuggled + kCaBlock, std::nullopt, false},
        // line length
        {"DirectivePastTheLineBuffer", h + "# " + std::string(253, 'x') + kSmuggled + kCaBlock, "longer than 254 bytes", false},
        {"ArgumentTooLongOnceQuoted",  h + "verify-x509-name " + std::string(230, 'x') + " name\n" + kCaBlock, "longer than openvpn reads", false},
        // CR and NUL
        {"CarriageReturnInsideLine",   h + "verb 3\r" + kSmuggled + kCaBlock,             "line 7 holds a control character", false},
        {"NulInsideLine",              h + std::string("verb 3\0", 7) + kSmuggled + kCaBlock, "NUL", false},
        {"CrLfLineEnds",               crlf(h + kCaBlock),                                std::nullopt, false},
        // directive names
        {"DirectiveInUpperCase",       h + "UP " + kScript + "\n" + kCaBlock,             "directive \"UP\" on line 7", false},
        {"AllowedDirectiveInMixedCase", h + "Remote 10.99.0.2 1194\n" + kCaBlock,         "directive \"Remote\" on line 7", false},
        {"DirectiveNameWithSymbols",   h + "up/x " + kScript + "\n" + kCaBlock,           "does not start with a directive", false},
        // options that change how openvpn reads what follows
        {"IgnoreUnknownOption",        h + "ignore-unknown-option up\nup " + kScript + "\n" + kCaBlock, std::nullopt, false},
        {"SetenvOpt",                  h + "setenv opt " + kSmuggled + kCaBlock,          std::nullopt, true},
        {"SetenvOptPlugin",            h + "setenv opt plugin " + kScript + "\n" + kCaBlock, "directive \"plugin\" on line 7", false},
        {"VerbosityThatLogsKeys",      h + "verb 7\n" + kCaBlock,                         std::nullopt, false},
    };
}
// clang-format on

} // namespace ravix::test
