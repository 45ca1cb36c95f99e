#ifndef LABEL_TABLE_H
#define LABEL_TABLE_H

#include <array>
#include <string>
#include <string_view>

#include <SupportDefs.h>
#include <TextTable.h>

namespace BPrivate {

// The short texts that many rows of a list repeat ("Inbound", " (http)"), each kept once; a row
// holds a label's index instead of its bytes. The same for the few shapes of rows (how many
// cells, of which kinds) that a list's rows share. Labels and shapes are only ever added: an
// index, once given, names the same bytes for as long as the table lives.
class LabelTable
{
public:
    static constexpr int32 kMaxLabels = 255;
    static constexpr size_t kMaxLength = 24;

    // The list's thread only: the index of the text, added when it is new; -1 when the text is
    // empty, longer than kMaxLength or the table is full.
    int32 Index(std::string_view text);
    // Any thread, for an index that a row published to it holds.
    std::string_view Label(int32 index) const { return fLabels[index]; }

    static constexpr int32 kMaxShapes = 64;
    static constexpr size_t kMaxShapeSize = 16;
    // The list's thread only: the index of the shape's `size` bytes, added when they are new;
    // -1 when they are longer than kMaxShapeSize or the shapes are full.
    int32 ShapeIndex(const uint8* shape, size_t size);
    // Any thread, for an index that a row published to it holds.
    const uint8* Shape(int32 index) const { return fShapes[index].data(); }

private:
    std::array<std::string, kMaxLabels> fLabels;
    // Written by the list's thread only, like the lookup.
    int32 fCount = 0;
    TextTable<int32> fIndexes;
    std::array<std::array<uint8, kMaxShapeSize>, kMaxShapes> fShapes{};
    int32 fShapeCount = 0;
    TextTable<int32> fShapeIndexes;
};

} // namespace BPrivate

#endif // LABEL_TABLE_H
