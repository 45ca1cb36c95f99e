#include "Message.h"

#include "LooperPort.h"

#include <Entry.h>
#include <String.h>

#include <cstring>
#include <variant>

using Value = std::variant<int32, int64, bool, std::string, entry_ref, std::shared_ptr<BMessage>>;

struct BMessage::Field
{
    std::string name;
    type_code type;
    std::vector<Value> values;
};

namespace {

template <typename T> const T* ValueAt(const std::vector<Value>& values, int32 index)
{
    if (index < 0 || index >= static_cast<int32>(values.size()))
        return nullptr;
    return std::get_if<T>(&values[index]);
}

} // namespace

BMessage::BMessage() : what(0), fDelivered(false) {}

BMessage::BMessage(uint32 what) : what(what), fDelivered(false) {}

BMessage::BMessage(const BMessage& other)
    : what(other.what), fFields(other.fFields), fDelivered(false)
{
}

BMessage& BMessage::operator=(const BMessage& other)
{
    if (this != &other) {
        what = other.what;
        fFields = other.fFields;
    }
    return *this;
}

BMessage::~BMessage()
{
    // A message that a sender still waits on and that nobody answered: tell the sender.
    if (fReplySlot) {
        std::lock_guard<std::mutex> guard(fReplySlot->mutex);
        if (!fReplySlot->done) {
            fReplySlot->done = true;
            fReplySlot->failed = true;
            fReplySlot->changed.notify_all();
        }
    }
}

BMessage::Field* BMessage::_Find(const char* name, type_code type) const
{
    if (name == nullptr)
        return nullptr;
    for (const Field& field : fFields) {
        if (field.name == name && (type == B_ANY_TYPE || field.type == type))
            return const_cast<Field*>(&field);
    }
    return nullptr;
}

BMessage::Field& BMessage::_FindOrAdd(const char* name, type_code type, status_t* result)
{
    *result = B_OK;
    if (Field* field = _Find(name, B_ANY_TYPE)) {
        if (field->type != type)
            *result = B_BAD_TYPE;
        return *field;
    }
    fFields.push_back(Field{name, type, {}});
    return fFields.back();
}

#define ADD_VALUE(TYPE_CODE, VALUE)                                                                \
    if (name == nullptr)                                                                           \
        return B_BAD_VALUE;                                                                        \
    status_t result;                                                                               \
    Field& field = _FindOrAdd(name, TYPE_CODE, &result);                                           \
    if (result != B_OK)                                                                            \
        return result;                                                                             \
    field.values.emplace_back(VALUE);                                                              \
    return B_OK

status_t BMessage::AddInt32(const char* name, int32 value)
{
    ADD_VALUE(B_INT32_TYPE, value);
}

status_t BMessage::AddInt64(const char* name, int64 value)
{
    ADD_VALUE(B_INT64_TYPE, value);
}

status_t BMessage::AddBool(const char* name, bool value)
{
    ADD_VALUE(B_BOOL_TYPE, value);
}

status_t BMessage::AddString(const char* name, const char* text)
{
    if (text == nullptr)
        return B_BAD_VALUE;
    ADD_VALUE(B_STRING_TYPE, std::string(text));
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
    ADD_VALUE(B_REF_TYPE, *ref);
}

status_t BMessage::AddMessage(const char* name, const BMessage* message)
{
    if (message == nullptr)
        return B_BAD_VALUE;
    ADD_VALUE(B_MESSAGE_TYPE, std::make_shared<BMessage>(*message));
}

#undef ADD_VALUE

#define FIND_VALUE(TYPE, TYPE_CODE, INDEX)                                                         \
    if (out == nullptr)                                                                            \
        return B_BAD_VALUE;                                                                        \
    const Field* field = _Find(name, B_ANY_TYPE);                                                  \
    if (field == nullptr)                                                                          \
        return B_NAME_NOT_FOUND;                                                                   \
    if (field->type != TYPE_CODE)                                                                  \
        return B_BAD_TYPE;                                                                         \
    const TYPE* value = ValueAt<TYPE>(field->values, INDEX);                                       \
    if (value == nullptr)                                                                          \
    return B_BAD_INDEX

status_t BMessage::FindInt32(const char* name, int32* out) const
{
    return FindInt32(name, 0, out);
}

status_t BMessage::FindInt32(const char* name, int32 index, int32* out) const
{
    FIND_VALUE(int32, B_INT32_TYPE, index);
    *out = *value;
    return B_OK;
}

status_t BMessage::FindInt64(const char* name, int64* out) const
{
    FIND_VALUE(int64, B_INT64_TYPE, 0);
    *out = *value;
    return B_OK;
}

status_t BMessage::FindBool(const char* name, bool* out) const
{
    FIND_VALUE(bool, B_BOOL_TYPE, 0);
    *out = *value;
    return B_OK;
}

status_t BMessage::FindString(const char* name, const char** out) const
{
    FIND_VALUE(std::string, B_STRING_TYPE, 0);
    *out = value->c_str();
    return B_OK;
}

status_t BMessage::FindString(const char* name, BString* out) const
{
    FIND_VALUE(std::string, B_STRING_TYPE, 0);
    out->SetTo(value->c_str());
    return B_OK;
}

status_t BMessage::FindRef(const char* name, entry_ref* out) const
{
    FIND_VALUE(entry_ref, B_REF_TYPE, 0);
    *out = *value;
    return B_OK;
}

status_t BMessage::FindMessage(const char* name, BMessage* out) const
{
    FIND_VALUE(std::shared_ptr<BMessage>, B_MESSAGE_TYPE, 0);
    *out = **value;
    return B_OK;
}

#undef FIND_VALUE

bool BMessage::HasField(const char* name, type_code type) const
{
    return _Find(name, type) != nullptr;
}

int32 BMessage::CountNames(type_code type) const
{
    int32 count = 0;
    for (const Field& field : fFields) {
        if (type == B_ANY_TYPE || field.type == type)
            count++;
    }
    return count;
}

status_t BMessage::GetInfo(type_code type, int32 index, const char** name, type_code* typeFound,
                           int32* countFound) const
{
    if (index < 0)
        return B_BAD_INDEX;
    for (const Field& field : fFields) {
        if (type != B_ANY_TYPE && field.type != type)
            continue;
        if (index-- > 0)
            continue;
        if (name != nullptr)
            *name = field.name.c_str();
        if (typeFound != nullptr)
            *typeFound = field.type;
        if (countFound != nullptr)
            *countFound = static_cast<int32>(field.values.size());
        return B_OK;
    }
    return B_BAD_INDEX;
}

bool BMessage::IsEmpty() const
{
    return fFields.empty();
}

void BMessage::MakeEmpty()
{
    fFields.clear();
}

status_t BMessage::SendReply(BMessage* reply)
{
    if (reply == nullptr)
        return B_BAD_VALUE;
    if (!fReplySlot)
        return B_BAD_PORT_ID;
    std::shared_ptr<BPrivate::ReplySlot> slot = std::move(fReplySlot);
    std::lock_guard<std::mutex> guard(slot->mutex);
    if (slot->done)
        return B_ERROR;
    slot->reply = *reply;
    slot->done = true;
    slot->changed.notify_all();
    return B_OK;
}

status_t BMessage::SendReply(uint32 command)
{
    BMessage reply(command);
    return SendReply(&reply);
}

bool BMessage::IsSourceWaiting() const
{
    return static_cast<bool>(fReplySlot);
}

bool BMessage::WasDelivered() const
{
    return fDelivered;
}
