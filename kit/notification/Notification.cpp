/*
 * Carries a notice from any thread to the NotificationClient on the display thread. The setters
 * only fill fields, and Send copies them into a Notice and posts it. What the server makes of it
 * never comes back here: the caller gets B_OK either way.
 */
#include "Notification.h"

#include <errno.h>

#include <cstdio>

#include <DisplayThread.h>
#include <InterfacePrivate.h>

#include "NotificationClient.h"

BNotification::BNotification() = default;

BNotification::~BNotification() = default;

void BNotification::SetTitle(const char* title)
{
    fTitle = title != nullptr ? title : "";
}

void BNotification::SetContent(const char* content)
{
    fContent = content != nullptr ? content : "";
}

void BNotification::SetMessageID(const char* id)
{
    fMessageID = id != nullptr ? id : "";
}

void BNotification::SetOnClickMessage(const BMessage& message, const BMessenger& target)
{
    fClick = std::make_unique<BMessage>(message);
    fClickTarget = target;
}

status_t BNotification::Send() const
{
    if (BPrivate::IsHeadless()) {
        fprintf(stderr, "%s: %s: %s\n", program_invocation_short_name, fTitle.c_str(),
                fContent.c_str());
        return B_OK;
    }
    // The notice owns copies of all it needs, so this object may be changed or destroyed before
    // the display thread gets to it.
    BPrivate::NotificationClient::Notice notice{
        fTitle, fContent, fMessageID,
        fClick != nullptr ? std::make_shared<const BMessage>(*fClick) : nullptr, fClickTarget};
    BPrivate::PostToDisplay(
        [notice = std::move(notice)] { BPrivate::NotificationClient::Get().Send(notice); });
    return B_OK;
}

void BNotification::SetApplication(const char* name, const char* icon, const char* desktopEntry)
{
    // The client's Send reads these strings on the display thread, so they are written there too
    // and the two cannot overlap.
    BPrivate::RunOnDisplay([&] {
        BPrivate::NotificationClient::sName = name != nullptr ? name : "";
        BPrivate::NotificationClient::sIcon = icon != nullptr ? icon : "";
        BPrivate::NotificationClient::sDesktopEntry = desktopEntry != nullptr ? desktopEntry : "";
    });
}
