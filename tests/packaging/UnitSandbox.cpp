// Starts a program inside the restrictions the system unit asks systemd for, applied the way
// systemd applies them, so that a test can run the service's program under them where no
// systemd runs as the first process:
//   unit-sandbox [--proc-invisible] [--user UID] [--syscalls FILE] [--families inet,inet6]
//                [--deny-write-execute] -- PROGRAM ARGUMENT...
// --proc-invisible  a /proc of its own, mounted hidepid=invisible,subset=pid
// (ProtectProc=invisible,
//                   ProcSubset=pid); needs root, in a mount namespace of its own
// --user UID        runs as that user and group, without supplementary groups
// --syscalls FILE   only the system calls named in the file (one a line) succeed; every other
//                   fails with EPERM (SystemCallFilter= with SystemCallErrorNumber=EPERM); needed
// --families LIST   socket() takes only these address families, others fail with EAFNOSUPPORT
//                   (RestrictAddressFamilies=)
// --deny-write-execute  no memory both writable and executable, no memory made executable
//                   later (MemoryDenyWriteExecute=yes)
// It always sets no_new_privs (NoNewPrivileges=yes), which an unprivileged filter needs.
#include <errno.h>
#include <grp.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

int Fail(const char* what)
{
    fprintf(stderr, "unit-sandbox: %s: %s\n", what, strerror(errno));
    return 127;
}

bool ProtectProc()
{
    if (unshare(CLONE_NEWNS) != 0)
        return false;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    return mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                 "hidepid=invisible,subset=pid") == 0;
}

bool DropUser(uid_t user)
{
    return setgroups(0, nullptr) == 0 && setresgid(user, user, user) == 0 &&
           setresuid(user, user, user) == 0;
}

// The allowed system calls; every other one fails with EPERM. Names this architecture does not
// have are skipped, as systemd skips them; those in `conditional` are allowed only by the rules
// added for them after.
int AllowOnly(scmp_filter_ctx filter, const std::string& file,
              const std::vector<std::string>& conditional)
{
    std::ifstream names(file);
    if (!names)
        return -1;
    for (std::string name; std::getline(names, name);) {
        if (name.empty() ||
            std::find(conditional.begin(), conditional.end(), name) != conditional.end())
            continue;
        const int number = seccomp_syscall_resolve_name(name.c_str());
        if (number == __NR_SCMP_ERROR)
            continue;
        if (seccomp_rule_add(filter, SCMP_ACT_ALLOW, number, 0) != 0)
            return -1;
    }
    return 0;
}

// socket() takes the families listed; any other fails with EAFNOSUPPORT.
int AddFamilies(scmp_filter_ctx filter, const std::string& list)
{
    std::vector<int> families;
    std::stringstream words(list);
    for (std::string word; std::getline(words, word, ',');) {
        if (word == "inet")
            families.push_back(AF_INET);
        else if (word == "inet6")
            families.push_back(AF_INET6);
        else if (word == "unix")
            families.push_back(AF_UNIX);
        else
            return -1;
    }
    std::sort(families.begin(), families.end());
    int previous = -1;
    for (const int family : families) {
        if (seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(socket), 1,
                             SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(family))) != 0)
            return -1;
        for (int other = previous + 1; other < family; other++) {
            if (seccomp_rule_add(filter, SCMP_ACT_ERRNO(EAFNOSUPPORT), SCMP_SYS(socket), 1,
                                 SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(other))) != 0)
                return -1;
        }
        previous = family;
    }
    return seccomp_rule_add(filter, SCMP_ACT_ERRNO(EAFNOSUPPORT), SCMP_SYS(socket), 1,
                            SCMP_A0(SCMP_CMP_GT, static_cast<scmp_datum_t>(previous)));
}

// mmap only without PROT_WRITE and PROT_EXEC together, mprotect and pkey_mprotect only without
// PROT_EXEC, shmat only without SHM_EXEC; the rest fails with EPERM, the filter's default.
int DenyWriteExecute(scmp_filter_ctx filter)
{
    const scmp_datum_t writeExecute = PROT_WRITE | PROT_EXEC;
    for (const scmp_datum_t allowed :
         {scmp_datum_t(0), scmp_datum_t(PROT_WRITE), scmp_datum_t(PROT_EXEC)}) {
        if (seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(mmap), 1,
                             SCMP_A2(SCMP_CMP_MASKED_EQ, writeExecute, allowed)) != 0)
            return -1;
    }
    for (const int call : {SCMP_SYS(mprotect), SCMP_SYS(pkey_mprotect)}) {
        if (seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 1,
                             SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)) != 0)
            return -1;
    }
    return seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(shmat), 1,
                            SCMP_A2(SCMP_CMP_MASKED_EQ, SHM_EXEC, 0));
}

} // namespace

int main(int argc, char** argv)
{
    bool procInvisible = false;
    bool denyWriteExecute = false;
    long user = -1;
    std::string syscalls;
    std::string families;
    int index = 1;
    for (; index < argc && strcmp(argv[index], "--") != 0; index++) {
        const std::string option = argv[index];
        if (option == "--proc-invisible")
            procInvisible = true;
        else if (option == "--deny-write-execute")
            denyWriteExecute = true;
        else if (option == "--user" && index + 1 < argc)
            user = strtol(argv[++index], nullptr, 10);
        else if (option == "--syscalls" && index + 1 < argc)
            syscalls = argv[++index];
        else if (option == "--families" && index + 1 < argc)
            families = argv[++index];
        else {
            fprintf(stderr, "unit-sandbox: unknown option %s\n", option.c_str());
            return 127;
        }
    }
    if (index + 1 >= argc) {
        fprintf(stderr, "unit-sandbox: no program given after --\n");
        return 127;
    }
    char** program = argv + index + 1;

    if (syscalls.empty()) {
        fprintf(stderr, "unit-sandbox: --syscalls is needed\n");
        return 127;
    }
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ERRNO(EPERM));
    if (filter == nullptr)
        return Fail("cannot make a filter");
    std::vector<std::string> conditional;
    if (!families.empty())
        conditional.push_back("socket");
    if (denyWriteExecute)
        conditional.insert(conditional.end(), {"mmap", "mprotect", "pkey_mprotect", "shmat"});
    if (AllowOnly(filter, syscalls, conditional) != 0)
        return Fail("cannot read the system calls");
    if (!families.empty() && AddFamilies(filter, families) != 0)
        return Fail("cannot restrict the address families");
    if (denyWriteExecute && DenyWriteExecute(filter) != 0)
        return Fail("cannot deny writable executable memory");
    // The filter is made while the list can still be read, and loaded once the user is set.
    if (procInvisible && !ProtectProc())
        return Fail("cannot mount a /proc of its own");
    if (user >= 0 && !DropUser(static_cast<uid_t>(user)))
        return Fail("cannot become the user");
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return Fail("cannot set no_new_privs");
    // execve itself must pass the filter, as under systemd, where it is in the set.
    if (seccomp_load(filter) != 0)
        return Fail("cannot load the filter");
    seccomp_release(filter);
    execvp(program[0], program);
    return Fail(program[0]);
}
