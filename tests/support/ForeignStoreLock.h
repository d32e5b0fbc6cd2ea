#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ravix::test {

// Another process (a fork of this one) that holds an exclusive lock on a SQLite file, as a second
// program working on the store would, until release() or the end of this object.
class ForeignStoreLock
{
public:
    explicit ForeignStoreLock(const QString& path)
    {
        int toChild[2];
        int toParent[2];
        // Close-on-exec: a program this test starts later must not keep the release end open.
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(toParent, O_CLOEXEC) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(toChild[1]);
            ::close(toParent[0]);
            char held = '0';
            {
                QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "foreign-lock");
                db.setDatabaseName(path);
                QSqlQuery query(db);
                // EXCLUSIVE keeps readers out too (the store does not use a write-ahead log).
                if (db.open() && query.exec("BEGIN EXCLUSIVE")
                        && query.exec("SELECT COUNT(*) FROM sqlite_master"))
                    held = '1';
                (void)!::write(toParent[1], &held, 1);
                char done;
                (void)!::read(toChild[0], &done, 1); // until the parent closes its end
                query.exec("COMMIT");
            }
            ::_exit(0);
        }
        ::close(toChild[0]);
        ::close(toParent[1]);
        m_release = toChild[1];
        char held = '0';
        m_held = m_pid > 0 && ::read(toParent[0], &held, 1) == 1 && held == '1';
        ::close(toParent[0]);
    }
    ~ForeignStoreLock() { release(); }
    ForeignStoreLock(const ForeignStoreLock&) = delete;
    ForeignStoreLock& operator=(const ForeignStoreLock&) = delete;

    bool isHeld() const { return m_held; }

    // Ends the other process's transaction and waits for the process to end.
    void release()
    {
        if (m_release >= 0) {
            ::close(m_release);
            m_release = -1;
        }
        if (m_pid > 0) {
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
        m_held = false;
    }

private:
    pid_t m_pid = -1;
    int m_release = -1;
    bool m_held = false;
};

} // namespace ravix::test
