#ifndef PACKAGING_SUPPORT_H
#define PACKAGING_SUPPORT_H

// What the packaging tests share: running the Debian tools and the program, and the package
// built from this build tree.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "TestSupport.h"

using namespace std::chrono_literals;

struct Outcome
{
    // The exit status; 128 + the signal for a program killed; -1 when it could not run or
    // was stopped at the time-out.
    int status = -1;
    std::string output;
    std::string errors;
};

// Runs the program to its end, with this environment (the test's own when empty).
Outcome RunCommand(const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment = {},
                   std::chrono::milliseconds timeout = 60s);

// True when the program can be found on PATH.
bool HasProgram(const std::string& name);

// A program left running, its standard output and error collected into files.
class Background
{
public:
    Background() = default;
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    bool Start(const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment);
    // Waits until standard output holds the text; false when the time ran out.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout = 20s);
    std::string Output() const;
    std::string Errors() const;
    // Sends the signal and waits for the end: the exit status as Outcome has it.
    int Stop(int signal, std::chrono::milliseconds timeout = 20s);

private:
    TestFolder fFolder;
    pid_t fPid = -1;
    int fStatus = -1;
};

// The package as `make deb` builds it, made once per test program from this build tree into
// a folder of its own; the path is empty when it could not be built (the reason in error).
struct Package
{
    std::string path;
    std::string error;
    // The package's files, unpacked with dpkg-deb -x; empty when that failed.
    std::string tree;
};
const Package& BuiltPackage();

// This build tree installed as `make install PREFIX=...` does, once per test program, under a
// prefix in a folder of its own; the prefix is empty when that failed (the reason in error).
struct Installed
{
    std::string prefix;
    std::string error;
    // cmake --install's report, a line per file.
    std::string report;
};
const Installed& InstalledTree();

// The value of a field of a control file or unit ("Depends", "ExecStart"), every occurrence.
std::vector<std::string> FieldValues(const std::string& text, const std::string& field);

#endif // PACKAGING_SUPPORT_H
