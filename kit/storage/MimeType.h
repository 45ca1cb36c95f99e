#ifndef MIME_TYPE_H
#define MIME_TYPE_H

#include <string>

#include <SupportDefs.h>

// A file type by its MIME name ("text/plain"). What a type is a kind of comes from the
// freedesktop shared MIME database of this machine (the "subclasses" and "aliases" files under
// $XDG_DATA_HOME/mime and each of $XDG_DATA_DIRS/mime), read once per process.
class BMimeType
{
public:
    BMimeType();
    explicit BMimeType(const char* type);

    // B_OK when the text is a valid type ("supertype/subtype" of MIME token characters);
    // B_BAD_VALUE otherwise, and the object is then not set.
    status_t SetTo(const char* type);
    status_t InitCheck() const;
    // The name as given; nullptr when not set.
    const char* Type() const;

    // Whether this type is the given one, an alias of it, or inherits from it at any depth:
    // through the database, and every "text/" type from "text/plain", as the database's rules
    // say. False when either type is not valid.
    bool IsKindOf(const char* type) const;

private:
    std::string fType;
    bool fValid;
};

#endif // MIME_TYPE_H
