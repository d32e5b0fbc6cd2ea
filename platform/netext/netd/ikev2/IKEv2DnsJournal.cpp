/*
 * Keeps a note on disk while a link has DNS servers applied, so that a later run can take them out
 * after a crash. The wrapping backend writes its note before it passes apply() on, and removes it
 * after the inner revert(). At the next start, revertJournalledDns() reads and removes the notes
 * one by one, and reverts a link only if boot ID, name and index all still match. The two sides
 * share just the directory and the DnsNote format.
 */
#include "platform/netext/netd/ikev2/IKEv2DnsJournal.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <net/if.h>

#include "platform/files/AtomicFile.h"
#include "platform/json/JsonRecord.h"
#include "platform/netext/wire/NetextLog.h"

namespace ravix::platform {

namespace {

constexpr const char* kBootIdPath = "/proc/sys/kernel/random/boot_id";

// One note: the link that got DNS servers, by name and index, and the boot it happened in.
struct DnsNote
{
    std::string interface;
    std::int64_t ifindex = 0;
    std::string bootId; // a note without one is of no boot of ours

    static constexpr std::string_view recordName = "DnsNote";
    static constexpr auto fields()
    {
        using R = DnsNote;
        // A note without a boot ID still decodes, with an empty one, and the reader then drops it
        // because it equals no boot.
        return std::tuple{json::field("interface", "interface", &R::interface),
                json::field("ifindex", "ifindex", &R::ifindex),
                json::field("bootId", "bootId", &R::bootId).emptyWhenAbsent()};
    }
};

// Empty when the file cannot be read; revertJournalledDns() then matches no note and reverts
// nothing.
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
    // The random file name is chosen once per backend: several backends can share the directory,
    // and a repeated apply() replaces this backend's own note.
    JournalledDnsBackend(std::unique_ptr<DnsBackend> inner, const QString& journalDirectory)
        : m_inner(std::move(inner))
        , m_journalPath(journalDirectory + "/" + QUuid::createUuid().toString(QUuid::Id128) + ".json")
    {
    }

    // Runs even after an explicit revert(), so the inner backend has to accept a revert with
    // nothing applied.
    ~JournalledDnsBackend() override { revert(); }

    void apply(const DnsSettings& settings, const std::string& interfaceName) override
    {
        // Index 0 means that no such link exists. No note is written then, but the inner backend
        // still gets the settings.
        const unsigned ifindex = interfaceName.empty() ? 0 : if_nametoindex(interfaceName.c_str());
        if (ifindex != 0)
            note(interfaceName, static_cast<int>(ifindex)); // before the change, so a crash never misses it
        m_inner->apply(settings, interfaceName);
    }

    void revert() override
    {
        // The note goes last: a crash between the two steps leaves it for the next start, which
        // reverts once more.
        m_inner->revert();
        QFile::remove(m_journalPath);
    }

private:
    void note(const std::string& interfaceName, int ifindex)
    {
        const DnsNote note{interfaceName, ifindex, bootId().toStdString()};
        try {
            writeFileAtomically(m_journalPath, QByteArray::fromStdString(json::encodeText(note)),
                    WriteRules{0600});
        } catch (const std::exception& error) {
            qCWarning(lcIKEv2) << "DNS journal not written:" << error.what(); // only crash clean-up is lost
        }
    }

    std::unique_ptr<DnsBackend> m_inner;
    QString m_journalPath;
};

} // namespace

std::unique_ptr<DnsBackend> makeJournalledDnsBackend(std::unique_ptr<DnsBackend> inner,
        const QString& journalDirectory)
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
        // Removed before it is judged, so stale and unreadable notes do not pile up.
        file.remove();
        // A file that could not be read decodes to nothing and is skipped. A note for index 7 is
        // skipped too if its link name now has index 9, or 0 because it is gone.
        const auto note =
                json::tryDecodeText<DnsNote>(std::string_view(bytes.constData(), std::size_t(bytes.size())));
        // After a reboot, or once charon removed the link, the index names another link or none.
        if (!note || boot.isEmpty() || note->bootId != boot.toStdString()
                || static_cast<std::int64_t>(if_nametoindex(note->interface.c_str())) != note->ifindex)
            continue;
        qCInfo(lcIKEv2).noquote() << "taking out the DNS servers an earlier run gave to"
                                  << QString::fromStdString(note->interface);
        // Caught for each link, so that one failure does not keep the remaining notes from being
        // handled.
        try {
            revertLink(static_cast<int>(note->ifindex));
        } catch (const std::exception& error) {
            qCCritical(lcIKEv2) << "reverting the link's DNS failed:" << error.what();
        }
    }
}

} // namespace ravix::platform
