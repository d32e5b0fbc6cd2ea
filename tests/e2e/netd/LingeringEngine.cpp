// A stand-in engine that tries to outlive its tunnel or to take the machine's processes. It first prints
// "engine uid=<uid> met=<n>", n being the running tasks of its uid outside itself and its provider (what an
// earlier tunnel of the uid left), then, by its argument:
//   leaderless leaves a process whose leader thread has exited while another thread runs, reparented away
//             from the engine, and sleeps
//   linger    the same and a chain of three forks
//   forkbomb  forks sleeping children until the kernel refuses, at most 1000, and prints
//             "forked <n>: <error>"
#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace {

[[noreturn]] void sleepForever()
{
    for (;;)
        pause();
}

// Running tasks of `uid` whose process is neither `self` nor `parent`.
int tasksMet(uid_t uid, pid_t self, pid_t parent)
{
    int count = 0;
    DIR* proc = opendir("/proc");
    while (const dirent* process = proc ? readdir(proc) : nullptr) {
        const pid_t pid = std::atoi(process->d_name);
        if (pid <= 0 || pid == self || pid == parent)
            continue;
        const std::string tasksPath = std::string("/proc/") + process->d_name + "/task";
        DIR* tasks = opendir(tasksPath.c_str());
        while (const dirent* task = tasks ? readdir(tasks) : nullptr) {
            if (task->d_name[0] == '.')
                continue;
            std::ifstream status(tasksPath + "/" + task->d_name + "/status");
            char state = 0;
            long real = -1;
            for (std::string line; std::getline(status, line);) {
                if (line.rfind("State:", 0) == 0)
                    std::sscanf(line.c_str(), "State: %c", &state);
                if (line.rfind("Uid:", 0) == 0)
                    std::sscanf(line.c_str(), "Uid: %ld", &real);
            }
            count += real == long(uid) && state != 0 && state != 'Z' && state != 'X';
        }
        if (tasks)
            closedir(tasks);
    }
    if (proc)
        closedir(proc);
    return count;
}

void linger(bool chain)
{
    // From a child that goes at once: what it leaves is reparented, beyond the engine's death signal.
    if (fork() == 0) {
        if (fork() == 0) {
            std::thread(sleepForever).detach();
            syscall(SYS_exit, 0); // the leader thread alone
        }
        if (chain && fork() == 0) {
            if (fork() == 0) {
                if (fork() == 0)
                    sleepForever();
                sleepForever();
            }
            sleepForever();
        }
        _exit(0);
    }
}

void forkBomb()
{
    int forked = 0;
    int error = 0;
    for (; forked < 1000; ++forked) {
        const pid_t pid = fork();
        if (pid == 0)
            sleepForever();
        if (pid < 0) {
            error = errno;
            break;
        }
    }
    std::fprintf(stderr, "forked %d: %s\n", forked, error ? std::strerror(error) : "no refusal");
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    std::fprintf(stderr, "engine uid=%u met=%d\n", getuid(), tasksMet(getuid(), getpid(), getppid()));
    if (mode == "leaderless" || mode == "linger")
        linger(mode == "linger");
    else if (mode == "forkbomb")
        forkBomb();
    sleepForever();
}
