#ifndef FONT_H
#define FONT_H

// A font as the program names it; the on-screen kits map it to the desktop's own fonts.
class BFont
{
public:
    enum Role
    {
        kPlain,
        kBold,
        kFixed
    };

    explicit constexpr BFont(Role role = kPlain) : fRole(role) {}

    constexpr Role FontRole() const { return fRole; }

private:
    Role fRole;
};

extern const BFont* be_plain_font;
extern const BFont* be_bold_font;

#endif // FONT_H
