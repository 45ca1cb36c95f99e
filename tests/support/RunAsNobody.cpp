/*
 * Runs the current test a second time in a child process without root's rights and turns that
 * run's outcome into checks of this one.
 */
#include "RunAsNobody.h"

#include <gtest/gtest.h>

#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

bool RanAsNobody()
{
    // The child ends up here too, no longer root, and so runs the test's body.
    if (geteuid() != 0)
        return false;
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter =
        std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    char self[PATH_MAX];
    // Resolved before the exec, since the link would name setpriv afterwards.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    EXPECT_GT(length, 0);
    if (length <= 0)
        return true;
    self[length] = '\0';
    int output[2];
    EXPECT_EQ(pipe(output), 0);
    const pid_t child = fork();
    if (child == 0) {
        dup2(output[1], STDOUT_FILENO);
        dup2(output[1], STDERR_FILENO);
        close(output[0]);
        close(output[1]);
        execlp("setpriv", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", self,
               filter.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // With this end open the read below would never see the end.
    close(output[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = read(output[0], buffer, sizeof(buffer))) > 0;)
        text.append(buffer, static_cast<size_t>(got));
    close(output[0]);
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    // A filter that matches nothing also exits with 0.
    EXPECT_NE(text.find("[  PASSED  ] 1 test."), std::string::npos) << text;
    return true;
}
