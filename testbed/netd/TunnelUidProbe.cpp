/*
 * Answers from /proc which tasks and processes run under a uid, and builds on that to foretell
 * which tunnel uids are free. The answers are snapshots: tasks may come and go during a scan, and
 * no uid stays reserved. plantFilesOf() is separate and leaves a folder of files owned by such a
 * uid.
 */
#include "testbed/netd/TunnelUidProbe.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/files/TunnelUids.h"

namespace ravix::test {

namespace {

struct TaskStatus
{
    // A task that ended before its file was read keeps these values and is not counted.
    char state = 0;
    long realUid = -1;
};

TaskStatus readStatus(const std::string& path)
{
    TaskStatus status;
    std::ifstream file(path);
    // "Uid:" lists four ids, the real one first: 1000 0 0 0 gives 1000.
    for (std::string line; std::getline(file, line);) {
        if (line.rfind("State:", 0) == 0)
            std::sscanf(line.c_str(), "State: %c", &status.state);
        else if (line.rfind("Uid:", 0) == 0)
            std::sscanf(line.c_str(), "Uid: %ld", &status.realUid);
    }
    return status;
}

// Enough to tell pids and thread ids from "self", "." and the like.
bool isNumber(const char* name)
{
    return name[0] >= '0' && name[0] <= '9';
}

} // namespace

int runningTasksOf(uid_t uid)
{
    int count = 0;
    DIR* proc = ::opendir("/proc");
    while (const dirent* process = proc ? ::readdir(proc) : nullptr) {
        if (!isNumber(process->d_name))
            continue;
        const std::string tasksPath = std::string("/proc/") + process->d_name + "/task";
        DIR* tasks = ::opendir(tasksPath.c_str());
        while (const dirent* task = tasks ? ::readdir(tasks) : nullptr) {
            if (!isNumber(task->d_name))
                continue;
            const TaskStatus status = readStatus(tasksPath + "/" + task->d_name + "/status");
            count += status.realUid == long(uid) && status.state != 0 && status.state != 'Z'
                    && status.state != 'X';
        }
        if (tasks)
            ::closedir(tasks);
    }
    if (proc)
        ::closedir(proc);
    return count;
}

// Reads one status per process and does not look at the state, which is why zombies are included.
std::vector<pid_t> processesOf(uid_t uid)
{
    std::vector<pid_t> pids;
    DIR* proc = ::opendir("/proc");
    while (const dirent* process = proc ? ::readdir(proc) : nullptr) {
        if (isNumber(process->d_name)
                && readStatus(std::string("/proc/") + process->d_name + "/status").realUid == long(uid))
            pids.push_back(static_cast<pid_t>(std::stol(process->d_name)));
    }
    if (proc)
        ::closedir(proc);
    return pids;
}

std::vector<uid_t> nextFreeTunnelUids(const std::string& claimsFolder, std::size_t count)
{
    std::vector<uid_t> free;
    for (uid_t uid = platform::kFirstTunnelUid;
            uid < platform::kFirstTunnelUid + platform::kTunnelUidCount && free.size() < count; ++uid) {
        const int claim = ::open((claimsFolder + "/" + std::to_string(uid)).c_str(),
                O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // The scan of all processes comes last, as the costliest test. A claim held elsewhere
        // makes flock() fail at once instead of waiting.
        if (claim >= 0 && !::getpwuid(uid) && ::flock(claim, LOCK_EX | LOCK_NB) == 0
                && processesOf(uid).empty())
            free.push_back(uid);
        if (claim >= 0)
            ::close(claim);
    }
    return free;
}

// The folder must not exist yet. Three files are named 0, 1 and 2; a failure midway leaves those
// already made.
bool plantFilesOf(uid_t uid, const std::string& folder, int files)
{
    if (::mkdir(folder.c_str(), 0700) != 0)
        return false;
    for (int i = 0; i < files; ++i) {
        const int fd =
                ::open((folder + "/" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const bool owned = ::fchown(fd, uid, uid) == 0;
        ::close(fd);
        if (!owned)
            return false;
    }
    return ::chown(folder.c_str(), uid, uid) == 0;
}

} // namespace ravix::test
