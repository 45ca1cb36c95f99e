/*
 * Maps class names to the functions that build their views, in one table for the whole process
 * that registration fills and lookup reads under the same mutex.
 */
#include "ArchiveRegistry.h"

#include <map>
#include <mutex>
#include <string>

namespace BPrivate {

namespace {

struct Registry
{
    std::mutex lock;
    std::map<std::string, view_instantiation_func> classes;
};

// Made on first use, so that registrations from static objects of any file find it.
Registry& GetRegistry()
{
    // Initialised once even when several threads arrive together, so the mutex inside needs no
    // guard of its own.
    static Registry registry;
    return registry;
}

} // namespace

void RegisterArchivable(const char* className, view_instantiation_func instantiate)
{
    if (className == nullptr || instantiate == nullptr)
        return;
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    // The key is a copy of the name, so the caller's text need not outlive the call.
    registry.classes[className] = instantiate;
}

view_instantiation_func FindInstantiationFunc(const char* className)
{
    if (className == nullptr)
        return nullptr;
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    auto found = registry.classes.find(className);
    // The pointer is copied out before the guard unlocks, so the caller runs the function without
    // the lock.
    return found != registry.classes.end() ? found->second : nullptr;
}

} // namespace BPrivate
