/*
 * Sorts lines of text into typed messages, and reads two kinds of log text in more detail.
 * parseLine() splits off the source word of a real-time line and parseRealtime() builds the
 * message for it; a line that fits no form is still returned, with its text. The two log parsers
 * return nothing for text that is not theirs. All of it works on the arguments alone and keeps no
 * state between calls.
 */
#include "openvpn_adapter/ManagementProtocol.h"

#include <QStringList>

namespace ravix::management {

namespace {

const QString kPushPrefix = QStringLiteral("PUSH: Received control message: 'PUSH_REPLY,");

// "Need 'Auth' username/password" → "Auth"
QString quotedType(const QString& text)
{
    // Takes what stands between the first two quotes; with fewer than two the result is empty.
    const auto first = text.indexOf(QLatin1Char('\''));
    const auto second = first < 0 ? -1 : text.indexOf(QLatin1Char('\''), first + 1);
    return second < 0 ? QString() : text.mid(first + 1, second - first - 1);
}

Message parseRealtime(const QString& source, const QString& text)
{
    if (source == QLatin1String("STATE")) {
        // value() gives an empty string for a field that is missing, so a short line leaves the
        // later fields empty, and a time that is no number becomes 0.
        const QStringList fields = text.split(QLatin1Char(','));
        State state;
        state.time = fields.value(0).toLongLong();
        state.name = fields.value(1);
        state.detail = fields.value(2);
        state.localAddress = fields.value(3);
        state.remoteAddress = fields.value(4);
        state.remotePort = fields.value(5);
        return state;
    }
    if (source == QLatin1String("PASSWORD")) {
        Password password;
        password.text = text;
        if (text.startsWith(QLatin1String("Need '"))) {
            password.kind = Password::Kind::Need;
            password.type = quotedType(text);
        } else if (text.startsWith(QLatin1String("Verification Failed: '"))) {
            password.kind = Password::Kind::VerificationFailed;
            password.type = quotedType(text);
        } else if (text.startsWith(QLatin1String("Auth-Token:"))) {
            password.kind = Password::Kind::AuthToken;
        }
        // Text that matches none of the forms keeps the kind Other and is still handed on in
        // `text`.
        return password;
    }
    if (source == QLatin1String("LOG")) {
        // time,flags,text — the text may itself hold commas
        const auto firstComma = text.indexOf(QLatin1Char(','));
        const auto secondComma = firstComma < 0 ? -1 : text.indexOf(QLatin1Char(','), firstComma + 1);
        // Without both commas the fields cannot be told apart, so the whole text is kept, with
        // time 0.
        if (secondComma < 0)
            return Log{0, {}, text};
        return Log{text.left(firstComma).toLongLong(), text.mid(firstComma + 1, secondComma - firstComma - 1),
                text.mid(secondComma + 1)};
    }
    if (source == QLatin1String("HOLD"))
        return Hold{text};
    if (source == QLatin1String("FATAL"))
        return Fatal{text};
    return Notification{source, text};
}

} // namespace

Message parseLine(QString line)
{
    if (line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    if (line.startsWith(QLatin1Char('>'))) {
        const auto colon = line.indexOf(QLatin1Char(':'));
        // At least one character must stand between '>' and the colon: ">:x" has its colon at 1
        // and becomes Other.
        if (colon > 1)
            return parseRealtime(line.mid(1, colon - 1), line.mid(colon + 1));
        return Other{line};
    }
    for (const auto& [prefix, success] :
            {std::pair{QLatin1String("SUCCESS:"), true}, {QLatin1String("ERROR:"), false}}) {
        if (line.startsWith(prefix))
            return Reply{success, line.mid(prefix.size()).trimmed()};
    }
    return Other{line};
}

std::optional<QString> quote(const QString& value)
{
    QString quoted;
    // Room for the two quotes only; escapes can make the string grow beyond it.
    quoted.reserve(value.size() + 2);
    quoted += QLatin1Char('"');
    for (const QChar c : value) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar(0))
            return std::nullopt;
        // The value a"b comes out as "a\"b", with the outer quotes included.
        if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    return quoted;
}

std::optional<PushReply> parsePushReply(const QString& logText)
{
    if (!logText.startsWith(kPushPrefix))
        return std::nullopt;
    QString options = logText.mid(kPushPrefix.size());
    // The quote that closes the logged message would otherwise stick to the last option.
    if (options.endsWith(QLatin1Char('\'')))
        options.chop(1);
    PushReply reply;
    for (const QString& option : options.split(QLatin1Char(','))) {
        const QStringList words = option.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.value(0) != QLatin1String("redirect-gateway"))
            continue;
        // Several such options add up, and neither flag is taken back. "redirect-gateway def1
        // ipv6" sets both; "redirect-gateway ipv6 !ipv4" sets only the IPv6 one.
        reply.redirectGateway = reply.redirectGateway || !words.contains(QLatin1String("!ipv4"));
        reply.redirectGatewayIPv6 = reply.redirectGatewayIPv6 || words.contains(QLatin1String("ipv6"));
    }
    // A push reply without redirect-gateway is still a result, with both flags false, unlike text
    // that is no push reply.
    return reply;
}

std::optional<TemporaryRefusal> parseTemporaryRefusal(const QString& logText)
{
    static const QLatin1String kPrefix("AUTH: Received control message: AUTH_FAILED,TEMP");
    if (!logText.startsWith(kPrefix))
        return std::nullopt;
    QString rest = logText.mid(kPrefix.size());
    TemporaryRefusal refusal;
    if (rest.startsWith(QLatin1Char('['))) {
        const auto end = rest.indexOf(QLatin1Char(']'));
        if (end < 0)
            return std::nullopt;
        for (const QString& flag : rest.mid(1, end - 1).split(QLatin1Char(','))) {
            const QStringList words = flag.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            bool number = false;
            const int seconds = words.value(1).toInt(&number);
            // In "[backoff 5,advance no]" the first flag sets 5 and the second is passed over. A
            // negative or unreadable number leaves the value as it was, and of several valid ones
            // the last counts.
            if (words.size() == 2 && words.front() == QLatin1String("backoff") && number && seconds >= 0)
                refusal.backoffSeconds = seconds;
        }
        rest = rest.mid(end + 1);
    }
    // What follows the prefix and the flags must be empty or begin with a colon: ": busy" gives
    // the message "busy".
    if (rest.startsWith(QLatin1Char(':')))
        rest.remove(0, 1);
    else if (!rest.isEmpty())
        return std::nullopt; // "TEMPORARY..." or another word: not this message
    refusal.message = rest.trimmed();
    return refusal;
}

} // namespace ravix::management
