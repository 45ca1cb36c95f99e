#ifndef MESSAGE_H
#define MESSAGE_H

#include <cstddef>
#include <memory>

#include <AppDefs.h>
#include <SupportDefs.h>

class BString;
struct entry_ref;

namespace BPrivate {
class LooperPort;
class ReplySlot;
class SpareMessages;
} // namespace BPrivate

// A message: a four-character code and named, typed fields. Fields keep the order in which
// they were first added; one name holds values of one type.
class BMessage
{
public:
    BMessage();
    explicit BMessage(uint32 what);
    BMessage(const BMessage& other);
    BMessage& operator=(const BMessage& other);
    ~BMessage();

    // A message made with new takes its memory from a few blocks this thread keeps, so one
    // made and deleted per trap costs no trip to the heap.
    static void* operator new(size_t size);
    static void operator delete(void* block, size_t size);

    uint32 what;

    status_t AddInt32(const char* name, int32 value);
    status_t AddInt64(const char* name, int64 value);
    status_t AddBool(const char* name, bool value);
    // A string field ends at the first NUL byte of the text given.
    status_t AddString(const char* name, const char* text);
    status_t AddString(const char* name, const BString& text);
    status_t AddRef(const char* name, const entry_ref* ref);
    status_t AddMessage(const char* name, const BMessage* message);

    status_t FindInt32(const char* name, int32* value) const;
    status_t FindInt32(const char* name, int32 index, int32* value) const;
    status_t FindInt64(const char* name, int64* value) const;
    status_t FindBool(const char* name, bool* value) const;
    // The text stays owned by the message, valid until the message next changes.
    status_t FindString(const char* name, const char** text) const;
    status_t FindString(const char* name, BString* text) const;
    status_t FindString(const char* name, int32 index, const char** text) const;
    status_t FindRef(const char* name, entry_ref* ref) const;
    status_t FindMessage(const char* name, BMessage* message) const;

    bool HasField(const char* name, type_code type = B_ANY_TYPE) const;
    int32 CountNames(type_code type = B_ANY_TYPE) const;
    // Name, type and value count of the index-th field (in order of addition) of a type.
    status_t GetInfo(type_code type, int32 index, const char** name, type_code* typeFound,
                     int32* countFound = nullptr) const;
    bool IsEmpty() const;
    void MakeEmpty();

    // Answers the sender that waits on this message. The reply is copied.
    status_t SendReply(BMessage* reply);
    status_t SendReply(uint32 command);
    bool IsSourceWaiting() const;
    bool WasDelivered() const;

private:
    friend class BMessenger;
    friend class BLooper;
    friend class BPrivate::LooperPort;
    friend class BPrivate::SpareMessages;

    // Every value is one record in fData, in order of addition: its type, the length of its
    // name, the size of its value, the name with a NUL, then the value's bytes. A field is all
    // the records of one name. Small messages live in fInline and never touch the heap.
    static constexpr uint32 kInlineBytes = 240;

    struct Record;
    bool _NextRecord(uint32* offset, Record* record) const;
    bool _FirstOfName(const Record& record) const;
    // The index-th value of the name; B_NAME_NOT_FOUND, B_BAD_TYPE or B_BAD_INDEX otherwise.
    status_t _FindValue(const char* name, type_code type, int32 index, const char** value,
                        uint32* size) const;
    // The value is the bytes of `value` followed by those of `more`.
    status_t _AddValue(const char* name, type_code type, const void* value, uint32 size,
                       const void* more = nullptr, uint32 moreSize = 0);
    bool _Reserve(uint32 size);
    void _CopyFieldsFrom(const BMessage& other);
    void _SetFields(const char* data, uint32 size);
    void _ReleaseReplySlot();

    char* fData;
    uint32 fSize;
    uint32 fCapacity;
    char fInline[kInlineBytes];
    std::shared_ptr<BPrivate::ReplySlot> fReplySlot;
    bool fDelivered;
    // The next message in a looper's queue or among its spare messages.
    BMessage* fQueueNext;
};

#endif // MESSAGE_H
