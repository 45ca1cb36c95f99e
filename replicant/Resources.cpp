// The application's resources, built into the executable: its signature, type, version, launch
// flags and its two icons. The icons are drawn here as text, one character per pixel.
#include <array>
#include <cstddef>

#include <ColorMap.h>
#include <ResourceRecord.h>
#include <Resources.h>

namespace {

// Turns the text art into colour-map bytes while compiling. IconFromArt looks each character up in
// kPalette, and the finished arrays go into resource records beside the signature, type, version
// and flags. Everything here is constexpr, so a mistake in the art is a build error and no icon is
// converted at run time.
struct PaletteEntry
{
    char symbol;
    // A position in the 8-bit system colour map, not a colour value.
    uint8 index;
};

// Case matters: 'g' is a grey and 'G' the green. Keep symbols unique, because the lookup doesn't
// stop at a match and a later duplicate would win.
constexpr PaletteEntry kPalette[] = {
    {'.', B_TRANSPARENT_MAGIC_CMAP8},
    {'k', BPrivate::IndexForColor(0, 0, 0)},
    {'w', BPrivate::IndexForColor(255, 255, 255)},
    {'g', BPrivate::IndexForColor(153, 153, 153)},
    {'s', BPrivate::IndexForColor(102, 102, 102)},
    {'b', BPrivate::IndexForColor(0, 0, 153)},
    {'G', BPrivate::IndexForColor(0, 204, 0)},
    {'r', BPrivate::IndexForColor(204, 0, 0)},
};

// Side is deduced from the number of rows, which forces a square icon: 16 strings give 256 bytes,
// 32 give 1024.
template <size_t Side>
constexpr std::array<uint8, Side * Side> IconFromArt(const char* const (&art)[Side])
{
    std::array<uint8, Side * Side> icon{};
    for (size_t row = 0; row < Side; row++) {
        for (size_t column = 0; column < Side; column++) {
            // In a short row this reads the terminating zero, which matches no palette entry, so
            // the throw comes before any read past the string.
            const char symbol = art[row][column];
            bool known = false;
            for (const PaletteEntry& entry : kPalette) {
                if (entry.symbol == symbol) {
                    // Pixels are stored row by row from the top: row 5, column 10 of the mini icon
                    // lands at 5 * 16 + 10 = 90.
                    icon[row * Side + column] = entry.index;
                    known = true;
                }
            }
            // Not a constant expression: an unknown symbol or a short row stops the build.
            if (!known)
                throw "icon art: unknown symbol";
        }
        // By now the row is known to hold at least Side symbols, so this index is at worst its
        // terminator.
        if (art[row][Side] != '\0')
            throw "icon art: row too long";
    }
    return icon;
}

// Two arrows, out and in: the traffic of the router's log. Rows 5 to 11 only, so the tray's
// tint shows around it.
constexpr const char* kMiniIconArt[16] = {
    "................", "................", "................", "................",
    "................", "..........kkkk..", "kkkkkkkkkkkkkkkk", "kkkkkkkkkkkkkkkk",
    "..bbbb....kkkk..", "bbbbbbbbbbbbbbb.", "bbbbbbbbbbbbbbb.", "..bbbb..........",
    "................", "................", "................", "................",
};

// A log sheet with the outbound (green) and inbound (red) arrows across it.
constexpr const char* kLargeIconArt[32] = {
    "................................", "................................",
    "....kkkkkkkkkkkkkkkkkk..........", "....kwwwwwwwwwwwwwwwwkk.........",
    "....kwwwwwwwwwwwwwwwwkwk........", "....kwwggggggggggwwwwkwwk.......",
    "....kwwwwwwwwwwwwwwwwkkkkk......", "....kwwggggggggggggwwwwwwks.....",
    "....kwwwwwwwwwwwwwwwwwwwwks.....", "....kwwggggggggwwwwwwwwwwks.....",
    "....kwwwwwwwwwwwwwwwwwwwwks.....", "....kwwgggggggggggggwwwwwks.....",
    "....kwwwwwwwwwwwwwwwwwwwwks.....", "....kwwwwwwwwwwwwwwwkkwwwks.....",
    "....kwwwwwwwwwwwwwwwkGkwwks.....", "..kkkkkkkkkkkkkkkkkkkGGkwks.....",
    "..kGGGGGGGGGGGGGGGGGGGGGkks.....", "..kGGGGGGGGGGGGGGGGGGGGGGks.....",
    "..kGGGGGGGGGGGGGGGGGGGGGkks.....", "..kkkkkkkkkkkkkkkkkkkGGkwks.....",
    "....kwwwwwwwwwwwwwwwkGkwwks.....", "....kwwwkwwwwwwwwwwwkkwwwks.....",
    "....kwwkrkkkkkkkkkkkkkkkkkkks...", "....kwkrrrrrrrrrrrrrrrrrrrrrks..",
    "....kkrrrrrrrrrrrrrrrrrrrrrrks..", "....kwkrrrrrrrrrrrrrrrrrrrrrks..",
    "....kwwkrkkkkkkkkkkkkkkkkkkkks..", "....kwwwkwwwwwwwwwwwwwwwwkss....",
    "....kwwwwwwwwwwwwwwwwwwwwks.....", "....kkkkkkkkkkkkkkkkkkkkkks.....",
    ".....sssssssssssssssssssss......", "................................",
};

constexpr version_info kVersion = {2, 0, 0, B_BETA_VERSION, 0, "", ""};

// Must stay equal to GLOBAL_APP_SIG in DeskbarView.cpp, by which the roster is asked for the
// program.
CORVANE_RESOURCE constexpr auto kSignature = BPrivate::MakeStringResource(
    B_MIME_STRING_TYPE, "BEOS:APP_SIG", "application/x-vnd.Mossgrave-CorvaneLogViewer2PR2.5");
CORVANE_RESOURCE constexpr auto kType = BPrivate::MakeStringResource(
    B_MIME_STRING_TYPE, "BEOS:TYPE", "application/x-vnd.Be-elfexecutable");
CORVANE_RESOURCE constexpr auto kVersionResource =
    BPrivate::MakeResource(B_VERSION_INFO_TYPE, "BEOS:APP_VERSION", kVersion);
// The explicit uint32 fixes the record's data at four bytes.
CORVANE_RESOURCE constexpr auto kFlags =
    BPrivate::MakeResource(B_APP_FLAGS_TYPE, "BEOS:APP_FLAGS", uint32{B_SINGLE_LAUNCH});
CORVANE_RESOURCE constexpr auto kLargeIcon =
    BPrivate::MakeResource(B_LARGE_ICON_TYPE, "BEOS:L:STD_ICON", IconFromArt(kLargeIconArt));
// Same size and colour format as the 16 by 16 B_CMAP8 bitmap that get_resource_bitmap has filled.
CORVANE_RESOURCE constexpr auto kMiniIcon =
    BPrivate::MakeResource(B_MINI_ICON_TYPE, "BEOS:M:STD_ICON", IconFromArt(kMiniIconArt));

} // namespace
