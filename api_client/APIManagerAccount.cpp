// Login, account and the member-account requests.
#include "api_client/APIManager.h"

namespace ravix {

namespace {

// Turns an answer into one flag for the yes-or-no requests. A body that did not decode gives
// false, the same as a decoded body whose status is false, so a caller cannot tell the two apart.
// Works for each body type with a status that converts to bool, here StatusModel and
// BodyModel<CodeMessageModel>.
template <class Body>
bool statusOf(const std::optional<Body>& body)
{
    return body ? body->status : false;
}

} // namespace

// Signs in and keeps the tokens from the answer: the access token in m_accessToken for later
// tokens() calls, the refresh token in m_storage. Goes to the session directly instead of through
// send(), because the result is read from the decoded header model and the body is not looked at.
QCoro::Task<std::optional<std::string>> APIManager::requestLogin(std::string id, std::string password)
{
    // m_accessToken is written below without a lock, so the call has to come from the event loop
    // thread.
    assertEventLoopThread();
    // The local copy shares ownership of the session and keeps it alive across the co_await, even
    // if m_session is replaced before the answer arrives.
    const std::shared_ptr<API> session = m_session;
    // The platform travels in the login record, but the login route sends that field as a header
    // and APIRequestBody takes it out of the JSON body.
    auto request = session->requestWithHeader<LoginHeaderModel, CodeMessageModel>(
            APIType::login(m_baseURL, LoginDataModel{std::move(id), std::move(password), m_xPlatform}),
            kRequestTimeout);
    auto answer = co_await std::move(request);
    // Without a decoded header neither token is touched, so an earlier login's values stay in
    // place.
    if (!answer.header)
        co_return std::nullopt;
    // An answer without an access token keeps the one already held.
    if (answer.header->accessToken)
        m_accessToken = answer.header->accessToken;
    // An empty refresh token would overwrite a good stored one with nothing.
    if (answer.header->refreshToken && !answer.header->refreshToken->empty() && m_storage)
        m_storage->saveToken(answer.header->refreshToken);
    co_return answer.header->memberType;
}

// Needs an access token from an earlier login; without one it returns nothing and sends no
// request. Nothing is also the result when the body does not decode or carries no data.
QCoro::Task<std::optional<AccountModel>> APIManager::requestAccountInfo()
{
    if (!m_accessToken)
        co_return std::nullopt;
    auto request = send<BodyModel<AccountModel>>(APIType::accountInfo(m_baseURL, tokens()));
    auto answer = co_await std::move(request);
    co_return answer.body ? answer.body->data : std::nullopt;
}

QCoro::Task<bool> APIManager::requestDuplicateID(std::string id)
{
    // The ID becomes part of the path and no tokens are passed, so this works before a login.
    auto request = send<StatusModel>(APIType::idDuplicate(m_baseURL, std::move(id)));
    auto answer = co_await std::move(request);
    // The server's status is passed on as it came. False may also mean an unreadable answer, so it
    // is no proof of either outcome.
    co_return statusOf(answer.body);
}

QCoro::Task<bool> APIManager::requestDuplicateEmail(std::string email)
{
    // Same pattern as requestDuplicateID, with the address in the path of its own route.
    auto request = send<StatusModel>(APIType::emailDuplicate(m_baseURL, std::move(email)));
    auto answer = co_await std::move(request);
    co_return statusOf(answer.body);
}

QCoro::Task<bool> APIManager::requestEmailAuth(std::string memberID, std::string email)
{
    // The record takes the address first and the member ID second, the reverse of this method's
    // parameters. Both are strings, so a swap would still compile. The route's contact rule
    // repeats the address as the contact member.
    auto request = send<BodyModel<CodeMessageModel>>(
            APIType::emailAuth(m_baseURL, EmailAuthDataModel{std::move(email), std::move(memberID)}));
    auto answer = co_await std::move(request);
    co_return statusOf(answer.body);
}

QCoro::Task<bool> APIManager::requestEmailAuthCode(std::string email, std::string authCode)
{
    // The address must go in here as well: the contact rule derives the contact member from it,
    // next to the code.
    auto request = send<BodyModel<CodeMessageModel>>(
            APIType::emailAuthCode(m_baseURL, EmailAuthCodeDataModel{std::move(email), std::move(authCode)}));
    auto answer = co_await std::move(request);
    co_return statusOf(answer.body);
}

// Returns the text in the answer's data. Nothing means either an unreadable body or one without
// data; requestIDFindStatus asks the same route but keeps those apart from a refusal.
QCoro::Task<std::optional<std::string>> APIManager::requestIDFind(IDFindDataModel data)
{
    auto request = send<BodyModel<std::string>>(APIType::idFind(m_baseURL, std::move(data)));
    auto answer = co_await std::move(request);
    co_return answer.body ? answer.body->data : std::nullopt;
}

// Has three outcomes: true or false is the status of a decoded answer, nothing means that the body
// did not decode.
QCoro::Task<std::optional<bool>> APIManager::requestIDFindStatus(IDFindDataModel data)
{
    auto request = send<BodyModel<CodeMessageModel>>(APIType::idFind(m_baseURL, std::move(data)));
    auto answer = co_await std::move(request);
    co_return answer.body ? std::optional<bool>(answer.body->status) : std::nullopt;
}

QCoro::Task<std::optional<std::string>> APIManager::requestIDFindByPhone(std::string memberName,
        std::string phone)
{
    // A plain function that hands on requestIDFind's task. The arguments are moved into the record
    // first, so the task does not depend on this call's parameters. With the e-mail field unset,
    // the contact follows the phone.
    return requestIDFind(IDFindDataModel{std::move(memberName), std::nullopt, std::move(phone)});
}

QCoro::Task<std::optional<std::string>> APIManager::requestIDFindByEmail(std::string memberName,
        std::string email)
{
    // The phone has to stay unset: if both were given, the contact rule would drop the address.
    return requestIDFind(IDFindDataModel{std::move(memberName), std::move(email), std::nullopt});
}

QCoro::Task<std::optional<bool>> APIManager::requestIDFindStatusByPhone(std::string memberName,
        std::string phone)
{
    return requestIDFindStatus(IDFindDataModel{std::move(memberName), std::nullopt, std::move(phone)});
}

QCoro::Task<std::optional<bool>> APIManager::requestIDFindStatusByEmail(std::string memberName,
        std::string email)
{
    return requestIDFindStatus(IDFindDataModel{std::move(memberName), std::move(email), std::nullopt});
}

QCoro::Task<bool> APIManager::requestPasswordIssueTmpByPhone(std::string id, std::string memberName,
        std::string phone)
{
    // The record's order is ID, name, e-mail, phone; the unset third field makes the phone the
    // contact.
    auto request = send<BodyModel<CodeMessageModel>>(APIType::passwordIssueTmp(m_baseURL,
            PasswordIssueTmpDataModel{std::move(id), std::move(memberName), std::nullopt, std::move(phone)}));
    auto answer = co_await std::move(request);
    co_return statusOf(answer.body);
}

QCoro::Task<bool> APIManager::requestPasswordIssueTmpByEmail(std::string id, std::string memberName,
        std::string email)
{
    // Here the fourth field, the phone, is unset, so the address becomes the contact.
    auto request = send<BodyModel<CodeMessageModel>>(APIType::passwordIssueTmp(m_baseURL,
            PasswordIssueTmpDataModel{std::move(id), std::move(memberName), std::move(email), std::nullopt}));
    auto answer = co_await std::move(request);
    co_return statusOf(answer.body);
}

QCoro::Task<bool> APIManager::requestPasswordResetByPhone(std::string id, std::string memberName,
        std::string phone)
{
    // Uses the same record as the temporary password request; only the route differs.
    auto request = send<BodyModel<CodeMessageModel>>(APIType::passwordReset(m_baseURL,
            PasswordIssueTmpDataModel{std::move(id), std::move(memberName), std::nullopt, std::move(phone)}));
    auto answer = co_await std::move(request);
    co_return statusOf(answer.body);
}

QCoro::Task<bool> APIManager::requestPasswordResetByEmail(std::string id, std::string memberName,
        std::string email)
{
    // As in requestPasswordIssueTmpByEmail, the phone stays unset so that the address is sent as
    // the contact.
    auto request = send<BodyModel<CodeMessageModel>>(APIType::passwordReset(m_baseURL,
            PasswordIssueTmpDataModel{std::move(id), std::move(memberName), std::move(email), std::nullopt}));
    auto answer = co_await std::move(request);
    co_return statusOf(answer.body);
}

QCoro::Task<bool> APIManager::requestPasswordMatch(std::string password)
{
    // This answer is decoded as a bare bool without a status wrapper, which is why statusOf() does
    // not fit and value_or(false) covers the unreadable case.
    auto request =
            send<bool>(APIType::passwordMatch(m_baseURL, tokens(), PasswordDataModel{std::move(password)}));
    auto answer = co_await std::move(request);
    co_return answer.body.value_or(false);
}

QCoro::Task<bool> APIManager::requestSignUp(std::string id, std::string password, std::string name,
        std::optional<std::string> email, std::optional<std::string> phone,
        std::optional<SignUpAuthType> authType, std::optional<bool> isTermsOfUse,
        std::optional<bool> isPrivacyPolicy)
{
    // The fields are filled by position. The seventh, the phone verification ID, is left unset, as
    // this overload has none to give; authType and the two consents may be unset too.
    SignUpDataModel data{std::move(id), std::move(password), std::move(name), std::move(email),
            std::move(phone), authType, std::nullopt, isTermsOfUse, isPrivacyPolicy};
    auto request = send<StatusModel>(APIType::signup(m_baseURL, std::move(data)));
    auto answer = co_await std::move(request);
    co_return statusOf(answer.body);
}

QCoro::Task<bool> APIManager::requestSignUp(std::string id, std::string password, std::string name,
        std::optional<std::string> email, std::optional<std::string> phone, std::int64_t phoneVerificationID)
{
    // Counterpart of the overload above: the type is fixed to phone and the verification ID is
    // set, while both consent fields stay unset.
    SignUpDataModel data{std::move(id), std::move(password), std::move(name), std::move(email),
            std::move(phone), SignUpAuthType::phone, phoneVerificationID, std::nullopt, std::nullopt};
    auto request = send<StatusModel>(APIType::signup(m_baseURL, std::move(data)));
    auto answer = co_await std::move(request);
    co_return statusOf(answer.body);
}

QCoro::Task<bool> APIManager::requestUserCancel(std::string password)
{
    // The password is the record's only field, and the route sends it under
    // requestKey::memberPassword instead of the record's own key.
    auto request = send<BodyModel<CodeMessageModel>>(
            APIType::userCancel(m_baseURL, tokens(), PasswordDataModel{std::move(password)}));
    auto answer = co_await std::move(request);
    co_return statusOf(answer.body);
}

} // namespace ravix
