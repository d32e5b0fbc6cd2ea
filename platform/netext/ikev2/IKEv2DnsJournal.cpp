/*
 * Wraps a DnsBackend so that a change to a link's DNS leaves a small JSON note on disk until it is
 * reverted, and cleans up after a run that ended before reverting. apply() writes the note ahead
 * of the change and revert() deletes it after the inner backend is done, so a leftover note marks
 * DNS servers that may still be set. revertJournalledDns() consumes the leftover notes; it takes
 * the directory's .json files whoever wrote them, so it has to run before a backend of this
 * process applies anything there.
 */
#include "platform/netext/ikev2/IKEv2DnsJournal.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <net/if.h>

#include "platform/files/AtomicFile.h"
#include "platform/netext/NetextLog.h"
#include "platform/netext/WireProtocol.h"

namespace ravix::platform {

namespace {

constexpr const char* kBootIdPath = "/proc/sys/kernel/random/boot_id";

// Empty when the file does not open; revertJournalledDns() then discards every note, as it cannot
// tell whether a reboot came between.
QByteArray bootId()
{
    QFile file(QString::fromLatin1(kBootIdPath));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().trimmed();
}

class JournalledDnsBackend final : public DnsBackend
{
public:
    JournalledDnsBackend(std::unique_ptr<DnsBackend> inner, const QString& journalDirectory)
        : m_inner(std::move(inner))
        , m_journalPath(journalDirectory + "/" + QUuid::createUuid().toString(QUuid::Id128) + ".json")
    {
    }

    ~JournalledDnsBackend() override { revert(); }

    void apply(const DnsSettings& settings, const std::string& interfaceName) override
    {
        // Without a name, or with one the kernel does not know, there is no index to revert later,
        // so the settings go on without a note.
        const unsigned ifindex = interfaceName.empty() ? 0 : if_nametoindex(interfaceName.c_str());
        if (ifindex != 0)
            note(interfaceName, static_cast<int>(ifindex)); // before the change, so a crash never misses it
        m_inner->apply(settings, interfaceName);
    }

    void revert() override
    {
        // The inner backend goes first: if the process ends between the two steps, the note is
        // still there for the next run.
        m_inner->revert();
        QFile::remove(m_journalPath);
    }

private:
    void note(const std::string& interfaceName, int ifindex)
    {
        const Json journal{{"interface", interfaceName}, {"ifindex", ifindex}, {"bootId", bootId().toStdString()}};
        try {
            // A second apply() replaces the note, so it names the last interface only.
            writeFileAtomically(m_journalPath, QByteArray::fromStdString(journal.dump()), WriteRules{0600});
        } catch (const std::exception& error) {
            qCWarning(lcIKEv2) << "DNS journal not written:" << error.what(); // only crash clean-up is lost
        }
    }

    std::unique_ptr<DnsBackend> m_inner;
    QString m_journalPath;
};

} // namespace

std::unique_ptr<DnsBackend> makeJournalledDnsBackend(std::unique_ptr<DnsBackend> inner, QString journalDirectory)
{
    return std::make_unique<JournalledDnsBackend>(std::move(inner), journalDirectory);
}

void revertJournalledDns(const QString& journalDirectory, const std::function<void(int ifindex)>& revertLink)
{
    const QDir folder(journalDirectory);
    const QByteArray boot = bootId();
    for (const QString& name : folder.entryList({"*.json"}, QDir::Files)) {
        QFile file(folder.filePath(name));
        QByteArray bytes;
        if (file.open(QIODevice::ReadOnly))
            bytes = file.readAll();
        file.close();
        file.remove();
        // With exceptions off, malformed or empty bytes give a discarded value, which fails
        // is_object() below.
        const Json journal = Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
        if (!journal.is_object() || !journal.contains("interface") || !journal.contains("ifindex")
                || !journal["interface"].is_string() || !journal["ifindex"].is_number_integer())
            continue;
        // After a reboot, or once charon removed the link, the index names another link or none.
        const std::string interfaceName = journal["interface"].get<std::string>();
        const int ifindex = journal["ifindex"].get<int>();
        const auto noteBoot = journal.find("bootId");
        // A note for index 7 is dropped when its name now resolves to 12, or to 0 because the link
        // is gone.
        if (boot.isEmpty() || noteBoot == journal.end() || !noteBoot->is_string()
                || noteBoot->get<std::string>() != boot.toStdString()
                || static_cast<int>(if_nametoindex(interfaceName.c_str())) != ifindex)
            continue;
        qCInfo(lcIKEv2).noquote() << "taking out the DNS servers an earlier run gave to"
                                  << QString::fromStdString(interfaceName);
        try {
            revertLink(ifindex);
        } catch (const std::exception& error) {
            qCWarning(lcIKEv2) << "reverting the link's DNS failed:" << error.what();
        }
    }
}

} // namespace ravix::platform
