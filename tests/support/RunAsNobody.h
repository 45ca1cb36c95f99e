#ifndef RUN_AS_NOBODY_H
#define RUN_AS_NOBODY_H

// As root, permissions stop nothing. Then the current test runs again, alone, as the
// unprivileged user nobody (uid and gid 65534) under setpriv, and passes when that run passes;
// the answer is true and the caller returns. As any other user the answer is false and the
// caller goes on with its test.
bool RanAsNobody();

#endif // RUN_AS_NOBODY_H
