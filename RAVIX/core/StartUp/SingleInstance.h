#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

namespace ravix {

// One application process per member: the first start holds a lock file and listens on a local socket,
// both in the member's private runtime folder; a later start finds the lock taken, asks the first one
// through the socket to show its window, and ends. A lock left by a process that died is taken over.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kAskTimeout{3000};
    // A first start this young may not listen yet, or not answer while it loads its window: a later start
    // asks it again, and waits for its answer, until it is this old.
    static constexpr std::chrono::milliseconds kStartingGrace{15000};
    static constexpr std::chrono::milliseconds kEndGrace{8000};

    // `folder`: where the lock and the socket live (the member's runtime folder); `name` their base name.
    SingleInstance(QString folder, QString name, QObject* parent = nullptr);
    ~SingleInstance() override;

    // <runtime folder>, "<bundle identifier>". Where the session has no runtime folder of the member's
    // own (none is set, and the one in the temporary folder is someone else's or open to others), the
    // member's cache folder stands in for it.
    static QString defaultFolder();

    // True when this process is now the one instance (and listens for later starts).
    bool acquire();
    // From a later start: asks the running instance to show its window. False when it does not answer
    // within kAskTimeout, or by the end of its kStartingGrace when that is later.
    bool askRunningToShow() const;
    // From a later start whose question went unanswered: ends the process that holds the lock, when it
    // runs `executable` (not a process that took the number of one that died): SIGTERM, which ends the
    // application within its quit grace however busy it is, then SIGKILL after kEndGrace. True once the
    // lock is free, which acquire() may then take.
    bool endRunning(const QString& executable) const;

    QString socketPath() const;

signals:
    void showRequested(); // a later start asked for the window

private:
    enum class Asked { shown, notListening, unanswered };

    void onConnection();
    QString lockPath() const;
    Asked ask(int timeoutMs) const;
    // What is left of the lock holder's kStartingGrace, in ms (0 when none is, or it is not known).
    qint64 holderGraceLeftMs() const;

    QString m_folder;
    QString m_name;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer m_server;
};

} // namespace ravix
