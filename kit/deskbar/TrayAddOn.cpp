/*
 * Accepts a file only if it is the running executable itself, then takes its signature from the
 * file's resources and its view function from the program's dynamic symbols. The result is filled
 * in only after every check has passed, so a failure leaves it untouched.
 */
#include "TrayAddOn.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <Entry.h>
#include <Resources.h>

namespace BPrivate {

status_t FindTrayAddOn(const entry_ref* ref, TrayAddOn* addOn)
{
    if (ref == nullptr || !ref->IsSet() || addOn == nullptr)
        return B_BAD_VALUE;
    struct stat file;
    struct stat self;
    if (stat(ref->Path(), &file) != 0)
        return B_ENTRY_NOT_FOUND;
    // Device and inode are compared instead of paths, so a link to the executable passes too.
    if (stat("/proc/self/exe", &self) != 0 || file.st_dev != self.st_dev ||
        file.st_ino != self.st_ino)
        return B_BAD_VALUE;
    const BResources resources(ref->Path());
    size_t size = 0;
    const char* signature =
        static_cast<const char*>(resources.LoadResource(B_MIME_STRING_TYPE, "BEOS:APP_SIG", &size));
    if (signature == nullptr || size == 0 || signature[size - 1] != '\0')
        return B_BAD_VALUE;
    void* program = dlopen(nullptr, RTLD_NOW);
    deskbar_item_func instantiate =
        program != nullptr
            ? reinterpret_cast<deskbar_item_func>(dlsym(program, "instantiate_deskbar_item"))
            : nullptr;
    if (instantiate == nullptr)
        return B_NAME_NOT_FOUND;
    addOn->signature = signature;
    addOn->instantiate = instantiate;
    return B_OK;
}

} // namespace BPrivate
