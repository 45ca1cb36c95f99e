/*
 * Reads a file's icon from its resources and copies the pixels into a bitmap. SetTo borrows a node
 * and records its status, which GetIcon returns as its own error until a node has been set
 * successfully.
 */
#include "NodeInfo.h"

#include <cstring>

#include <Node.h>
#include <Resources.h>

#include "Bitmap.h"

BNodeInfo::BNodeInfo() : fNode(nullptr), fStatus(B_NO_INIT) {}

BNodeInfo::BNodeInfo(BNode* node) : fNode(nullptr), fStatus(B_NO_INIT)
{
    SetTo(node);
}

BNodeInfo::~BNodeInfo() = default;

status_t BNodeInfo::SetTo(BNode* node)
{
    // Cleared first, so a failed SetTo does not leave the earlier node in place.
    fNode = nullptr;
    if (node == nullptr)
        return fStatus = B_BAD_VALUE;
    if (node->InitCheck() != B_OK)
        return fStatus = node->InitCheck();
    fNode = node;
    return fStatus = B_OK;
}

status_t BNodeInfo::InitCheck() const
{
    return fStatus;
}

status_t BNodeInfo::GetIcon(BBitmap* icon, icon_size which) const
{
    if (fStatus != B_OK)
        return fStatus;
    if (which != B_MINI_ICON && which != B_LARGE_ICON)
        return B_BAD_VALUE;
    // The enum value is the side in pixels: B_MINI_ICON needs a bitmap whose Width() is 15 and a
    // resource of 16 * 16 = 256 bytes.
    const int32 side = which;
    if (icon == nullptr || !icon->IsValid() || icon->ColorSpace() != B_CMAP8 ||
        icon->Bounds().Width() + 1 != side || icon->Bounds().Height() + 1 != side)
        return B_BAD_VALUE;
    if (fNode->_Path() == nullptr)
        return B_NO_INIT;

    const BResources resources(fNode->_Path());
    if (resources.InitCheck() != B_OK)
        return resources.InitCheck();
    size_t size = 0;
    const void* data =
        resources.LoadResource(which == B_MINI_ICON ? B_MINI_ICON_TYPE : B_LARGE_ICON_TYPE,
                               which == B_MINI_ICON ? "BEOS:M:STD_ICON" : "BEOS:L:STD_ICON", &size);
    if (data == nullptr)
        return B_NAME_NOT_FOUND;
    if (size != static_cast<size_t>(side * side))
        return B_ERROR;
    const uint8* source = static_cast<const uint8*>(data);
    uint8* bits = static_cast<uint8*>(icon->Bits());
    // The stored rows are packed, but the bitmap's may be padded, so each is copied by itself: row
    // 2 of a large icon goes from offset 64 to 2 * BytesPerRow().
    for (int32 row = 0; row < side; row++)
        std::memcpy(bits + row * icon->BytesPerRow(), source + row * side, side);
    icon->_SetIconFile(fNode->_Path());
    return B_OK;
}
