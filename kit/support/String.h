#ifndef STRING_H
#define STRING_H

#include <SupportDefs.h>

// A text of bytes, usually UTF-8, that may hold NUL bytes. Offsets and lengths count bytes.
// Short texts live inside the object; longer ones in one heap block.
class BString
{
public:
    BString();
    BString(const char* text);
    BString(const char* text, int32 maxLength);
    BString(const BString& other);
    BString(BString&& other) noexcept;
    ~BString();

    BString& operator=(const char* text);
    BString& operator=(const BString& other);
    BString& operator=(BString&& other) noexcept;

    // Never null: "" when the text is empty. Ends with a NUL byte after Length() bytes.
    const char* String() const;
    int32 Length() const;
    // Characters of UTF-8 text: the bytes that do not continue a multi-byte character.
    int32 CountChars() const;

    BString& SetTo(const char* text);
    BString& SetTo(const char* text, int32 maxLength);
    BString& SetTo(const BString& other);

    BString& operator+=(const char* text);
    BString& operator+=(const BString& other);
    BString& operator+=(char byte);
    BString& Append(const char* text);
    BString& Append(const char* text, int32 length);
    BString& Append(const BString& other);
    BString& Append(char byte);

    // Keeps the first `length` bytes.
    BString& Truncate(int32 length);
    // Removes up to `length` bytes from `from` on; a range outside the text is clipped.
    BString& Remove(int32 from, int32 length);
    // Moves up to `length` bytes from `from` on out of this text into `into`, whose content
    // they replace. The range is clipped to the text; a negative length moves nothing and
    // leaves `into` empty.
    BString& MoveInto(BString& into, int32 from, int32 length);

    // Offset of the first occurrence at or after `from`, or -1.
    int32 FindFirst(const char* text, int32 from = 0) const;
    int32 FindFirst(const BString& text, int32 from = 0) const;
    int32 FindFirst(char byte, int32 from = 0) const;

    // Opens the text for writing: at least maxLength + 1 writable bytes, the text as it was
    // at the start. Until UnlockBuffer nothing else may be called.
    char* LockBuffer(int32 maxLength);
    // Closes the buffer: the text is then exactly `length` bytes of it, NUL bytes included
    // (clipped to the size opened); -1 takes the bytes up to the first NUL.
    BString& UnlockBuffer(int32 length = -1);

    bool operator==(const BString& other) const;
    bool operator!=(const BString& other) const { return !(*this == other); }
    bool operator==(const char* text) const;
    bool operator!=(const char* text) const { return !(*this == text); }

private:
    struct Block;

    static constexpr int32 kInlineCapacity = 14;
    static constexpr uint8 kHeapTag = 0xff;

    bool _IsHeap() const { return static_cast<uint8>(fStorage[15]) == kHeapTag; }
    Block* _Block() const;
    char* _Data();
    const char* _Data() const;
    int32 _Capacity() const;
    // Makes room for `capacity` bytes plus a NUL; keeps the first `keep` bytes.
    void _Reserve(int32 capacity, int32 keep);
    void _SetLength(int32 length);
    void _Assign(const char* text, int32 length);
    void _Free();

    // Inline: the bytes, a NUL, and the length in the last byte. On the heap: a Block
    // pointer in the first bytes and kHeapTag in the last.
    alignas(Block*) char fStorage[16];
};

bool operator==(const char* text, const BString& string);
bool operator!=(const char* text, const BString& string);

#endif // STRING_H
