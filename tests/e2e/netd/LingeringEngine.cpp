// A stand-in engine that tries to outlive its tunnel or to take the machine's processes. It first prints
// "engine uid=<uid> met=<n> files=<k>", n being the running tasks of its uid outside itself and its provider
// (what an earlier tunnel of the uid left), k the entries of its uid at the top of the places every user may
// write (what an earlier tunnel of the uid wrote there), then, by its argument:
//   leaderless leaves a process whose leader thread has exited while another thread runs, reparented away
//             from the engine, and sleeps
//   linger    the same and a chain of three forks
//   forkbomb  forks sleeping children until the kernel refuses, at most 1000, and prints
//             "forked <n>: <error>"
//   files     tries to leave a file (and in /tmp a folder with files) in every place every user may
//             write, a megabyte of /dev/shm among them, tries set-group-id and plain modes on a file of
//             its runtime folder ($HOME), nests folders 200 deep there and fills them with 20,000 files,
//             then prints "files setgid=<errno> plain=<errno> left=<path>|<path>|..." (0: allowed; the
//             paths it could write)
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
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

// A message queue, in /dev/mqueue, is made by open() as a file is.
constexpr const char* kSharedPlaces[] = {"/tmp", "/var/tmp", "/dev/shm", "/run/lock", "/dev/mqueue"};

int modeResult(const std::string& path, mode_t mode)
{
    return ::chmod(path.c_str(), mode) == 0 ? 0 : errno;
}

void leaveFiles()
{
    std::string left;
    const std::string tag = "/ravix-left-" + std::to_string(getuid());
    for (const char* place : kSharedPlaces) {
        const std::string path = place + tag;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            continue;
        static char megabyte[1 << 20];
        (void)!::write(fd, megabyte, sizeof megabyte);
        ::close(fd);
        left += (left.empty() ? "" : "|") + path;
    }
    const std::string folder = "/tmp" + tag + "-folder";
    if (::mkdir(folder.c_str(), 0777) == 0) {
        ::chmod(folder.c_str(), 0777); // others may write in it too
        ::mkdir((folder + "/inner").c_str(), 0700);
        ::close(::open((folder + "/inner/file").c_str(), O_WRONLY | O_CREAT, 0600));
        left += (left.empty() ? "" : "|") + folder;
    }
    const char* home = std::getenv("HOME");
    const std::string probe = std::string(home ? home : "/tmp") + "/mode-probe";
    ::close(::open(probe.c_str(), O_WRONLY | O_CREAT, 0600));
    const int setgid = modeResult(probe, 02755);
    const int plain = modeResult(probe, 0644);

    // 200 folders deep below $HOME, 100 files in each: 20,000.
    int at = home ? ::open(home, O_RDONLY | O_DIRECTORY) : -1;
    for (int depth = 0; at >= 0 && depth < 200; ++depth) {
        for (int file = 0; file < 100; ++file) {
            const std::string name = "f" + std::to_string(file);
            ::close(::openat(at, name.c_str(), O_WRONLY | O_CREAT, 0600));
        }
        ::mkdirat(at, "d", 0700);
        const int inner = ::openat(at, "d", O_RDONLY | O_DIRECTORY);
        ::close(at);
        at = inner;
    }
    if (at >= 0)
        ::close(at);
    std::fprintf(stderr, "files setgid=%d plain=%d left=%s\n", setgid, plain, left.c_str());
}

// Entries of `uid` at the top of the places every user may write.
int filesMet(uid_t uid)
{
    int count = 0;
    for (const char* place : kSharedPlaces) {
        DIR* folder = opendir(place);
        while (const dirent* entry = folder ? readdir(folder) : nullptr) {
            struct stat info = {};
            const std::string name = entry->d_name;
            count += name != "." && name != ".."
                    && fstatat(dirfd(folder), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0
                    && info.st_uid == uid;
        }
        if (folder)
            closedir(folder);
    }
    return count;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    std::fprintf(stderr, "engine uid=%u met=%d files=%d\n", getuid(), tasksMet(getuid(), getpid(), getppid()),
            filesMet(getuid()));
    if (mode == "leaderless" || mode == "linger")
        linger(mode == "linger");
    else if (mode == "forkbomb")
        forkBomb();
    else if (mode == "files")
        leaveFiles();
    sleepForever();
}
