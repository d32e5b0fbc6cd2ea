#pragma once

#include <QString>
#include <QTemporaryDir>

namespace ravix::test {

// A PKI made at run time for an openvpn server: a CA, the server's certificate (CN "server", for
// 10.99.0.1) and a tls-crypt key, in a temporary folder removed with the object.
class TestPki
{
public:
    // On false error() holds the failing tool's output.
    bool make();
    const QString& error() const { return m_error; }

    QString path(const char* name) const; // "ca.crt", "server.crt", "server.key", "tc.key"
    QString caPem() const;
    QString tlsCryptKey() const;

private:
    QTemporaryDir m_dir;
    QString m_error;
};

} // namespace ravix::test
