/*
 * Packs a message's named, typed values into one run of bytes and finds them again by scanning it.
 * The typed Add methods end in _AddValue, which checks name and type and appends a record; the
 * Find methods and HasField go through _FindValue, which walks the records with _NextRecord, as
 * CountNames and GetInfo do. No index is kept, so a lookup takes longer the more records precede
 * its match. Apart from its fields a message may hold a sender's reply slot, given up by SendReply
 * or _ReleaseReplySlot, whichever comes first.
 */
#include "Message.h"

#include <cstdlib>
#include <cstring>

#include <Entry.h>
#include <String.h>

#include "FastExchange.h"
#include "LooperPort.h"

// A view of one stored record: name and value point into fData, so it goes stale once the buffer
// is replaced or overwritten.
struct BMessage::Record
{
    type_code type;
    const char* name;
    uint32 nameLength;
    const char* value;
    uint32 size;
};

namespace {

struct RecordHeader
{
    type_code type;
    uint32 nameLength;
    uint32 size;
};

// A name longer than this is refused; no field of the kit comes near it.
constexpr uint32 kLongestName = 255;

} // namespace

BMessage::BMessage() : BMessage(0) {}

BMessage::BMessage(uint32 what)
    : what(what), fData(fInline), fSize(0), fCapacity(kInlineBytes), fDelivered(false),
      fQueueNext(nullptr)
{
}

// Delegating first gives _CopyFieldsFrom a valid inline buffer to fill. The reply slot is not
// copied, so a copy cannot answer the original's sender.
BMessage::BMessage(const BMessage& other) : BMessage(other.what)
{
    _CopyFieldsFrom(other);
}

BMessage& BMessage::operator=(const BMessage& other)
{
    // Only the code and the fields are replaced; this message keeps its own reply slot, delivery
    // flag and queue link.
    if (this != &other) {
        what = other.what;
        _CopyFieldsFrom(other);
    }
    return *this;
}

BMessage::~BMessage()
{
    // A message that a sender still waits on and that nobody answered: tell the sender.
    _ReleaseReplySlot();
    if (fData != fInline)
        std::free(fData);
}

void* BMessage::operator new(size_t size)
{
    return BPrivate::KeptBlocks<sizeof(BMessage)>::Take(size);
}

void BMessage::operator delete(void* block, size_t size)
{
    BPrivate::KeptBlocks<sizeof(BMessage)>::Give(block, size);
}

bool BMessage::_NextRecord(uint32* offset, Record* record) const
{
    if (*offset + sizeof(RecordHeader) > fSize)
        return false;
    RecordHeader header;
    // Records are packed without padding, so a header can start at an odd address; copying it out
    // avoids a misaligned read.
    std::memcpy(&header, fData + *offset, sizeof(header));
    record->type = header.type;
    record->name = fData + *offset + sizeof(header);
    record->nameLength = header.nameLength;
    record->value = record->name + header.nameLength + 1;
    record->size = header.size;
    *offset += sizeof(header) + header.nameLength + 1 + header.size;
    return true;
}

// Whether no record before this one has its name: it stands for its field.
bool BMessage::_FirstOfName(const Record& record) const
{
    uint32 offset = 0;
    Record earlier;
    // Comparing the name pointers ends the walk at the record itself, so the record must come from
    // this message's current buffer.
    while (_NextRecord(&offset, &earlier) && earlier.name != record.name) {
        if (earlier.nameLength == record.nameLength &&
            std::memcmp(earlier.name, record.name, record.nameLength) == 0)
            return false;
    }
    return true;
}

status_t BMessage::_FindValue(const char* name, type_code type, int32 index, const char** value,
                              uint32* size) const
{
    if (name == nullptr)
        return B_NAME_NOT_FOUND;
    const size_t length = std::strlen(name);
    bool named = false;
    uint32 offset = 0;
    Record record;
    while (_NextRecord(&offset, &record)) {
        if (record.nameLength != length || std::memcmp(record.name, name, length) != 0)
            continue;
        // The type is checked before the index, so a wrong type gives B_BAD_TYPE even when the
        // index is out of range too.
        if (type != B_ANY_TYPE && record.type != type)
            return B_BAD_TYPE;
        named = true;
        // Counts down over the values of this name alone: for index 1 in the records a, b, a, the
        // first a lowers it to 0 and the second a matches.
        if (index-- == 0) {
            *value = record.value;
            *size = record.size;
            return B_OK;
        }
    }
    return named ? B_BAD_INDEX : B_NAME_NOT_FOUND;
}

status_t BMessage::_AddValue(const char* name, type_code type, const void* value, uint32 size,
                             const void* more, uint32 moreSize)
{
    if (name == nullptr)
        return B_BAD_VALUE;
    const size_t length = std::strlen(name);
    if (length > kLongestName)
        return B_BAD_VALUE;
    const char* found = nullptr;
    uint32 foundSize = 0;
    // Looking at the first value is enough to keep one type per name, as each later one had to
    // pass this same test. A name not found yet is fine: it starts a new field.
    if (_FindValue(name, type, 0, &found, &foundSize) == B_BAD_TYPE)
        return B_BAD_TYPE;

    const RecordHeader header = {type, static_cast<uint32>(length), size + moreSize};
    // With a 12-byte header, an int32 named "x" takes 12 + 1 + 1 + 4 = 18 bytes, the second 1
    // being the name's NUL.
    const uint32 recordSize = sizeof(header) + header.nameLength + 1 + header.size;
    // Room is made before anything is written and fSize moves last, so a failed allocation leaves
    // the message as it was.
    if (!_Reserve(fSize + recordSize))
        return B_NO_MEMORY;
    char* at = fData + fSize;
    std::memcpy(at, &header, sizeof(header));
    at += sizeof(header);
    std::memcpy(at, name, length + 1);
    at += length + 1;
    if (size > 0)
        std::memcpy(at, value, size);
    if (moreSize > 0)
        std::memcpy(at + size, more, moreSize);
    fSize += recordSize;
    return B_OK;
}

// Makes room for `size` bytes in total, not for that many more. Doubling keeps repeated additions
// cheap: from 240 bytes, a need of 500 goes through 480 to 960. On failure the old buffer stays in
// use.
bool BMessage::_Reserve(uint32 size)
{
    if (size <= fCapacity)
        return true;
    uint32 capacity = fCapacity * 2;
    while (capacity < size)
        capacity *= 2;
    char* data = static_cast<char*>(std::malloc(capacity));
    if (data == nullptr)
        return false;
    std::memcpy(data, fData, fSize);
    if (fData != fInline)
        std::free(fData);
    fData = data;
    fCapacity = capacity;
    return true;
}

void BMessage::_CopyFieldsFrom(const BMessage& other)
{
    _SetFields(other.fData, other.fSize);
}

void BMessage::_SetFields(const char* data, uint32 size)
{
    // Dropping the old records first spares _Reserve from copying them when it grows; if it fails,
    // the message is left empty.
    fSize = 0;
    if (!_Reserve(size))
        return;
    if (size > 0)
        std::memmove(fData, data, size);
    fSize = size;
}

void BMessage::_ReleaseReplySlot()
{
    if (fReplySlot) {
        // Moving the slot out empties the member, so a second call does nothing, while the local
        // share keeps the slot alive through Finish.
        std::shared_ptr<BPrivate::ReplySlot> slot = std::move(fReplySlot);
        slot->Finish(nullptr);
    }
}

status_t BMessage::AddInt32(const char* name, int32 value)
{
    return _AddValue(name, B_INT32_TYPE, &value, sizeof(value));
}

status_t BMessage::AddInt64(const char* name, int64 value)
{
    return _AddValue(name, B_INT64_TYPE, &value, sizeof(value));
}

status_t BMessage::AddBool(const char* name, bool value)
{
    const char byte = value ? 1 : 0;
    return _AddValue(name, B_BOOL_TYPE, &byte, 1);
}

status_t BMessage::AddString(const char* name, const char* text)
{
    if (text == nullptr)
        return B_BAD_VALUE;
    // The NUL is stored as part of the value ("abc" takes 4 bytes), which lets FindString hand out
    // a pointer straight into the buffer.
    return _AddValue(name, B_STRING_TYPE, text, static_cast<uint32>(std::strlen(text) + 1));
}

status_t BMessage::AddString(const char* name, const BString& text)
{
    // String() stops at the first NUL byte, as a string field does.
    return AddString(name, text.String());
}

status_t BMessage::AddRef(const char* name, const entry_ref* ref)
{
    if (ref == nullptr)
        return B_BAD_VALUE;
    // A ref without a path still adds a field, whose value is just the NUL.
    const char* path = ref->Path() != nullptr ? ref->Path() : "";
    return _AddValue(name, B_REF_TYPE, path, static_cast<uint32>(std::strlen(path) + 1));
}

// A message inside a message is its code followed by its records.
status_t BMessage::AddMessage(const char* name, const BMessage* message)
{
    if (message == nullptr)
        return B_BAD_VALUE;
    // Appending may free the very buffer the nested records are read from, so a message added to
    // itself is read from a copy.
    if (message == this) {
        BMessage copy(*message);
        return AddMessage(name, &copy);
    }
    return _AddValue(name, B_MESSAGE_TYPE, &message->what, sizeof(message->what), message->fData,
                     message->fSize);
}

// Declares `value` and `size` in the calling method and returns from it on any failure, before
// `out` is written. It uses the caller's `name` and `out`, fits once in a scope, and leaves its
// last statement open for the caller's semicolon.
#define FIND_VALUE(TYPE_CODE, INDEX)                                                               \
    if (out == nullptr)                                                                            \
        return B_BAD_VALUE;                                                                        \
    const char* value = nullptr;                                                                   \
    uint32 size = 0;                                                                               \
    if (const status_t result = _FindValue(name, TYPE_CODE, INDEX, &value, &size); result != B_OK) \
    return result

status_t BMessage::FindInt32(const char* name, int32* out) const
{
    return FindInt32(name, 0, out);
}

status_t BMessage::FindInt32(const char* name, int32 index, int32* out) const
{
    if (index < 0)
        return B_BAD_INDEX;
    FIND_VALUE(B_INT32_TYPE, index);
    // The value follows a name of any length and so may be misaligned; it is copied rather than
    // read through an int32 pointer.
    std::memcpy(out, value, sizeof(*out));
    return B_OK;
}

status_t BMessage::FindInt64(const char* name, int64* out) const
{
    FIND_VALUE(B_INT64_TYPE, 0);
    std::memcpy(out, value, sizeof(*out));
    return B_OK;
}

status_t BMessage::FindBool(const char* name, bool* out) const
{
    FIND_VALUE(B_BOOL_TYPE, 0);
    *out = value[0] != 0;
    return B_OK;
}

status_t BMessage::FindString(const char* name, const char** out) const
{
    FIND_VALUE(B_STRING_TYPE, 0);
    *out = value;
    return B_OK;
}

status_t BMessage::FindString(const char* name, int32 index, const char** out) const
{
    if (index < 0)
        return B_BAD_INDEX;
    FIND_VALUE(B_STRING_TYPE, index);
    *out = value;
    return B_OK;
}

status_t BMessage::FindString(const char* name, BString* out) const
{
    FIND_VALUE(B_STRING_TYPE, 0);
    out->SetTo(value);
    return B_OK;
}

status_t BMessage::FindRef(const char* name, entry_ref* out) const
{
    FIND_VALUE(B_REF_TYPE, 0);
    out->SetTo(value);
    return B_OK;
}

status_t BMessage::FindMessage(const char* name, BMessage* out) const
{
    FIND_VALUE(B_MESSAGE_TYPE, 0);
    // When the nested message is to replace the one that holds it, the search runs on a copy, so
    // the bytes found stay put while this message's fields are overwritten.
    if (out == this) {
        BMessage copy(*this);
        return copy.FindMessage(name, out);
    }
    std::memcpy(&out->what, value, sizeof(out->what));
    // The records start after the 4-byte code: a value of 22 bytes holds 18 bytes of them.
    out->_SetFields(value + sizeof(out->what), size - sizeof(out->what));
    return B_OK;
}

#undef FIND_VALUE

bool BMessage::HasField(const char* name, type_code type) const
{
    const char* value = nullptr;
    uint32 size = 0;
    return _FindValue(name, type, 0, &value, &size) == B_OK;
}

int32 BMessage::CountNames(type_code type) const
{
    int32 count = 0;
    uint32 offset = 0;
    Record record;
    while (_NextRecord(&offset, &record)) {
        // A field with three values has three records but counts once, at its first.
        if ((type == B_ANY_TYPE || record.type == type) && _FirstOfName(record))
            count++;
    }
    return count;
}

status_t BMessage::GetInfo(type_code type, int32 index, const char** name, type_code* typeFound,
                           int32* countFound) const
{
    if (index < 0)
        return B_BAD_INDEX;
    uint32 offset = 0;
    Record record;
    while (_NextRecord(&offset, &record)) {
        if ((type != B_ANY_TYPE && record.type != type) || !_FirstOfName(record))
            continue;
        // The index counts fields of the wanted type, not records. With int32 a, string b, a
        // second a and int32 c, index 1 of B_INT32_TYPE passes over the first a, b and the
        // repeated a, and gives c.
        if (index-- > 0)
            continue;
        if (name != nullptr)
            *name = record.name;
        if (typeFound != nullptr)
            *typeFound = record.type;
        if (countFound != nullptr) {
            int32 count = 0;
            uint32 later = 0;
            Record other;
            while (_NextRecord(&later, &other)) {
                if (other.nameLength == record.nameLength &&
                    std::memcmp(other.name, record.name, record.nameLength) == 0)
                    count++;
            }
            *countFound = count;
        }
        return B_OK;
    }
    return B_BAD_INDEX;
}

bool BMessage::IsEmpty() const
{
    return fSize == 0;
}

void BMessage::MakeEmpty()
{
    // The buffer is kept for later additions, and the code and any reply slot stay too.
    fSize = 0;
}

status_t BMessage::SendReply(BMessage* reply)
{
    if (reply == nullptr)
        return B_BAD_VALUE;
    if (!fReplySlot)
        return B_BAD_PORT_ID;
    // A message can be answered once: the slot leaves it here, so a second reply gets
    // B_BAD_PORT_ID and the destructor has nobody left to tell.
    std::shared_ptr<BPrivate::ReplySlot> slot = std::move(fReplySlot);
    return slot->Finish(reply) ? B_OK : B_ERROR;
}

status_t BMessage::SendReply(uint32 command)
{
    BMessage reply(command);
    return SendReply(&reply);
}

bool BMessage::IsSourceWaiting() const
{
    // Tells whether the message still holds its slot, not whether the sender still waits: a sender
    // that timed out drops only its own share.
    return static_cast<bool>(fReplySlot);
}

bool BMessage::WasDelivered() const
{
    return fDelivered;
}
