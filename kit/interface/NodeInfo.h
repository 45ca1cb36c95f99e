#ifndef NODE_INFO_H
#define NODE_INFO_H

#include <SupportDefs.h>

class BBitmap;
class BNode;

enum icon_size
{
    B_MINI_ICON = 16,
    B_LARGE_ICON = 32,
};

// The type information of a file: here its icons, read from the resources built into it.
class BNodeInfo
{
public:
    BNodeInfo();
    // The node stays the caller's and must outlive this object.
    explicit BNodeInfo(BNode* node);
    virtual ~BNodeInfo();

    status_t SetTo(BNode* node);
    // B_OK when set to a node that is set; B_NO_INIT or the node's error otherwise.
    status_t InitCheck() const;

    // Copies the file's "BEOS:M:STD_ICON" (B_MINI_ICON, 16 x 16) or "BEOS:L:STD_ICON"
    // (B_LARGE_ICON, 32 x 32) into the icon, which must be a valid B_CMAP8 bitmap of that size
    // (B_BAD_VALUE otherwise). B_NAME_NOT_FOUND when the file has no such icon, B_ERROR when
    // the icon stored is not of that size; the bitmap is left as it was on any failure.
    status_t GetIcon(BBitmap* icon, icon_size which = B_LARGE_ICON) const;

private:
    BNode* fNode;
    status_t fStatus;
};

#endif // NODE_INFO_H
