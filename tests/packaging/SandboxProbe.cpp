// Tries what the system unit forbids and prints what came of each, one "name result" a line
// ("ok" or the error's name; for /proc, whether other users' processes are "seen"), so that a
// test sees each restriction at work.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

void Say(const char* name, bool done)
{
    printf("%s %s\n", name, done ? "ok" : strerrorname_np(errno));
}

} // namespace

int main()
{
    // The folders in /proc of other users' processes.
    int others = 0;
    if (DIR* proc = opendir("/proc")) {
        while (dirent* entry = readdir(proc)) {
            struct stat owner;
            if (entry->d_name[0] >= '1' && entry->d_name[0] <= '9' &&
                fstatat(dirfd(proc), entry->d_name, &owner, 0) == 0 && owner.st_uid != getuid())
                others++;
        }
        closedir(proc);
    }
    printf("proc-others %s\n", others > 0 ? "seen" : "none");
    const int cpuinfo = open("/proc/cpuinfo", O_RDONLY);
    Say("proc-cpuinfo", cpuinfo >= 0);

    for (const auto& [name, family] : {std::pair{"socket-inet", AF_INET},
                                       {"socket-inet6", AF_INET6},
                                       {"socket-unix", AF_UNIX},
                                       {"socket-netlink", AF_NETLINK}}) {
        const int socketFd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        Say(name, socketFd >= 0);
    }

    void* both =
        mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    Say("mmap-write-execute", both != MAP_FAILED);
    void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    Say("mmap-write", page != MAP_FAILED);
    Say("mprotect-execute", page != MAP_FAILED && mprotect(page, 4096, PROT_READ | PROT_EXEC) == 0);

    // Lowering one's own priority needs no privilege, but is a resource call.
    Say("setpriority", setpriority(PRIO_PROCESS, 0, 19) == 0);
    Say("getpid", getpid() > 0);
    return 0;
}
