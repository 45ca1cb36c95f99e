// The log file the program writes, read by Debian's lnav with the format make install puts: each
// value where its name says, the time as it was written, and SQL over the lines giving the counts
// of what was sent.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "PackagingSupport.h"
#include "ViewerProcess.h"

namespace {

// Where lnav finds the format that make install put under its prefix: given the prefix's
// configuration folder, or copied into the user's own formats folder, the two places Debian's
// lnav reads besides /etc/lnav, where the package puts it.
enum class FormatPlace
{
    kPrefixFolder,
    kUserFolder
};

class LnavTest : public ViewerTest, public testing::WithParamInterface<FormatPlace>
{
protected:
    void SetUp() override
    {
        ViewerTest::SetUp();
        const Installed& installed = InstalledTree();
        ASSERT_FALSE(installed.prefix.empty()) << installed.error;
        const std::string format = installed.prefix + "/etc/lnav/formats/corvane/corvane_log.json";
        ASSERT_TRUE(std::filesystem::is_regular_file(format));
        fHome = fFolder / "home";
        std::filesystem::create_directories(fHome);
        if (GetParam() == FormatPlace::kPrefixFolder) {
            fArguments = {"-I", installed.prefix + "/etc/lnav"};
        } else {
            std::filesystem::create_directories(fHome + "/.lnav/formats/corvane");
            std::filesystem::copy_file(format, fHome + "/.lnav/formats/corvane/corvane_log.json");
        }
    }

    // The rows of the query's answer as CSV, header first.
    std::vector<std::string> Query(const std::string& sql)
    {
        std::vector<std::string> command = {"lnav"};
        command.insert(command.end(), fArguments.begin(), fArguments.end());
        command.insert(command.end(), {"-n", "-c", ";" + sql, "-c", ":write-csv-to -", fLog});
        const Outcome answer =
            RunCommand(command, {"HOME=" + fHome, "XDG_CONFIG_HOME=" + fHome + "/.config",
                                 "PATH=/usr/bin:/bin", "TERM=dumb"});
        EXPECT_EQ(answer.status, 0) << answer.errors;
        EXPECT_EQ(answer.errors, "") << sql;
        std::vector<std::string> rows;
        for (std::string line : SplitLines(answer.output)) {
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
                line.pop_back();
            rows.push_back(line);
        }
        return rows;
    }

    std::string fHome;
    std::vector<std::string> fArguments;
};

} // namespace

TEST_P(LnavTest, TheLogFileReadsAsItsValues)
{
    ASSERT_TRUE(HasProgram("lnav")) << "lnav is installed by scripts/install-deps.sh";
    ASSERT_TRUE(fViewer.StartListening(fPort, fConfig)) << fViewer.Errors();
    DatagramSender sender("127.0.0.1", fPort);
    const std::vector<std::string> texts = {
        "out 192.168.1.20 50412 93.184.216.34 443",
        "out 192.168.1.20 50413 93.184.216.34 80",
        "out 192.168.1.21 1080 198.51.100.9 80",
        "in 203.0.113.7 51515 192.168.1.20 22",
        "in 2001:db8::7 162 fe80::1 8080",
        // A field with a control character, and a port that is no number.
        "in 203.0.113.8\t 7 192.168.1.20 telnet",
    };
    for (const std::string& text : texts)
        ASSERT_TRUE(sender.Send(RouterTrap(text)));
    ASSERT_TRUE(WaitUntilTaken(fPort));
    const std::vector<std::string> lines = ReadLines(fLog);
    ASSERT_EQ(lines.size(), texts.size());

    EXPECT_EQ(Query("SELECT direction, count(*) AS n FROM corvane_log GROUP BY direction "
                    "ORDER BY direction"),
              (std::vector<std::string>{"direction,n", "Inbound,3", "Outbound,3"}));
    EXPECT_EQ(Query("SELECT count(*) AS n FROM corvane_log WHERE dst_port = 80 AND "
                    "dst_service = 'http'"),
              (std::vector<std::string>{"n", "2"}));
    EXPECT_EQ(
        Query("SELECT src_addr, src_port, src_service, dst_addr, dst_port, dst_service "
              "FROM corvane_log WHERE direction = 'Inbound' ORDER BY log_line"),
        (std::vector<std::string>{"src_addr,src_port,src_service,dst_addr,dst_port,dst_service",
                                  "203.0.113.7,51515,<NULL>,192.168.1.20,22,<NULL>",
                                  "2001:db8::7,162,snmp-trap,fe80::1,8080,<NULL>",
                                  "203.0.113.8#011,7,<NULL>,192.168.1.20,telnet,<NULL>"}));

    // The time as the line has it: month/day hour:minutes:seconds.
    std::vector<std::string> written = {"time"};
    for (const std::string& line : lines)
        written.push_back(line.substr(0, line.find('\t')));
    EXPECT_EQ(Query("SELECT printf('%d/%d %d:%s', strftime('%m', log_time), "
                    "strftime('%d', log_time), strftime('%H', log_time), "
                    "strftime('%M:%S', log_time)) AS time FROM corvane_log ORDER BY log_line"),
              written);
}

INSTANTIATE_TEST_SUITE_P(Places, LnavTest,
                         testing::Values(FormatPlace::kPrefixFolder, FormatPlace::kUserFolder),
                         [](const testing::TestParamInfo<FormatPlace>& place) {
                             return place.param == FormatPlace::kPrefixFolder ? "PrefixFolder"
                                                                              : "UserFolder";
                         });
