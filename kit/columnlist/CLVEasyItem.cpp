/*
 * Packs a row's cell texts one after another into a single heap block behind a small header of
 * flag bits, and finds them again by walking from NUL to NUL. SetColumnContent either appends at
 * the end of the block or, for a cell that exists, builds a new block around the changed text.
 * Reading a cell therefore costs a walk over those before it. _Header is a view of the block's
 * start, so a pointer from it goes stale when the block moves.
 */
#include "CLVEasyItem.h"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

// Bit n of each mask belongs to column n, so 16 bits match kMaxColumns and a larger limit would
// need wider masks.
struct CLVEasyItem::Header
{
    uint16 fTruncate;
    uint16 fRight;
};

namespace {

// The first block takes the six texts of a usual log row at once.
constexpr size_t kFirstBlock = 76;

} // namespace

CLVEasyItem::CLVEasyItem(uint32 level, bool superItem, bool expanded, float minHeight)
    : CLVListItem(level, superItem, expanded, minHeight), fColumnCount(0), fTexts(nullptr)
{
}

CLVEasyItem::~CLVEasyItem()
{
    std::free(fTexts);
}

void CLVEasyItem::SetColumnContent(int columnIndex, const char* text, bool truncate,
                                   bool rightJustify)
{
    if (columnIndex < 0 || columnIndex >= kMaxColumns)
        return;
    if (text == nullptr)
        text = "";
    const size_t length = std::strlen(text);
    Header* header = _Header();
    size_t used = 0;
    // The used length is not stored; it is the sum of the texts up to fColumnCount, whatever older
    // bytes lie behind them.
    for (int i = 0; i < fColumnCount; i++)
        used += std::strlen(fTexts + sizeof(Header) + used) + 1;
    // Counts the bytes the allocator really gave, which can exceed the size asked for, so an
    // append may fit without a realloc.
    const size_t room = fTexts != nullptr ? malloc_usable_size(fTexts) - sizeof(Header) : 0;

    if (columnIndex >= fColumnCount) {
        // Past the last cell: the cells between stay empty, the text goes to the end.
        const size_t gap = static_cast<size_t>(columnIndex - fColumnCount);
        // Setting column 3 to "ab" in a row that holds just "x" gives used 2, gap 2 and needed 7:
        // x and its NUL, two NULs for columns 1 and 2, then ab and its NUL.
        const size_t needed = used + gap + length + 1;
        if (needed > room) {
            // The text may be one of the row's own, which the block may move away from.
            const bool own =
                fTexts != nullptr && text >= fTexts && text < fTexts + sizeof(Header) + room;
            const size_t offset = own ? static_cast<size_t>(text - fTexts) : 0;
            const size_t size =
                std::max({sizeof(Header) + needed, 2 * (sizeof(Header) + room), kFirstBlock});
            char* texts = static_cast<char*>(std::realloc(fTexts, size));
            if (texts == nullptr)
                throw std::bad_alloc();
            // realloc leaves new memory unset, and the flag bits are read and merged below.
            if (fTexts == nullptr)
                std::memset(texts, 0, sizeof(Header));
            fTexts = texts;
            if (own)
                text = fTexts + offset;
            header = _Header();
        }
        char* out = fTexts + sizeof(Header) + used;
        std::memset(out, 0, gap);
        std::memcpy(out + gap, text, length + 1);
        fColumnCount = static_cast<uint8>(columnIndex + 1);
    } else {
        // A cell already there: the texts are laid out again in a block of their own, since
        // `text` may be one of them.
        const char* oldTexts[kMaxColumns];
        size_t lengths[kMaxColumns];
        size_t needed = 0;
        const char* cursor = fTexts + sizeof(Header);
        for (int i = 0; i < fColumnCount; i++) {
            oldTexts[i] = cursor;
            cursor += std::strlen(cursor) + 1;
            lengths[i] = i == columnIndex ? length : std::strlen(oldTexts[i]);
            needed += lengths[i] + 1;
        }
        char* texts = static_cast<char*>(std::malloc(sizeof(Header) + needed));
        if (texts == nullptr)
            throw std::bad_alloc();
        std::memcpy(texts, fTexts, sizeof(Header));
        char* out = texts + sizeof(Header);
        for (int i = 0; i < fColumnCount; i++) {
            std::memcpy(out, i == columnIndex ? text : oldTexts[i], lengths[i]);
            out[lengths[i]] = '\0';
            out += lengths[i] + 1;
        }
        std::free(fTexts);
        fTexts = texts;
        header = _Header();
    }

    // The arguments replace the cell's earlier flags: for column 3 the bit is 8, set or cleared
    // while the other columns' bits stay.
    const uint16 bit = static_cast<uint16>(1u << columnIndex);
    header->fTruncate =
        static_cast<uint16>(truncate ? header->fTruncate | bit : header->fTruncate & ~bit);
    header->fRight =
        static_cast<uint16>(rightJustify ? header->fRight | bit : header->fRight & ~bit);
}

const char* CLVEasyItem::GetColumnContentText(int columnIndex) const
{
    if (columnIndex < 0 || columnIndex >= fColumnCount)
        return nullptr;
    const char* text = fTexts + sizeof(Header);
    for (int i = 0; i < columnIndex; i++)
        text += std::strlen(text) + 1;
    return text[0] != '\0' ? text : nullptr;
}

bool CLVEasyItem::ColumnTruncates(int columnIndex) const
{
    if (columnIndex < 0 || columnIndex >= fColumnCount)
        return false;
    return (_Header()->fTruncate & (1u << columnIndex)) != 0;
}

bool CLVEasyItem::ColumnRightJustified(int columnIndex) const
{
    if (columnIndex < 0 || columnIndex >= fColumnCount)
        return false;
    return (_Header()->fRight & (1u << columnIndex)) != 0;
}

void CLVEasyItem::_ClearColumns()
{
    // The block is kept, so refilling the row can reuse its memory. The masks must go to zero,
    // because an append that skips columns does not touch their bits.
    fColumnCount = 0;
    Header* header = _Header();
    if (header != nullptr) {
        header->fTruncate = 0;
        header->fRight = 0;
    }
}

CLVEasyItem::Header* CLVEasyItem::_Header() const
{
    return reinterpret_cast<Header*>(fTexts);
}
