/*
 * Stores a byte text either inside the object's 16 bytes or in one malloc block, and the last byte
 * of fStorage tells which. Replacing a text goes through _Assign and growing it through _Reserve;
 * _SetLength then records the new length and writes the closing NUL. The other methods reach the
 * bytes through _Data, so they work alike on both forms. A pointer from String() can become stale
 * as soon as the text changes.
 */
#include "String.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

// Header of a heap text. The bytes follow it directly in the same allocation, with room for
// capacity bytes and a NUL.
struct BString::Block
{
    int32 length;
    int32 capacity;

    char* Data() { return reinterpret_cast<char*>(this + 1); }
};

namespace {

int32 Clamp(int32 value, int32 low, int32 high)
{
    return value < low ? low : (value > high ? high : value);
}

// Looks no further than the first NUL, so a text shorter than maxLength need not have maxLength
// readable bytes.
int32 BoundedLength(const char* text, int32 maxLength)
{
    if (text == nullptr || maxLength <= 0)
        return 0;
    const void* end = std::memchr(text, '\0', static_cast<size_t>(maxLength));
    return end != nullptr ? static_cast<int32>(static_cast<const char*>(end) - text) : maxLength;
}

// End of the range [from, from + length) clipped to a text of `textLength` bytes.
int32 RangeEnd(int32 from, int32 length, int32 textLength)
{
    // The 64-bit sum cannot overflow: from 10 with length INT32_MAX in a text of 12 bytes gives
    // 12. A negative start uses up part of the length: from -3 with length 5 ends at 2.
    int64 end = static_cast<int64>(from) + length;
    return static_cast<int32>(end < 0 ? 0 : (end > textLength ? textLength : end));
}

int32 TextLength(const char* text)
{
    return text != nullptr ? static_cast<int32>(std::strlen(text)) : 0;
}

} // namespace

BString::BString()
{
    fStorage[0] = '\0';
    fStorage[15] = 0;
}

// The delegated constructor sets up an empty inline text first, because _Assign reads the last
// byte of fStorage to see whether there is a block to free.
BString::BString(const char* text) : BString()
{
    _Assign(text, TextLength(text));
}

BString::BString(const char* text, int32 maxLength) : BString()
{
    _Assign(text, BoundedLength(text, maxLength));
}

BString::BString(const BString& other) : BString()
{
    _Assign(other.String(), other.Length());
}

// Copying the 16 bytes takes over a heap block as well as an inline text. The other string must
// then be reset to empty, or both destructors would free the same block.
BString::BString(BString&& other) noexcept
{
    std::memcpy(fStorage, other.fStorage, sizeof(fStorage));
    other.fStorage[0] = '\0';
    other.fStorage[15] = 0;
}

BString::~BString()
{
    _Free();
}

BString& BString::operator=(const char* text)
{
    return SetTo(text);
}

BString& BString::operator=(const BString& other)
{
    return SetTo(other);
}

BString& BString::operator=(BString&& other) noexcept
{
    // Moving a string onto itself would otherwise free its block and then lose the text.
    if (this != &other) {
        _Free();
        std::memcpy(fStorage, other.fStorage, sizeof(fStorage));
        other.fStorage[0] = '\0';
        other.fStorage[15] = 0;
    }
    return *this;
}

const char* BString::String() const
{
    return _Data();
}

int32 BString::Length() const
{
    return _IsHeap() ? _Block()->length : static_cast<int32>(fStorage[15]);
}

int32 BString::CountChars() const
{
    const char* data = _Data();
    int32 length = Length();
    int32 count = 0;
    for (int32 i = 0; i < length; i++) {
        // UTF-8 continuation bytes have the form 10xxxxxx; "é" is C3 A9 and counts once, for the
        // C3.
        if ((static_cast<uint8>(data[i]) & 0xc0) != 0x80)
            count++;
    }
    return count;
}

BString& BString::SetTo(const char* text)
{
    _Assign(text, TextLength(text));
    return *this;
}

BString& BString::SetTo(const char* text, int32 maxLength)
{
    _Assign(text, BoundedLength(text, maxLength));
    return *this;
}

BString& BString::SetTo(const BString& other)
{
    if (this != &other)
        _Assign(other.String(), other.Length());
    return *this;
}

BString& BString::operator+=(const char* text)
{
    return Append(text);
}

BString& BString::operator+=(const BString& other)
{
    return Append(other);
}

BString& BString::operator+=(char byte)
{
    return Append(byte);
}

BString& BString::Append(const char* text)
{
    return Append(text, TextLength(text));
}

BString& BString::Append(const BString& other)
{
    return Append(other.String(), other.Length());
}

BString& BString::Append(char byte)
{
    return Append(&byte, 1);
}

BString& BString::Append(const char* text, int32 length)
{
    if (text == nullptr || length <= 0)
        return *this;
    int32 oldLength = Length();
    // The text may lie inside this string's own storage, which growing can move.
    const char* data = _Data();
    // The copy has storage of its own, so the nested call does not come back to this branch. The +
    // 1 covers a pointer to the closing NUL.
    if (text >= data && text < data + oldLength + 1) {
        BString copy;
        copy._Assign(text, length);
        return Append(copy.String(), copy.Length());
    }
    // Growing at least to twice the room, a text built piece by piece (a log line of twelve
    // pieces) moves a few times rather than once per piece.
    const int32 needed = oldLength + length;
    if (needed > _Capacity()) {
        // Adding 5 bytes to 10 needs 15, more than the 14 inline, so a block for 28 is made. Above
        // half of INT32_MAX doubling would overflow, and just the needed size is taken.
        const int32 doubled = _Capacity() > INT32_MAX / 2 ? needed : 2 * _Capacity();
        _Reserve(std::max(needed, doubled), oldLength);
    }
    std::memcpy(_Data() + oldLength, text, static_cast<size_t>(length));
    _SetLength(needed);
    return *this;
}

BString& BString::Truncate(int32 length)
{
    if (length < 0)
        length = 0;
    if (length < Length())
        _SetLength(length);
    return *this;
}

BString& BString::Remove(int32 from, int32 length)
{
    int32 oldLength = Length();
    if (length <= 0 || from >= oldLength)
        return *this;
    int32 start = Clamp(from, 0, oldLength);
    // The end is computed from the unclipped start: Remove(-2, 5) on "abcdef" removes bytes 0 to 2
    // and leaves "def".
    int32 end = RangeEnd(from, length, oldLength);
    char* data = _Data();
    std::memmove(data + start, data + end, static_cast<size_t>(oldLength - end));
    _SetLength(oldLength - (end - start));
    return *this;
}

BString& BString::MoveInto(BString& into, int32 from, int32 length)
{
    int32 oldLength = Length();
    int32 start = Clamp(from, 0, oldLength);
    int32 end = length > 0 ? RangeEnd(from, length, oldLength) : start;
    if (end < start)
        end = start;
    // When a text is moved into itself, the chosen range becomes the whole text and the rest is
    // dropped.
    if (&into == this) {
        _Assign(String() + start, end - start);
        return *this;
    }
    // Copied before Remove, which slides the later bytes over the range.
    into._Assign(String() + start, end - start);
    Remove(start, end - start);
    return *this;
}

int32 BString::FindFirst(const char* text, int32 from) const
{
    if (text == nullptr)
        return -1;
    int32 length = Length();
    if (from < 0)
        from = 0;
    // A start equal to the length is allowed here: an empty text is found there, while a longer
    // one is not.
    if (from > length)
        return -1;
    size_t textLength = std::strlen(text);
    const void* found =
        memmem(_Data() + from, static_cast<size_t>(length - from), text, textLength);
    return found != nullptr ? static_cast<int32>(static_cast<const char*>(found) - _Data()) : -1;
}

int32 BString::FindFirst(const BString& text, int32 from) const
{
    int32 length = Length();
    if (from < 0)
        from = 0;
    if (from > length)
        return -1;
    // Searches with the stored length, so NUL bytes in the text take part in the match, unlike in
    // the overload for a C string.
    const void* found = memmem(_Data() + from, static_cast<size_t>(length - from), text.String(),
                               static_cast<size_t>(text.Length()));
    return found != nullptr ? static_cast<int32>(static_cast<const char*>(found) - _Data()) : -1;
}

int32 BString::FindFirst(char byte, int32 from) const
{
    int32 length = Length();
    if (from < 0)
        from = 0;
    if (from >= length)
        return -1;
    const void* found = std::memchr(_Data() + from, byte, static_cast<size_t>(length - from));
    return found != nullptr ? static_cast<int32>(static_cast<const char*>(found) - _Data()) : -1;
}

char* BString::LockBuffer(int32 maxLength)
{
    int32 length = Length();
    _Reserve(maxLength > length ? maxLength : length, length);
    return _Data();
}

BString& BString::UnlockBuffer(int32 length)
{
    int32 capacity = _Capacity();
    // The limit is the real capacity, which can exceed the size asked for: after LockBuffer(5) on
    // a short inline text it is 14.
    if (length < 0)
        length = BoundedLength(_Data(), capacity);
    _SetLength(length > capacity ? capacity : length);
    return *this;
}

bool BString::operator==(const BString& other) const
{
    int32 length = Length();
    return length == other.Length() &&
           std::memcmp(_Data(), other._Data(), static_cast<size_t>(length)) == 0;
}

bool BString::operator==(const char* text) const
{
    int32 length = Length();
    // A null pointer counts as the empty text. Comparing lengths first keeps memcmp within both
    // texts.
    return length == TextLength(text) &&
           std::memcmp(_Data(), text != nullptr ? text : "", static_cast<size_t>(length)) == 0;
}

bool operator==(const char* text, const BString& string)
{
    return string == text;
}

bool operator!=(const char* text, const BString& string)
{
    return string != text;
}

BString::Block* BString::_Block() const
{
    // The pointer is copied out of the char array because the array holds its bytes, not a Block*
    // object.
    Block* block;
    std::memcpy(&block, fStorage, sizeof(block));
    return block;
}

char* BString::_Data()
{
    return _IsHeap() ? _Block()->Data() : fStorage;
}

const char* BString::_Data() const
{
    return _IsHeap() ? _Block()->Data() : fStorage;
}

int32 BString::_Capacity() const
{
    return _IsHeap() ? _Block()->capacity : kInlineCapacity;
}

// Never shrinks. The new block is filled before the old storage is freed, since the kept bytes
// come from there; when malloc fails, the exception leaves the text as it was.
void BString::_Reserve(int32 capacity, int32 keep)
{
    if (capacity <= _Capacity())
        return;
    Block* block =
        static_cast<Block*>(std::malloc(sizeof(Block) + static_cast<size_t>(capacity) + 1));
    if (block == nullptr)
        throw std::bad_alloc();
    block->length = keep;
    block->capacity = capacity;
    std::memcpy(block->Data(), _Data(), static_cast<size_t>(keep));
    block->Data()[keep] = '\0';
    _Free();
    std::memcpy(fStorage, &block, sizeof(block));
    // An inline length is at most 14, so it can never be mistaken for this tag.
    fStorage[15] = static_cast<char>(kHeapTag);
}

// The length must not exceed the capacity. With 14 inline bytes the NUL lands at index 14, just
// before the length byte.
void BString::_SetLength(int32 length)
{
    if (_IsHeap())
        _Block()->length = length;
    else
        fStorage[15] = static_cast<char>(length);
    _Data()[length] = '\0';
}

void BString::_Assign(const char* text, int32 length)
{
    if (text == nullptr || length < 0)
        length = 0;
    const char* data = _Data();
    // Must come before the branch that frees the block, because the source bytes lie in it.
    if (length > 0 && text >= data && text < data + Length() + 1) {
        // A part of this very text: slide it to the front.
        std::memmove(_Data(), text, static_cast<size_t>(length));
        _SetLength(length);
        return;
    }
    // With a block for 100 bytes, a 20-byte text is written in place, while a 5-byte text frees
    // the block and goes inline, where _Reserve has nothing to do.
    if (length <= kInlineCapacity || length > _Capacity()) {
        // Fits inline, or needs a bigger block: start afresh, so that a short text never
        // keeps a large block alive.
        _Free();
        fStorage[15] = 0;
        _Reserve(length, 0);
    }
    if (length > 0)
        std::memcpy(_Data(), text, static_cast<size_t>(length));
    _SetLength(length);
}

void BString::_Free()
{
    if (_IsHeap()) {
        std::free(_Block());
        fStorage[0] = '\0';
        fStorage[15] = 0;
    }
}
