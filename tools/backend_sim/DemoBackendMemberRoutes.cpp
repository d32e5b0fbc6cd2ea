/*
 * Plays the account side of the backend for the one member in m_data.member. Login, the ID search
 * and the password routes compare the request's fields with that member, and a missing or
 * non-string field reads as empty text. Sign-up adds IDs to m_signedUp, which only sign-up and the
 * ID check consult. Many refusals are sent with HTTP 200 and a false status, so a client has to
 * read the body; a failed login is a real 401. The identity verification routes return random or
 * fixed values and keep nothing between calls.
 */
#include "tools/backend_sim/DemoBackend.h"

#include <algorithm>

#include "tools/backend_sim/DemoRouteHelpers.h"

// The demo backend's member routes: login, the account, sign-up and its checks, identity verification.

namespace ravix::tools {

using namespace demo;

namespace {

// emailAuthCode accepts this one code for every address, whether or not emailAuth was called
// before.
constexpr const char* emailVerificationCode = "246810";

} // namespace

Answer DemoBackend::accountInfo(Context& c)
{
    const SimMember& m = m_data.member;
    // Only "Y" counts as ended and everything else as in use: five services with two marked "Y"
    // report 3 in use and 2 expired.
    const auto ended = std::count_if(m_data.services.begin(), m_data.services.end(),
            [](const SimService& s) { return s.serviceEndedYn == "Y"; });
    // The unsigned size is cast first so that the subtraction is done on signed numbers.
    const auto inUse = static_cast<std::int64_t>(m_data.services.size()) - ended;
    return envelope(Json{{"mberId", m.id}, {"mberNm", m.name}, {"email", m.email}, {"phone", m.phone},
                            {"smsRcvYn", "Y"}, {"mailRcvYn", "N"}, {"point", m.point},
                            {"ipTicket", m.ipTicket}, {"useSvCnt", inUse},
                            {"expSvCnt", static_cast<std::int64_t>(ended)}},
            c);
}

Answer DemoBackend::login(Context& c)
{
    const std::string id = text(c.body, "mberId");
    const std::string password = text(c.body, "mberPw");
    // An empty ID is refused before the comparison, and a wrong ID and a wrong password get the
    // same answer.
    if (id.empty() || id != m_data.member.id || password != m_data.member.password)
        return error(401, "LOGIN_FAILED", "The ID or password is incorrect.");
    // Tokens are issued only after the check has passed; they travel in the headers, and the body
    // carries just a code and a message.
    const TokenPair pair = issueTokens();
    Answer answer = json(200, codeMessage("200", "Login success."));
    answer.headers.emplace_back("Authorization", pair.accessToken);
    answer.headers.emplace_back("ZELK-RT", pair.refreshToken);
    answer.headers.emplace_back("Member-Type", QByteArray::fromStdString(m_data.member.memberType));
    return answer;
}

Answer DemoBackend::signUp(Context& c)
{
    const std::string id = text(c.body, "mberId");
    // The member's own ID and IDs signed up earlier are both taken, so repeating a successful
    // sign-up returns a false status.
    if (id.empty() || text(c.body, "mberPw").empty() || id == m_data.member.id || m_signedUp.count(id))
        return json(200, Json{{"status", false}});
    // Only the ID is kept, not the password or other fields. Login looks at m_data.member alone,
    // so this reserves the ID without creating an account that can log in.
    m_signedUp.insert(id);
    return json(200, Json{{"status", true}});
}

Answer DemoBackend::idExists(Context& c)
{
    const std::string id = c.path["id"];
    return json(200, Json{{"status", id == m_data.member.id || m_signedUp.count(id) > 0}});
}

Answer DemoBackend::idFind(Context& c)
{
    const SimMember& m = m_data.member;
    const std::string contact = text(c.body, "contact");
    // The name must match together with at least one contact detail; contact may hold either the
    // phone number or the e-mail address.
    const bool known = text(c.body, "mberNm") == m.name
            && (text(c.body, "phone") == m.phone || text(c.body, "email") == m.email || contact == m.phone
                    || contact == m.email);
    return json(200, Json{{"status", known}, {"data", known ? Json(m.id) : Json(nullptr)}});
}

Answer DemoBackend::passwordReset(Context& c)
{
    // Both the ID and the name must match. No password is changed, so the present one keeps
    // working after a successful answer.
    const bool known =
            text(c.body, "mberId") == m_data.member.id && text(c.body, "mberNm") == m_data.member.name;
    return json(200,
            Json{{"status", known},
                    {"data",
                            known ? codeMessage("200", "A reset link was sent.")
                                  : codeMessage("NOT_FOUND", "No such member.")}});
}

// Uses the same test as passwordReset and differs only in the message; the temporary password is
// neither created nor stored.
Answer DemoBackend::passwordIssue(Context& c)
{
    const bool known =
            text(c.body, "mberId") == m_data.member.id && text(c.body, "mberNm") == m_data.member.name;
    return json(200,
            Json{{"status", known},
                    {"data",
                            known ? codeMessage("200", "A temporary password was sent.")
                                  : codeMessage("NOT_FOUND", "No such member.")}});
}

Answer DemoBackend::passwordMatch(Context& c)
{
    // The body is a bare true or false. The parentheses matter, because braces around a single
    // value can make the JSON library build a one-element array.
    return json(200, Json(text(c.body, "password") == m_data.member.password), &c);
}

Answer DemoBackend::emailExists(Context& c)
{
    return json(200, Json{{"status", c.path["email"] == m_data.member.email}});
}

Answer DemoBackend::emailAuth(Context& c)
{
    // Any non-empty address is accepted, without a check of its form, and nothing is recorded for
    // emailAuthCode.
    const bool ok = !text(c.body, "email").empty();
    return json(200,
            Json{{"status", ok},
                    {"data",
                            ok ? codeMessage("200", "The verification code was sent.")
                               : codeMessage("BAD_REQUEST", "No e-mail address.")}});
}

Answer DemoBackend::emailAuthCode(Context& c)
{
    const bool ok = text(c.body, "code") == emailVerificationCode;
    return json(200,
            Json{{"status", ok},
                    {"data",
                            ok ? codeMessage("200", "Verified.")
                               : codeMessage("CODE_MISMATCH", "The code is wrong.")}});
}

Answer DemoBackend::userCancel(Context& c)
{
    // The password is checked again here, and a mismatch is reported in the envelope rather than
    // as an HTTP error. The member data stays in place after a withdrawal, so the same login still
    // works.
    if (text(c.body, "mberPw") != m_data.member.password)
        return envelope(codeMessage("PASSWORD_MISMATCH", "The password is incorrect."), c, false);
    return envelope(codeMessage("200", "The membership was withdrawn."), c);
}

Answer DemoBackend::kcbToken(Context&)
{
    // randomHex writes two characters per byte, so the token has 24 hex digits after its prefix
    // and the transaction header 16.
    Answer answer =
            json(200, Json{{"accessToken", "kcb-" + randomHex(12).toStdString()}, {"expiresIn", 3600}});
    answer.headers.emplace_back("x-api-tran-id", "tran-" + randomHex(8));
    return answer;
}

Answer DemoBackend::kcbPopup(Context&)
{
    // Each call makes new values: 32 hex digits for encKey and 16 for encIv. They are not stored,
    // so kcbResult cannot check them.
    return json(200,
            Json{{"resultCode", "B000"}, {"resultMessage", "Success"},
                    {"requestId", "req-" + randomHex(6).toStdString()},
                    {"svcToken", "svc-" + randomHex(8).toStdString()},
                    {"encKey", randomHex(16).toStdString()}, {"encIv", randomHex(8).toStdString()}});
}

Answer DemoBackend::kcbResult(Context&)
{
    const SimMember& m = m_data.member;
    // Always succeeds, with a fixed request ID that is unrelated to the one from kcbPopup. The
    // name and phone come from the member, so they also satisfy the comparisons in idFind.
    return json(200,
            Json{{"success", true},
                    {"data",
                            {{"resultCode", "B000"}, {"resultMessage", "Success"}, {"requestId", "req-1"},
                                    {"name", m.name}, {"birthDate", "19900101"}, {"sex", "M"},
                                    {"nfCode", "L"}, {"mobileCarrierCode", "SKT"}, {"phoneNumber", m.phone},
                                    {"phoneVerificationId", 4242}}}});
}

} // namespace ravix::tools
