#pragma once

#include <QString>
#include <QStringList>

#include "testbed/hosts/E2ECommands.h"

namespace ravix::test {

// Two network namespaces joined by a veth pair: the server side at 10.99.0.1/24, the client side at
// 10.99.0.2/24, loopback up in both. Names carry the process id and a counter, so parallel runs never
// clash; the destructor removes both namespaces (and with them the pair), also after a failed set-up,
// and a set-up first removes the pairs of runs that crashed before removing theirs.
class NamespacePair
{
public:
    static constexpr const char* kServerAddress = "10.99.0.1";
    static constexpr const char* kClientAddress = "10.99.0.2";

    // `tag`: a few lower-case letters naming the test in the namespace and device names (4 at most).
    explicit NamespacePair(const QString& tag);
    ~NamespacePair();

    NamespacePair(const NamespacePair&) = delete;
    NamespacePair& operator=(const NamespacePair&) = delete;

    // Creates both namespaces and the pair; on false error() names the failed step.
    bool setUp();
    const QString& error() const { return m_error; }

    const QString& server() const { return m_server; }
    const QString& client() const { return m_client; }
    const QString& serverVeth() const { return m_serverVeth; }
    const QString& clientVeth() const { return m_clientVeth; }

    // Runs a program inside one side (ip netns exec).
    CommandResult inServer(const QString& program, const QStringList& arguments) const;
    CommandResult inClient(const QString& program, const QStringList& arguments) const;
    // Runs `ip -n <client> <arguments>`.
    CommandResult ipClient(const QStringList& arguments) const;
    // A default route on the client side through the server side: a network that on-demand rules
    // match, as a member's machine has one. Empty on success, else why not.
    QString addClientDefaultRoute() const;

private:
    QString m_server;
    QString m_client;
    QString m_serverVeth;
    QString m_clientVeth;
    QString m_error;
    bool m_made = false;
};

// Moves the calling thread into a network namespace for the object's life: every socket it opens and
// every process it starts from then on lives there. Threads started before keep their namespace.
class NamespaceEntry
{
public:
    explicit NamespaceEntry(const QString& netns);
    ~NamespaceEntry();

    NamespaceEntry(const NamespaceEntry&) = delete;
    NamespaceEntry& operator=(const NamespaceEntry&) = delete;

    bool ok() const { return m_original >= 0 && m_error.isEmpty(); }
    const QString& error() const { return m_error; }

private:
    int m_original = -1;
    QString m_error;
};

} // namespace ravix::test
