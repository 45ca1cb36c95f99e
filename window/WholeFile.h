#ifndef WHOLE_FILE_H
#define WHOLE_FILE_H

#include <string>

// Replaces the file at `path` with `text`: written to a new file beside it, flushed, then
// renamed over it and the folder flushed, so that a crash leaves the old file or the new one,
// never a part. Its folder is made (mode 0700) when missing. False when it could not be done;
// the old file is then as it was.
bool ReplaceWholeFile(const std::string& path, const std::string& text);

#endif // WHOLE_FILE_H
