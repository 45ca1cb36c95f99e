/*
 * Keeps a bounded set of addresses in order of last sighting. Each address becomes a 16-byte key,
 * which a hash table maps to an entry in a fixed array; entries in use form a list from oldest to
 * newest, the others a free list. See moves or adds an entry and drops the oldest when none is
 * free, and Save writes the list in order so that the constructor can rebuild it by calling See on
 * each line.
 */
#include "KnownAddresses.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include <PlatformPaths.h>

#include "WholeFile.h"

namespace {

const uint8 kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

} // namespace

// The limit is held between 1 and kNone - 1, so that there is an entry to evict when full and no
// index can equal kNone.
KnownAddresses::KnownAddresses(std::string path, size_t limit)
    : fPath(std::move(path)), fEntries(std::max<size_t>(1, std::min<size_t>(limit, kNone - 1))),
      fOldest(kNone), fNewest(kNone), fFree(0), fCount(0), fChanged(false), fTouched(false)
{
    size_t slots = 1;
    // A power of two lets a mask replace the modulo, and twice the entries keeps the table at most
    // half full, so that a probe always meets an empty slot. A limit of 3 gives 8 slots.
    while (slots < 2 * fEntries.size())
        slots *= 2;
    fTable.assign(slots, kNone);
    for (size_t index = 0; index < fEntries.size(); index++)
        fEntries[index].fNewer =
            index + 1 < fEntries.size() ? static_cast<uint32>(index + 1) : kNone;

    if (fPath.empty())
        return;
    std::ifstream file(fPath);
    std::string line;
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        See(line);
    }
    // See set these while reading, though the set still stands for what the file holds.
    fChanged = false;
    fTouched = false;
}

std::string KnownAddresses::DefaultPath()
{
    const std::string state = BPrivate::UserStateFolder();
    if (state.empty())
        return std::string();
    return state + "/corvane-log-viewer/known-addresses";
}

bool KnownAddresses::_Key(std::string_view address, uint8* key)
{
    char text[INET6_ADDRSTRLEN];
    if (address.empty() || address.size() >= sizeof(text))
        return false;
    memcpy(text, address.data(), address.size());
    text[address.size()] = '\0';
    if (inet_pton(AF_INET, text, key + 12) == 1) {
        memcpy(key, kMapped, sizeof(kMapped));
        return true;
    }
    return inet_pton(AF_INET6, text, key) == 1;
}

size_t KnownAddresses::_Home(const uint8* key) const
{
    uint64 hash = 1469598103934665603ull;
    for (int i = 0; i < 16; i++)
        hash = (hash ^ key[i]) * 1099511628211ull;
    // The shift binds before the xor: high bits are folded into the low ones, the only ones the
    // mask keeps.
    return static_cast<size_t>(hash ^ hash >> 29) & (fTable.size() - 1);
}

size_t KnownAddresses::_Slot(const uint8* key) const
{
    size_t slot = _Home(key);
    while (fTable[slot] != kNone && memcmp(fEntries[fTable[slot]].fKey, key, 16) != 0)
        slot = (slot + 1) & (fTable.size() - 1);
    return slot;
}

void KnownAddresses::_Unlink(uint32 entry)
{
    // The entry's own links stay as they were; the caller must relink it or put it on the free
    // list.
    Entry& unlinked = fEntries[entry];
    if (unlinked.fOlder != kNone)
        fEntries[unlinked.fOlder].fNewer = unlinked.fNewer;
    else
        fOldest = unlinked.fNewer;
    if (unlinked.fNewer != kNone)
        fEntries[unlinked.fNewer].fOlder = unlinked.fOlder;
    else
        fNewest = unlinked.fOlder;
}

void KnownAddresses::_LinkNewest(uint32 entry)
{
    fEntries[entry].fOlder = fNewest;
    fEntries[entry].fNewer = kNone;
    if (fNewest != kNone)
        fEntries[fNewest].fNewer = entry;
    else
        fOldest = entry;
    fNewest = entry;
}

// Takes the slot's entry out; the entries after it in their run move up, so that every entry
// stays reachable from its home slot.
void KnownAddresses::_Remove(size_t slot)
{
    const uint32 entry = fTable[slot];
    _Unlink(entry);
    fEntries[entry].fNewer = fFree;
    fFree = entry;
    fCount--;
    const size_t mask = fTable.size() - 1;
    size_t hole = slot;
    for (size_t next = (hole + 1) & mask; fTable[next] != kNone; next = (next + 1) & mask) {
        const size_t home = _Home(fEntries[fTable[next]].fKey);
        // Moves when its home is not cyclically within (hole, next].
        const bool between =
            hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
        if (between)
            continue;
        fTable[hole] = fTable[next];
        hole = next;
    }
    fTable[hole] = kNone;
}

bool KnownAddresses::See(std::string_view address)
{
    uint8 key[16];
    if (!_Key(address, key))
        return false;
    size_t slot = _Slot(key);
    if (fTable[slot] != kNone) {
        const uint32 entry = fTable[slot];
        // A known address only changes the order, which Save writes but Changed does not report;
        // the newest one needs no move at all.
        if (entry != fNewest) {
            _Unlink(entry);
            _LinkNewest(entry);
            fTouched = true;
        }
        return false;
    }
    if (fFree == kNone) {
        _Remove(_Slot(fEntries[fOldest].fKey));
        // Removing the oldest may have shifted entries, so the empty slot found before may no
        // longer be the first one on this key's probe path.
        slot = _Slot(key);
    }
    const uint32 entry = fFree;
    fFree = fEntries[entry].fNewer;
    memcpy(fEntries[entry].fKey, key, 16);
    _LinkNewest(entry);
    fTable[slot] = entry;
    fCount++;
    fChanged = true;
    return true;
}

bool KnownAddresses::Knows(std::string_view address) const
{
    uint8 key[16];
    return _Key(address, key) && fTable[_Slot(key)] != kNone;
}

void KnownAddresses::Learn(std::string_view address)
{
    See(address);
}

void KnownAddresses::Forget(std::string_view address)
{
    uint8 key[16];
    if (!_Key(address, key))
        return;
    const size_t slot = _Slot(key);
    if (fTable[slot] == kNone)
        return;
    _Remove(slot);
    fChanged = true;
}

bool KnownAddresses::Save()
{
    if (fPath.empty() || (!fChanged && !fTouched))
        return true;
    std::string text;
    text.reserve(fCount * 16);
    char buffer[INET6_ADDRSTRLEN];
    // Oldest first, so that reading the lines back in turn gives the same order.
    for (uint32 entry = fOldest; entry != kNone; entry = fEntries[entry].fNewer) {
        const uint8* key = fEntries[entry].fKey;
        const bool mapped = memcmp(key, kMapped, sizeof(kMapped)) == 0;
        if (inet_ntop(mapped ? AF_INET : AF_INET6, mapped ? key + 12 : key, buffer,
                      sizeof(buffer)) == nullptr)
            continue;
        text += buffer;
        text += '\n';
    }
    // On failure the flags stay set, so the next Save tries again.
    if (!ReplaceWholeFile(fPath, text))
        return false;
    fChanged = false;
    fTouched = false;
    return true;
}
