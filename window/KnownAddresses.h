#ifndef KNOWN_ADDRESSES_H
#define KNOWN_ADDRESSES_H

#include <string>
#include <string_view>
#include <vector>

#include <SupportDefs.h>

// The addresses of this network's devices seen so far, kept across starts in a file of their
// own: one address a line, the one seen longest ago first. At most Limit() of them; past that,
// the one seen longest ago goes. The file is replaced whole (written beside it, then renamed),
// so that a crash leaves the old one or the new one, never a part.
//
// The addresses are kept in binary form in tables made whole at the start (about 2 MiB for the
// usual limit), so that neither a flood of new devices nor a long run makes it grow.
class KnownAddresses
{
public:
    static constexpr size_t kLimit = 65536;

    // Reads `path` (empty: nothing is read or written); a missing or unreadable file is an
    // empty set, lines that hold no IPv4 or IPv6 address are passed over.
    explicit KnownAddresses(std::string path, size_t limit = kLimit);

    // The file under the user's state folder.
    static std::string DefaultPath();

    // Notes an entry of `address`; true when it was not known (it is from now on). A text that
    // is no address is never known, nor new.
    bool See(std::string_view address);
    bool Knows(std::string_view address) const;
    // Marks it known without an entry, or forgets it: its next entry is new again.
    void Learn(std::string_view address);
    void Forget(std::string_view address);
    size_t Count() const { return fCount; }
    size_t Limit() const { return fEntries.size(); }

    // Whether an address came or went since the last Save.
    bool Changed() const { return fChanged; }
    // Writes the file when anything changed since it was read or written, the order of the
    // addresses seen included; false when it could not be written (the old file stays).
    bool Save();

private:
    static constexpr uint32 kNone = 0xffffffff;

    // An IPv6 address, or an IPv4 one mapped into IPv6; linked from the one seen longest ago.
    struct Entry
    {
        uint8 fKey[16];
        uint32 fOlder;
        uint32 fNewer;
    };

    static bool _Key(std::string_view address, uint8* key);
    size_t _Home(const uint8* key) const;
    // The table slot that holds the entry of `key`, or the empty slot where it would go.
    size_t _Slot(const uint8* key) const;
    void _Unlink(uint32 entry);
    void _LinkNewest(uint32 entry);
    void _Remove(size_t slot);

    std::string fPath;
    std::vector<Entry> fEntries;
    // Open addressing: an entry's index, or kNone.
    std::vector<uint32> fTable;
    uint32 fOldest;
    uint32 fNewest;
    // Entries not in use, linked through fNewer.
    uint32 fFree;
    size_t fCount;
    bool fChanged;
    bool fTouched;
};

#endif // KNOWN_ADDRESSES_H
