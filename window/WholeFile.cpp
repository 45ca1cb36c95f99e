/*
 * Swaps a file's whole text through a temporary sibling, with rename as the single step that makes
 * the new text visible.
 */
#include "WholeFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include <PlatformPaths.h>

namespace {

bool WriteAll(int descriptor, const std::string& text)
{
    // A single write may take only part of the text, so the loop goes on from the bytes already
    // taken; an empty text succeeds without a write.
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = write(descriptor, text.data() + done, text.size() - done);
        if (written <= 0)
            return false;
        done += static_cast<size_t>(written);
    }
    return true;
}

} // namespace

bool ReplaceWholeFile(const std::string& path, const std::string& text)
{
    if (path.empty())
        return false;
    const size_t slash = path.rfind('/');
    // A path directly under the root, with its slash at 0, has no folder to make.
    if (slash != std::string::npos && slash > 0)
        BPrivate::MakeUserFolders(path.substr(0, slash));
    const std::string temporary = path + ".new";
    const int descriptor =
        open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0)
        return false;
    bool done = WriteAll(descriptor, text) && fsync(descriptor) == 0;
    // The close comes first in the condition so that the descriptor is released even after a
    // failed write.
    done = close(descriptor) == 0 && done;
    done = done && rename(temporary.c_str(), path.c_str()) == 0;
    if (!done) {
        unlink(temporary.c_str());
        return false;
    }
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const int folderDescriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The rename has already happened, so a failure to flush the folder does not change the
    // result.
    if (folderDescriptor >= 0) {
        fsync(folderDescriptor);
        close(folderDescriptor);
    }
    return true;
}
