#pragma once

#include <QHostAddress>
#include <QString>
#include <QUdpSocket>

#include <map>
#include <vector>

namespace ravix::test {

// A DNS server for tests: answers A and AAAA queries over UDP from a table of names, with the table's
// addresses of the kind asked for (none of that kind: an empty answer), and NXDOMAIN for any other
// name. It listens in the network namespace of the thread that calls listen(), on the event-loop
// thread, and counts the queries for each name.
class DnsResponder : public QObject
{
public:
    void add(const QString& name, const std::vector<QHostAddress>& addresses);
    bool listen(const QHostAddress& address, quint16 port = 53);

    int queriesFor(const QString& name) const;

private:
    QByteArray answer(const QByteArray& query);

    QUdpSocket m_socket;
    std::map<QByteArray, std::vector<QHostAddress>> m_names; // lower case, without the final dot
    std::map<QByteArray, int> m_queries;
};

} // namespace ravix::test
