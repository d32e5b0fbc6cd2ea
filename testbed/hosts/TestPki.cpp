/*
 * Makes the keys and certificates of a test openvpn server by running openssl and openvpn in a
 * temporary folder. make() has to return true before path(), caPem() and tlsCryptKey() are of use,
 * since they only point to or read the files it left there.
 */
#include "testbed/hosts/TestPki.h"

#include <vector>

#include "testbed/hosts/E2ECommands.h"

namespace ravix::test {

bool TestPki::make()
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    const QString d = m_dir.path();
    // The signing step reads these extensions through -extfile. serverAuth is what a client with
    // "remote-cert-tls server" looks for.
    writeFile(d + "/server.ext",
            "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyAgreement\n"
            "extendedKeyUsage=serverAuth\nsubjectAltName=DNS:server,IP:10.99.0.1\n");
    // The order matters: the third step signs the second's request with the first's CA key. -nodes
    // leaves the keys unencrypted, so nothing stops to ask for a passphrase.
    const std::vector<std::pair<QString, QStringList>> steps = {
            {"openssl",
                    {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                            "-days", "2", "-keyout", d + "/ca.key", "-out", d + "/ca.crt", "-subj",
                            "/CN=RAVIX Test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                            "keyUsage=critical,keyCertSign,cRLSign"}},
            {"openssl",
                    {"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                            "-keyout", d + "/server.key", "-out", d + "/server.csr", "-subj", "/CN=server"}},
            {"openssl",
                    {"x509", "-req", "-in", d + "/server.csr", "-CA", d + "/ca.crt", "-CAkey", d + "/ca.key",
                            "-CAcreateserial", "-days", "2", "-extfile", d + "/server.ext", "-out",
                            d + "/server.crt"}},
            {"openvpn", {"--genkey", "tls-crypt", d + "/tc.key"}},
    };
    // Ends at the first tool that fails, as later steps read the files of earlier ones.
    for (const auto& [program, arguments] : steps) {
        const auto result = run(program, arguments);
        if (result.exitCode != 0) {
            m_error = program + QStringLiteral(": ") + result.output;
            return false;
        }
    }
    return true;
}

// Joins the names without checking that the file exists.
QString TestPki::path(const char* name) const
{
    return m_dir.path() + QLatin1Char('/') + QLatin1String(name);
}

QString TestPki::caPem() const
{
    return readFile(path("ca.crt"));
}

QString TestPki::tlsCryptKey() const
{
    return readFile(path("tc.key"));
}

} // namespace ravix::test
