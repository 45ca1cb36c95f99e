/*
 * Keeps a handler's name and an unowned pointer to its looper, and forwards locking to that
 * looper. The pointer is null until _SetLooper is called, which BLooper does for itself in its
 * constructor.
 */
#include "Handler.h"

#include "Looper.h"

BHandler::BHandler(const char* name)
    : fName(name != nullptr ? name : ""), fHasName(name != nullptr), fLooper(nullptr)
{
}

BHandler::~BHandler() = default;

void BHandler::MessageReceived(BMessage*) {}

BLooper* BHandler::Looper() const
{
    return fLooper;
}

const char* BHandler::Name() const
{
    return fHasName ? fName.c_str() : nullptr;
}

void BHandler::SetName(const char* name)
{
    // The flag keeps a null name apart from an empty one: after SetName(nullptr) Name() returns
    // null, after SetName("") an empty string.
    fHasName = name != nullptr;
    fName = fHasName ? name : "";
}

bool BHandler::LockLooper()
{
    return fLooper != nullptr && fLooper->Lock();
}

void BHandler::UnlockLooper()
{
    if (fLooper != nullptr)
        fLooper->Unlock();
}

void BHandler::_SetLooper(BLooper* looper)
{
    fLooper = looper;
}
