#ifndef ARCHIVE_REGISTRY_H
#define ARCHIVE_REGISTRY_H

class BMessage;
class BView;

// Kit-internal: the classes whose views the tray host can build from an archive, known by the
// archive's "class" value.
namespace BPrivate {

typedef BView* (*view_instantiation_func)(BMessage* archive);

// Call once per class, for example from a static registration object; a later registration of
// the same name replaces the earlier one. Any thread, also during static initialisation.
void RegisterArchivable(const char* className, view_instantiation_func instantiate);
// nullptr when no class of that name is registered.
view_instantiation_func FindInstantiationFunc(const char* className);

} // namespace BPrivate

#endif // ARCHIVE_REGISTRY_H
