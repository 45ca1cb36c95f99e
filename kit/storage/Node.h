#ifndef NODE_H
#define NODE_H

#include <string>

#include <SupportDefs.h>

struct entry_ref;

// An existing entry of the file system: a file, a folder or anything else a path can name.
class BNode
{
public:
    BNode();
    explicit BNode(const entry_ref* ref);
    explicit BNode(const char* path);
    BNode(const BNode&) = delete;
    BNode& operator=(const BNode&) = delete;
    virtual ~BNode();

    // B_OK when the entry exists; the error otherwise (B_BAD_VALUE for no path).
    status_t SetTo(const entry_ref* ref);
    status_t SetTo(const char* path);
    virtual void Unset();
    status_t InitCheck() const;

    // Kit-internal: the node's full path as opened (platform paths mapped), or nullptr when
    // the node is not set. Owned by the node.
    const char* _Path() const;

protected:
    // Records the node's path and status: the path only when the status is B_OK.
    void _SetState(const std::string& path, status_t status);

private:
    std::string fPath;
    status_t fStatus;
};

#endif // NODE_H
