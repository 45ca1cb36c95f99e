#ifndef ALERT_RULES_H
#define ALERT_RULES_H

#include <string>
#include <string_view>
#include <vector>

#include <GraphicsDefs.h>

// A saved find with what it does: its rows drawn on a tint, a notice to the desktop for each
// burst of its entries, or nothing (a find kept in the Rules menu).
struct AlertRule
{
    enum Action
    {
        kNothing,
        kColour,
        kNotify,
    };

    std::string name;
    // In the find bar's language; empty matches no entry.
    std::string find;
    Action action = kNothing;
    // One of AlertRules::Colours(); used with kColour.
    std::string colour;
    bool on = true;

    bool operator==(const AlertRule& other) const = default;
};

// The rules, in the order of the Rules menu, kept in a file of their own beside the settings
// (CorvaneLogRules): one section a rule, named after it, with the keys "Find", "Does" ("Notify",
// "Colour" or "Nothing"), "Colour" and "On" (1 or 0). Without the file the shipped rules hold.
// A damaged section (no "Find", an unknown "Does", "Colour" or "On", a name given twice, a line
// that is no key) is skipped with one line on standard error; the others are kept, and so is the
// damaged text, written back after them when the rules are saved.
class AlertRules
{
public:
    struct Colour
    {
        const char* name;
        rgb_color color;
    };

    // The colours a rule may take: each reads as a quiet tint on a light ground and on a dark one.
    static const std::vector<Colour>& Colours();
    static const rgb_color* ColourNamed(std::string_view name);
    // "New device" (new) and "Port scan" (scan:10 in), both notifying.
    static std::vector<AlertRule> Shipped();

    explicit AlertRules(std::string path);
    static std::string DefaultPath();

    const std::vector<AlertRule>& Rules() const { return fRules; }
    // Names that are empty or given before are made unique ("Rule 2").
    void SetRules(std::vector<AlertRule> rules);
    // False when the file could not be written; the old one stays.
    bool Save() const;

    // What Load makes of a file's text; the damaged sections' text goes to `damaged`, and one
    // line for each to `problems`.
    static std::vector<AlertRule> Parse(std::string_view text, std::string* damaged,
                                        std::vector<std::string>* problems);
    // The text of the file for `rules`, the damaged text after them.
    static std::string Format(const std::vector<AlertRule>& rules, const std::string& damaged);

private:
    std::string fPath;
    std::vector<AlertRule> fRules;
    std::string fDamaged;
};

#endif // ALERT_RULES_H
