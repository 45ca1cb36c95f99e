/*
 * The shared fonts are compile-time constants, usable even during static initialization.
 */
#include "Font.h"

namespace {
constexpr BFont kPlainFont(BFont::kPlain);
constexpr BFont kBoldFont(BFont::kBold);
} // namespace

const BFont* be_plain_font = &kPlainFont;
const BFont* be_bold_font = &kBoldFont;
