#ifndef ROSTER_H
#define ROSTER_H

#include <SupportDefs.h>

struct entry_ref;

// What is known about running applications. Only the running program itself is known.
class BRoster
{
public:
    constexpr BRoster() = default;

    // Sets the ref to the running program's own file when its "BEOS:APP_SIG" resource equals
    // the signature (MIME types compare without regard to case). B_BAD_VALUE for a missing
    // argument; B_NAME_NOT_FOUND when the signature is not the program's, or its file cannot
    // be read.
    status_t FindApp(const char* signature, entry_ref* ref) const;
};

extern const BRoster* be_roster;

#endif // ROSTER_H
