/*
 * Answers DNS queries over UDP from a table of names filled by add. listen binds the socket and
 * connects its readiness signal; each datagram then goes through answer, which parses the
 * question, counts it and builds the reply, or returns nothing for a malformed query so that none
 * is sent. The table and the counters are plain maps used without locks, so the calls belong on
 * the thread that runs the event loop.
 */
#include "testbed/hosts/DnsResponder.h"

#include <QNetworkDatagram>

namespace ravix::test {

namespace {

constexpr int kHeaderBytes = 12;
constexpr quint16 kTypeA = 1;
constexpr quint16 kTypeAAAA = 28;
constexpr quint32 kTimeToLive = 60;

// Writes the highest octet first, as DNS wants: 300 in two octets is 0x012c and becomes 01, then
// 2c.
void appendNumber(QByteArray& bytes, quint32 value, int octets)
{
    for (int shift = 8 * (octets - 1); shift >= 0; shift -= 8)
        bytes += static_cast<char>((value >> shift) & 0xff);
}

} // namespace

void DnsResponder::add(const QString& name, const std::vector<QHostAddress>& addresses)
{
    // Adding a name again replaces its addresses. A final dot is kept here, but parsed names have
    // none, so such an entry would not match.
    m_names[name.toLower().toLatin1()] = addresses;
}

bool DnsResponder::listen(const QHostAddress& address, quint16 port)
{
    if (!m_socket.bind(address, port))
        return false;
    QObject::connect(&m_socket, &QUdpSocket::readyRead, this, [this] {
        // Drains the queue, since readyRead does not come again while datagrams are left unread.
        while (m_socket.hasPendingDatagrams()) {
            const QNetworkDatagram query = m_socket.receiveDatagram();
            const QByteArray reply = answer(query.data());
            // From the socket's own address: a resolver that connected its socket takes nothing else.
            if (!reply.isEmpty())
                m_socket.writeDatagram(reply, query.senderAddress(),
                        static_cast<quint16>(query.senderPort()));
        }
    });
    return true;
}

// Counts queries of every type, also for names that are not in the table.
int DnsResponder::queriesFor(const QString& name) const
{
    const auto found = m_queries.find(name.toLower().toLatin1());
    return found == m_queries.end() ? 0 : found->second;
}

// The shortest query has 17 bytes: the header's 12, one zero byte for the root name, and two each
// for type and class. Labels 1 "a" and 2 "bc" move the position from 12 to 14 to 17, where the
// zero byte ends the name "a.bc".
QByteArray DnsResponder::answer(const QByteArray& query)
{
    // One question: labels, then its type and class.
    if (query.size() < kHeaderBytes + 5)
        return {};
    qsizetype at = kHeaderBytes;
    QByteArray name;
    while (at < query.size() && query.at(at) != 0) {
        const int length = static_cast<unsigned char>(query.at(at));
        // A label has at most 63 bytes; larger length bytes mark other forms, such as compression
        // pointers, which are not parsed here.
        if (length > 63 || at + 1 + length > query.size())
            return {};
        name += (name.isEmpty() ? "" : ".") + query.mid(at + 1, length).toLower();
        at += length + 1;
    }
    if (at + 5 > query.size())
        return {};
    // The position is on the name's zero byte, so the type is in the next two bytes. The casts
    // stop bytes from 0x80 up from being sign-extended.
    const quint16 type = static_cast<quint16>((static_cast<unsigned char>(query.at(at + 1)) << 8)
            | static_cast<unsigned char>(query.at(at + 2)));
    // Cut from the query as received, so the reply repeats the asker's own spelling, while the
    // lookup uses lower case.
    const QByteArray question = query.mid(kHeaderBytes, at + 5 - kHeaderBytes);
    ++m_queries[name];

    const auto known = m_names.find(name);
    std::vector<QHostAddress> records;
    if (known != m_names.end()) {
        for (const auto& address : known->second) {
            const bool v4 = address.protocol() == QAbstractSocket::IPv4Protocol;
            if ((type == kTypeA && v4) || (type == kTypeAAAA && !v4))
                records.push_back(address);
        }
    }
    QByteArray reply = query.left(2);
    // A known name without an address of the wanted type gets the no-error code and zero records,
    // which tells the resolver that the name itself exists.
    reply += QByteArray::fromHex(known == m_names.end() ? "8183" : "8180"); // NXDOMAIN or no error
    appendNumber(reply, 1, 2);                                              // one question
    appendNumber(reply, static_cast<quint32>(records.size()), 2);
    appendNumber(reply, 0, 4); // no authority, no additional records
    reply += question;
    for (const auto& address : records) {
        // A compression pointer: the two top bits mark it, and the rest, 12, is the offset of the
        // question's name right after the header.
        reply += QByteArray::fromHex("c00c"); // the question's name
        appendNumber(reply, type, 2);
        appendNumber(reply, 1, 2); // IN
        appendNumber(reply, kTimeToLive, 4);
        if (type == kTypeA) {
            appendNumber(reply, 4, 2);
            appendNumber(reply, address.toIPv4Address(), 4);
        } else {
            appendNumber(reply, 16, 2);
            const Q_IPV6ADDR bytes = address.toIPv6Address();
            reply += QByteArray(reinterpret_cast<const char*>(bytes.c), 16);
        }
    }
    return reply;
}

} // namespace ravix::test
