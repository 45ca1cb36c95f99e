// The manual pages render without a warning and name every option that --help names.

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>

#include "PackagingSupport.h"

namespace {

struct Page
{
    const char* name;
    const char* program;
};

const Page kPages[] = {
    {"corvane-log-viewer", VIEWER_PATH},
    {"corvane-trap-send", TRAP_SEND_PATH},
};

std::string PagePath(const Page& page)
{
    return std::string(MAN_DIR) + "/" + page.name + ".1";
}

// The long options a text names: "--port", "--max-rows".
std::set<std::string> LongOptions(const std::string& text)
{
    std::set<std::string> options;
    // The group leaves out the dashes, so "--max-rows" is stored as "max-rows". A letter must
    // follow the dashes, which skips a bare "--".
    const std::regex option("--([a-z][a-z-]*)");
    for (auto match = std::sregex_iterator(text.begin(), text.end(), option);
         match != std::sregex_iterator(); ++match)
        options.insert((*match)[1]);
    return options;
}

// Each TEST_P below runs once for each entry of kPages.
class ManPageTest : public testing::TestWithParam<Page>
{
};

} // namespace

TEST_P(ManPageTest, RendersWithoutWarnings)
{
    const std::string path = PagePath(GetParam());
    // An empty page would render without warnings and pass the checks that follow.
    ASSERT_FALSE(ReadFile(path).empty()) << path;
    // -z discards the rendered text and -ww turns on all warnings. Warnings do not change groff's
    // exit status, so the error output has to be empty as well.
    const Outcome rendered = RunCommand({"groff", "-man", "-ww", "-z", "-K", "utf8", path});
    EXPECT_EQ(rendered.status, 0) << rendered.errors;
    EXPECT_EQ(rendered.errors, "");

    // As man shows it, at a narrow terminal's width: the lines must still break cleanly.
    const Outcome shown =
        RunCommand({"groff", "-man", "-ww", "-Tutf8", "-P-cbou", "-rLL=60n", "-K", "utf8", path});
    EXPECT_EQ(shown.status, 0) << shown.errors;
    EXPECT_EQ(shown.errors, "");
    // The options after -P turn off escape sequences and overstriking, so the headings can be
    // found as plain text.
    EXPECT_NE(shown.output.find("NAME"), std::string::npos);
    EXPECT_NE(shown.output.find("EXIT STATUS"), std::string::npos);
    EXPECT_NE(shown.output.find("EXAMPLES"), std::string::npos);
}

TEST_P(ManPageTest, DescribesEveryOptionOfTheHelpText)
{
    const Outcome help = RunCommand({GetParam().program, "--help"});
    ASSERT_EQ(help.status, 0) << help.errors;
    const std::set<std::string> offered = LongOptions(help.output);
    // With no options found, the loop at the end would check nothing and pass.
    ASSERT_FALSE(offered.empty()) << help.output;

    // In roff a minus sign is written "\-".
    std::string page = ReadFile(PagePath(GetParam()));
    // The search resumes at the replaced character, so "\-\-port" becomes "-\-port" and then
    // "--port", the form LongOptions recognises.
    for (size_t at = page.find("\\-"); at != std::string::npos; at = page.find("\\-", at))
        page.replace(at, 2, "-");
    const std::set<std::string> described = LongOptions(page);
    // The check goes one way: the page may name options that the help text does not.
    for (const std::string& option : offered)
        EXPECT_EQ(described.count(option), 1u) << "--" << option << " is not in the page";
}

INSTANTIATE_TEST_SUITE_P(Pages, ManPageTest, testing::ValuesIn(kPages),
                         [](const testing::TestParamInfo<Page>& info) {
                             // Test names may not contain dashes, so "corvane-log-viewer" becomes
                             // "corvane_log_viewer".
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });
