/*
 * Turns the text of the rules file into rules and back. The constructor reads the file through
 * Parse(), SetRules() replaces the list after fitting names and values to a format of one line a
 * key, and Save() writes what Format() returns. Text of sections that Parse() rejects stays in
 * fDamaged, which SetRules() leaves alone, so editing the rules does not lose what the user wrote
 * by hand.
 */
#include "AlertRules.h"

#include <errno.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include <PlatformPaths.h>

#include "WholeFile.h"

namespace {

const char* kRulesFile = "/boot/home/config/settings/CorvaneLogRules";
const char* kHeader = "# Corvane Log Viewer rules: one section a rule, in the order of the Rules "
                      "menu.\n# Does: Notify, Colour or Nothing. Colour: ";

const char* ActionName(AlertRule::Action action)
{
    switch (action) {
    case AlertRule::kColour:
        return "Colour";
    case AlertRule::kNotify:
        return "Notify";
    default:
        return "Nothing";
    }
}

// The result is a view into the caller's text and lives no longer than it. A carriage return is
// cut at the end only, which lets files with CRLF line ends parse.
std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

struct Section
{
    std::string name;
    int line = 0;
    std::string text;
    AlertRule rule;
    bool hasFind = false;
    // Empty while the section is sound; the first problem found stays and later ones are dropped.
    std::string problem;
};

} // namespace

const std::vector<AlertRules::Colour>& AlertRules::Colours()
{
    static const std::vector<Colour> colours = {
        {"Red", {220, 50, 47, 255}},    {"Orange", {235, 130, 20, 255}},
        {"Yellow", {215, 180, 0, 255}}, {"Green", {40, 170, 70, 255}},
        {"Blue", {40, 110, 230, 255}},  {"Purple", {160, 70, 210, 255}},
    };
    return colours;
}

const rgb_color* AlertRules::ColourNamed(std::string_view name)
{
    for (const Colour& colour : Colours()) {
        if (name == colour.name)
            return &colour.color;
    }
    return nullptr;
}

std::vector<AlertRule> AlertRules::Shipped()
{
    return {{"New device", "new", AlertRule::kNotify, "", true},
            {"Port scan", "scan:10 in", AlertRule::kNotify, "", true}};
}

AlertRules::AlertRules(std::string path) : fPath(std::move(path))
{
    std::ifstream file(fPath);
    // Only a file that cannot be opened brings the shipped rules. One that opens but holds no
    // section gives an empty list, so a user who removed every rule does not get them back.
    if (!file) {
        fRules = Shipped();
        return;
    }
    std::stringstream text;
    text << file.rdbuf();
    std::vector<std::string> problems;
    fRules = Parse(text.str(), &fDamaged, &problems);
    for (const std::string& problem : problems)
        fprintf(stderr, "%s: %s: %s\n", program_invocation_short_name, fPath.c_str(),
                problem.c_str());
}

std::string AlertRules::DefaultPath()
{
    return BPrivate::MapPlatformPath(kRulesFile);
}

void AlertRules::SetRules(std::vector<AlertRule> rules)
{
    std::set<std::string> names;
    for (AlertRule& rule : rules) {
        std::string name = std::string(Trimmed(rule.name));
        for (char& c : name) {
            // Brackets and line breaks would end the section's header early when the file is read
            // again.
            if (c == '\n' || c == '\r' || c == '[' || c == ']')
                c = ' ';
        }
        if (name.empty())
            name = "Rule";
        const std::string base = name;
        // Three rules named "Scan" become "Scan", "Scan 2" and "Scan 3"; a number already taken by
        // an earlier rule is passed over.
        for (int number = 2; names.count(name) != 0; number++)
            name = base + " " + std::to_string(number);
        names.insert(name);
        rule.name = name;
        for (char& c : rule.find) {
            if (c == '\n' || c == '\r')
                c = ' ';
        }
        // Parse() rejects a colouring rule without a known colour, so such a rule takes the first
        // of the list, Red.
        if (rule.action == AlertRule::kColour && ColourNamed(rule.colour) == nullptr)
            rule.colour = Colours().front().name;
    }
    fRules = std::move(rules);
}

bool AlertRules::Save() const
{
    return ReplaceWholeFile(fPath, Format(fRules, fDamaged));
}

std::vector<AlertRule> AlertRules::Parse(std::string_view text, std::string* damaged,
                                         std::vector<std::string>* problems)
{
    std::vector<Section> sections;
    std::set<std::string> names;
    int number = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view raw = text.substr(at, end - at);
        at = end + 1;
        number++;
        const std::string_view line = Trimmed(raw);
        if (!line.empty() && line.front() == '[') {
            const size_t close = line.find(']');
            Section& section = sections.emplace_back();
            section.line = number;
            // In "[Port scan]" the closing bracket is at 10, so nine characters from 1 are the
            // name. Without a closing bracket the rest of the line is taken, so that the problem
            // report still has a name to show.
            section.name = std::string(Trimmed(
                line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1)));
            section.rule.name = section.name;
            if (close == std::string_view::npos || close + 1 != line.size())
                section.problem = "its name does not end with \"]\"";
            else if (section.name.empty())
                section.problem = "it has no name";
            else if (!names.insert(section.name).second)
                section.problem = "its name was given before";
        }
        if (sections.empty()) {
            // Comments and blank lines before the first rule.
            if (!line.empty() && line.front() != '#' && line.front() != ';' && problems != nullptr)
                problems->push_back("line " + std::to_string(number) +
                                    " is not in a rule's section and is passed over");
            continue;
        }
        Section& section = sections.back();
        // The raw line is kept, with its header, comments and spacing, so a rejected section can
        // be written back as it stood. Comments after a rule belong to that rule's section.
        section.text.append(raw);
        section.text += '\n';
        if (line.empty() || line.front() == '#' || line.front() == ';' || line.front() == '[')
            continue;
        // Only the first equals sign separates, so "Find=a=b" gives the value "a=b".
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            if (section.problem.empty())
                section.problem = "line " + std::to_string(number) + " is no key";
            continue;
        }
        const std::string_view key = Trimmed(line.substr(0, equals));
        const std::string_view value = Trimmed(line.substr(equals + 1));
        // A key that is none of the four raises no problem. When a key is repeated, the later
        // value holds.
        std::string problem;
        if (key == "Find") {
            section.rule.find = std::string(value);
            section.hasFind = true;
        } else if (key == "Does") {
            if (value == "Notify")
                section.rule.action = AlertRule::kNotify;
            else if (value == "Colour")
                section.rule.action = AlertRule::kColour;
            else if (value == "Nothing")
                section.rule.action = AlertRule::kNothing;
            else
                problem = "\"Does\" is not Notify, Colour or Nothing";
        } else if (key == "Colour") {
            section.rule.colour = std::string(value);
            // An empty colour passes here because rules that do not colour are saved with one.
            if (!value.empty() && ColourNamed(value) == nullptr)
                problem = "\"Colour\" is not one of the colours";
        } else if (key == "On") {
            if (value == "1" || value == "0")
                section.rule.on = value == "1";
            else
                problem = "\"On\" is not 1 or 0";
        }
        if (section.problem.empty())
            section.problem = problem;
    }

    std::vector<AlertRule> rules;
    // These checks wait until whole sections are read, since the keys may come in any order:
    // "Colour" may stand before or after "Does".
    for (Section& section : sections) {
        if (section.problem.empty() && !section.hasFind)
            section.problem = "it has no \"Find\"";
        if (section.problem.empty() && section.rule.action == AlertRule::kColour &&
            ColourNamed(section.rule.colour) == nullptr)
            section.problem = "it colours its rows without a \"Colour\"";
        if (section.problem.empty()) {
            rules.push_back(section.rule);
            continue;
        }
        if (damaged != nullptr)
            *damaged += section.text;
        if (problems != nullptr)
            problems->push_back("the rule \"" + section.name + "\" at line " +
                                std::to_string(section.line) + " is skipped: " + section.problem);
    }
    return rules;
}

std::string AlertRules::Format(const std::vector<AlertRule>& rules, const std::string& damaged)
{
    // The header's second line is left open for the colour names, so the list in the file follows
    // Colours(). Both lines start with "#", and Parse() passes over them.
    std::string text = kHeader;
    for (size_t index = 0; index < Colours().size(); index++)
        text += std::string(index > 0 ? ", " : "") + Colours()[index].name;
    text += ".\n";
    for (const AlertRule& rule : rules) {
        text += "\n[" + rule.name + "]\n";
        text += "Find=" + rule.find + "\n";
        text += std::string("Does=") + ActionName(rule.action) + "\n";
        text += "Colour=" + rule.colour + "\n";
        text += std::string("On=") + (rule.on ? "1" : "0") + "\n";
    }
    // The blank line keeps the damaged text apart from the last rule; its own header line starts a
    // new section on the next read.
    if (!damaged.empty())
        text += "\n" + damaged;
    return text;
}
