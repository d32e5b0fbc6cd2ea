/*
 * Lets a client steer a running BackendSim over a local socket, and reads the connect info used as
 * its baseline. Bytes collect in a buffer per connection until a newline ends a command; execute()
 * then picks the action by name, checks the input, changes the simulator through m_sim and returns
 * the JSON reply. The parsing helpers report bad input as an error text with an empty optional,
 * which execute() passes on as a failure reply. The constructor only stores the baseline, so
 * applyBaseline() and listen() have to be called separately.
 */
#include "tools/backend_sim/ControlServer.h"

#include <QFile>
#include <QLocalSocket>

#include "platform/files/PeerCredentials.h"

namespace ravix::tools {

namespace {

using Json = nlohmann::json;

// Limits what a connection may leave unfinished in its buffer: 8 * 1024 * 1024 = 8388608 bytes,
// compared after the complete lines are taken out.
constexpr qsizetype maxLineBytes = qsizetype{8} * 1024 * 1024;
constexpr qint64 maxConnectInfoFileBytes = qint64{4} * 1024 * 1024;

Json failure(const std::string& message)
{
    return Json{{"ok", false}, {"error", message}};
}

// Credentials that can't be read count as a refusal, because the empty optional makes the whole
// expression false.
bool peerIsOwner(const QLocalSocket& socket)
{
    const auto peer = platform::peerCredentials(static_cast<int>(socket.socketDescriptor()));
    return peer && peer->isSelfOrRoot();
}

Json requestJson(const LoggedRequest& request)
{
    Json headers = Json::array();
    for (const auto& [name, value] : request.headers)
        headers.push_back(Json::array({name.toStdString(), value.toStdString()}));
    Json entry{{"method", request.method.toStdString()}, {"path", request.path.toStdString()},
            {"query", request.query.toStdString()}, {"headers", headers},
            {"bodyBase64", request.body.toBase64().toStdString()}};
    // The body as text too when it is UTF-8, which JSON bodies always are.
    const QString asText = QString::fromUtf8(request.body);
    // Decoding replaces invalid bytes, so the round trip fails for them: a lone byte FF comes back
    // as EF BF BD, and "body" is left out. Without this test dump() would throw on such a body.
    if (asText.toUtf8() == request.body)
        entry["body"] = request.body.toStdString();
    return entry;
}

// Every key is optional, so an empty object gives status 200. value() throws when a value can't be
// converted or `command` isn't an object, and the catch turns that into `error`, as it does for
// the exceptions thrown here. Ranges are checked after the parsing, and `error` is written only
// when the result is empty.
std::optional<Answer> answerFromJson(const Json& command, std::string& error)
{
    Answer answer;
    try {
        answer.status = command.value("status", 200);
        if (command.contains("headers")) {
            for (const Json& field : command.at("headers")) {
                if (!field.is_array() || field.size() != 2)
                    throw std::invalid_argument("a header field is [name, value]");
                answer.headers.emplace_back(QByteArray::fromStdString(field[0].get<std::string>()),
                        QByteArray::fromStdString(field[1].get<std::string>()));
            }
        }
        // When both keys are present, "bodyBase64" wins and "body" isn't looked at.
        if (command.contains("bodyBase64"))
            answer.body = QByteArray::fromBase64(
                    QByteArray::fromStdString(command.at("bodyBase64").get<std::string>()));
        else if (command.contains("body"))
            answer.body = QByteArray::fromStdString(command.at("body").get<std::string>());
        answer.delay = std::chrono::milliseconds(command.value("delayMs", 0));
        answer.dropConnection = command.value("drop", false);
        if (command.contains("fill")) {
            const Json& fill = command.at("fill");
            answer.fill.offset = fill.value("at", qsizetype{0});
            answer.fill.count = fill.value("count", qint64{0});
            const std::string byte = fill.value("byte", std::string("x"));
            // size() counts bytes, so a non-ASCII character such as é, two bytes in UTF-8, is
            // refused.
            if (byte.size() != 1)
                throw std::invalid_argument("\"fill\".\"byte\" is one character");
            answer.fill.byte = byte.front();
        }
        const std::string compression = command.value("compression", std::string("none"));
        if (compression == "gzip")
            answer.compression = Compression::gzip;
        else if (compression == "deflate")
            answer.compression = Compression::deflate;
        else if (compression != "none")
            throw std::invalid_argument("\"compression\" is \"none\", \"gzip\" or \"deflate\"");
        answer.chunkBytes = command.value("chunkBytes", qint64{0});
        answer.chunkInterval = std::chrono::milliseconds(command.value("chunkIntervalMs", 0));
        answer.closeAfter = command.value("closeAfter", false);
    } catch (const std::exception& e) {
        error = std::string("bad answer: ") + e.what();
        return std::nullopt;
    }
    if (answer.status < 100 || answer.status > 999 || answer.delay.count() < 0) {
        error = "bad answer: status or delay out of range";
        return std::nullopt;
    }
    if (answer.fill.offset < 0 || answer.fill.count < 0 || answer.chunkBytes < 0
            || answer.chunkInterval.count() < 0) {
        error = "bad answer: fill, chunk size or chunk interval out of range";
        return std::nullopt;
    }
    return answer;
}

// Folds a missing key, a value that isn't text and an `object` that isn't a JSON object into an
// empty string, so callers need one empty() test. contains() has to come first, since operator[]
// on a const object must not be given an absent key.
std::string string(const Json& object, const char* key)
{
    return object.contains(key) && object[key].is_string() ? object[key].get<std::string>() : std::string();
}

} // namespace

// Unknown keys are ignored and none is required, so {} is accepted. The first bad value ends the
// reading, and the caller never gets a half-filled result.
std::optional<ConnectInfo> connectInfoFromJson(const nlohmann::json& object, QString* error)
{
    const auto fail = [error](const char* why) -> std::optional<ConnectInfo> {
        if (error)
            *error = QString::fromLatin1(why);
        return std::nullopt;
    };
    if (!object.is_object())
        return fail("connect info is not a JSON object");
    ConnectInfo info;
    const std::pair<const char*, std::optional<std::string>*> fields[] = {{"pip", &info.publicIP},
            {"sip", &info.serverIP}, {"aid", &info.accessID}, {"apw", &info.accessPassword},
            {"cert", &info.cert}};
    for (const auto& [key, field] : fields) {
        // JSON null means the same as a missing key and leaves the field alone. "status" below is
        // stricter: null is refused there because it isn't a Boolean.
        if (!object.contains(key) || object[key].is_null())
            continue;
        if (!object[key].is_string())
            return fail("connect info values are text");
        *field = object[key].get<std::string>();
    }
    if (object.contains("status")) {
        if (!object["status"].is_boolean())
            return fail("connect info \"status\" is a Boolean");
        info.status = object["status"].get<bool>();
    }
    return info;
}

// The file is accepted as a whole or not at all: one bad entry discards those read before it.
// `error` must not be null, as failures write to it directly. An empty object is valid and gives
// an empty map.
std::optional<std::map<std::string, ConnectInfo>> loadConnectInfoFile(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    if (file.size() > maxConnectInfoFileBytes) {
        *error = QStringLiteral("%1 is too large").arg(path);
        return std::nullopt;
    }
    // With exceptions turned off, broken JSON gives a discarded value, for which is_object() is
    // false, so the next check covers both bad syntax and a wrong top-level type.
    const Json document = Json::parse(file.readAll().toStdString(), nullptr, false);
    if (!document.is_object()) {
        *error = QStringLiteral("%1 is not a JSON object").arg(path);
        return std::nullopt;
    }
    std::map<std::string, ConnectInfo> result;
    for (const auto& [kind, value] : document.items()) {
        QString why;
        auto info = connectInfoFromJson(value, &why);
        if (!info) {
            *error = QStringLiteral("%1, \"%2\": %3").arg(path, QString::fromStdString(kind), why);
            return std::nullopt;
        }
        result[kind] = std::move(*info);
    }
    return result;
}

// Keeps a reference to `sim`, which must therefore outlive this object.
ControlServer::ControlServer(BackendSim& sim, std::map<std::string, ConnectInfo> baseline, QObject* parent)
    : QObject(parent)
    , m_sim(sim)
    , m_baseline(std::move(baseline))
{
    connect(&m_server, &QLocalServer::newConnection, this, &ControlServer::onNewConnection);
}

ControlServer::~ControlServer()
{
    // The path is read before close(), after which the server no longer reports it. It is empty
    // when the server isn't listening, and then there is no file to remove.
    const QString path = m_server.fullServerName();
    m_server.close();
    if (!path.isEmpty())
        QFile::remove(path);
}

void ControlServer::applyBaseline()
{
    for (const auto& [kind, info] : m_baseline)
        m_sim.data().connectInfo[kind] = info;
}

bool ControlServer::listen(const QString& socketPath, QString* error)
{
    // A socket file left by an earlier run would make listen() fail with the address in use, so it
    // is removed first.
    QLocalServer::removeServer(socketPath);
    // Must be set before listen(), since the option decides the access rights the socket is
    // created with.
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server.listen(socketPath)) {
        *error = QStringLiteral("cannot listen on %1: %2").arg(socketPath, m_server.errorString());
        return false;
    }
    return true;
}

void ControlServer::onNewConnection()
{
    // One signal may stand for several waiting connections, so the queue is emptied each time.
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsOwner(*socket)) {
            // Closes at once without a reply. The read handler isn't connected yet, so nothing a
            // refused peer sent is run.
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto buffer = std::make_shared<QByteArray>();
        // A read may hold several lines or end in the middle of one. After
        // {"command":"ping"}\n{"com the first line is answered, and the 5 bytes {"com stay in the
        // shared buffer for the next read.
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            qsizetype newline;
            while ((newline = buffer->indexOf('\n')) >= 0) {
                const QByteArray line = buffer->left(newline);
                buffer->remove(0, newline + 1);
                if (line.trimmed().isEmpty())
                    continue;
                const Json command = Json::parse(line.toStdString(), nullptr, false);
                Json reply;
                // An exception must not leave a slot, because Qt doesn't support passing it
                // through the event loop. It becomes a failure reply and the connection stays
                // open.
                try {
                    reply = command.is_discarded() ? failure("the line is not JSON") : execute(command);
                } catch (const std::exception& error) {
                    reply = failure(std::string("bad command: ") + error.what());
                }
                // dump() without an indent escapes newlines inside strings, so the one added here
                // is the only newline in the reply.
                socket->write(QByteArray::fromStdString(reply.dump()) + '\n');
            }
            if (buffer->size() > maxLineBytes) {
                socket->write(QByteArray::fromStdString(failure("line too long").dump()) + '\n');
                // Unlike abort(), this sends the waiting reply before it closes.
                socket->disconnectFromServer();
            }
        });
    }
}

nlohmann::json ControlServer::execute(const nlohmann::json& command)
{
    if (!command.is_object() || !command.contains("command") || !command["command"].is_string())
        return failure("a command is a JSON object with a \"command\" text");
    const std::string name = command["command"].get<std::string>();

    if (name == "ping")
        return Json{{"ok", true}, {"baseUrl", m_sim.baseUrl().toString().toStdString()}};
    if (name == "script") {
        const std::string method = string(command, "method");
        const std::string path = string(command, "path");
        if (method.empty() || path.empty() || path.front() != '/')
            return failure("script needs \"method\" and a \"path\" that starts with /");
        const Json answerJson = command.value("answer", Json::object());
        std::string why;
        auto answer = answerFromJson(answerJson, why);
        if (!answer)
            return failure(why);
        // A missing count means unlimited. Only integers pass, so 1.5 and "2" are refused, as is a
        // number below BackendSim::unlimited; 0 is let through.
        const Json times = command.value("times", Json(BackendSim::unlimited));
        if (!times.is_number_integer() || times.get<int>() < BackendSim::unlimited)
            return failure("\"times\" is a count, or -1 for unlimited");
        m_sim.script(QByteArray::fromStdString(method), QByteArray::fromStdString(path), std::move(*answer),
                times.get<int>());
        return Json{{"ok", true}};
    }
    if (name == "requests") {
        Json list = Json::array();
        for (const LoggedRequest& request : m_sim.requests())
            list.push_back(requestJson(request));
        return Json{{"ok", true}, {"requests", list}};
    }
    if (name == "reset") {
        m_sim.reset();
        // Has to follow reset(), so that the baseline values are the ones that remain.
        applyBaseline();
        return Json{{"ok", true}};
    }
    if (name == "set-connect-info") {
        const std::string kind = string(command, "type");
        if (kind.empty())
            return failure("set-connect-info needs \"type\" (\"ovpn\" or \"ikev2\")");
        QString why;
        auto info = connectInfoFromJson(command.value("connectInfo", Json()), &why);
        if (!info)
            return failure(why.toStdString());
        // Replaces the whole entry: a key missing from "connectInfo" isn't carried over from the
        // earlier one.
        m_sim.data().connectInfo[kind] = std::move(*info);
        return Json{{"ok", true}};
    }
    if (name == "set-member") {
        SimMember& member = m_sim.data().member;
        const std::string id = string(command, "id");
        const std::string password = string(command, "password");
        if (id.empty() || password.empty())
            return failure("set-member needs \"id\" and \"password\"");
        member.id = id;
        member.password = password;
        if (const std::string type = string(command, "memberType"); !type.empty())
            member.memberType = type;
        return Json{{"ok", true}};
    }
    if (name == "set-service") {
        const Json s = command.value("service", Json());
        const std::string subID = string(s, "subId");
        if (subID.empty())
            return failure("set-service needs a \"service\" with \"subId\"");
        auto& services = m_sim.data().services;
        auto it = std::find_if(services.begin(), services.end(),
                [&](const SimService& x) { return x.subID == subID; });
        if (it == services.end()) {
            // The size is taken before the insertion, so with two services present the new one is
            // numbered 3.
            services.push_back(SimService{static_cast<std::int64_t>(services.size()) + 1, subID, "static", "",
                    "", "", "", "N", "", false});
            // push_back() may move the storage and make `it` invalid, so it is taken anew.
            it = services.end() - 1;
        }
        try {
            // The current value serves as the default, so an omitted key keeps what the service
            // had: {"subId":"a","payType":"b"} changes payType only.
            it->no = s.value("no", it->no);
            it->serviceType = s.value("srvType", it->serviceType);
            it->publicIP = s.value("pubIp", it->publicIP);
            it->endDate = s.value("endDate", it->endDate);
            it->payType = s.value("payType", it->payType);
            it->connectType = s.value("connectType", it->connectType);
            it->serviceEndedYn = s.value("serviceEndedYn", it->serviceEndedYn);
            it->registDate = s.value("regDate", it->registDate);
            it->hasUnpaidOrder = s.value("hasUnpaidOrder", it->hasUnpaidOrder);
        } catch (const std::exception& e) {
            return failure(std::string("bad service: ") + e.what());
        }
        return Json{{"ok", true}};
    }
    if (name == "set-app-version") {
        const std::string version = string(command, "version");
        if (version.empty())
            return failure("set-app-version needs \"version\"");
        m_sim.data().appVersion = version;
        return Json{{"ok", true}};
    }
    if (name == "issue-tokens") {
        const TokenPair pair = m_sim.issueTokens();
        return Json{{"ok", true}, {"accessToken", pair.accessToken.toStdString()},
                {"refreshToken", pair.refreshToken.toStdString()}};
    }
    if (name == "revoke-tokens") {
        m_sim.revokeTokens();
        return Json{{"ok", true}};
    }
    return failure("unknown command \"" + name + "\"");
}

} // namespace ravix::tools
