#ifndef TEXT_TABLE_H
#define TEXT_TABLE_H

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <SupportDefs.h>

// A table of values by text, for the look-ups made for every row: the list's labels and row
// shapes, the statistics' hosts, devices and services, and the host names. The entries lie side
// by side in one array, found from the text's hash by going on to the next place until the text
// or a free place is found (never more than half the places are taken). A look-up therefore
// reads one or two cache lines and divides nothing, where a node-based map reads a bucket, a
// node and a divided hash for every node it passes.
//
// What it guarantees: Find and Add cost the same whatever the number of entries, on average;
// Remove leaves no marks behind, so look-ups do not slow down as entries come and go. A value
// found stays where it is until the next Add, Remove or Clear.
template <typename Value> class TextTable
{
public:
    // The value of `text`, or null.
    Value* Find(std::string_view text);
    // The value of `text`, made (as Value()) when there was none.
    Value& Add(std::string_view text);
    // Removes the entry of `text`, if there is one.
    void Remove(std::string_view text);
    void Clear();
    size_t Count() const { return fCount; }
    // Calls `each(text, value)` for every entry, in no particular order.
    template <typename Each> void ForEach(Each each) const;

private:
    struct Place
    {
        // 0 for a free place; a hash is never 0.
        uint64 hash = 0;
        std::string text;
        Value value{};
    };

    static uint64 _Hash(std::string_view text);
    // Where the entry of `text` is, or where a new one would go.
    size_t _Place(std::string_view text, uint64 hash) const;
    void _Grow();

    std::vector<Place> fPlaces;
    size_t fCount = 0;
};

template <typename Value> uint64 TextTable<Value>::_Hash(std::string_view text)
{
    return std::hash<std::string_view>{}(text) | 1;
}

template <typename Value> size_t TextTable<Value>::_Place(std::string_view text, uint64 hash) const
{
    const size_t mask = fPlaces.size() - 1;
    size_t at = hash & mask;
    while (fPlaces[at].hash != 0 && (fPlaces[at].hash != hash || fPlaces[at].text != text))
        at = (at + 1) & mask;
    return at;
}

template <typename Value> Value* TextTable<Value>::Find(std::string_view text)
{
    if (fCount == 0)
        return nullptr;
    Place& place = fPlaces[_Place(text, _Hash(text))];
    return place.hash != 0 ? &place.value : nullptr;
}

template <typename Value> Value& TextTable<Value>::Add(std::string_view text)
{
    if ((fCount + 1) * 2 > fPlaces.size())
        _Grow();
    const uint64 hash = _Hash(text);
    Place& place = fPlaces[_Place(text, hash)];
    if (place.hash == 0) {
        place.hash = hash;
        place.text.assign(text);
        fCount++;
    }
    return place.value;
}

template <typename Value> void TextTable<Value>::Remove(std::string_view text)
{
    if (fCount == 0)
        return;
    size_t hole = _Place(text, _Hash(text));
    if (fPlaces[hole].hash == 0)
        return;
    const size_t mask = fPlaces.size() - 1;
    // The entries after the hole that could sit in it move back, so that every entry stays
    // reachable from its hash's place without passing a free one.
    for (size_t at = (hole + 1) & mask; fPlaces[at].hash != 0; at = (at + 1) & mask) {
        const size_t home = fPlaces[at].hash & mask;
        const bool reachesHole = ((at - home) & mask) >= ((at - hole) & mask);
        if (!reachesHole)
            continue;
        fPlaces[hole].hash = fPlaces[at].hash;
        fPlaces[hole].text.swap(fPlaces[at].text);
        fPlaces[hole].value = std::move(fPlaces[at].value);
        hole = at;
    }
    fPlaces[hole].hash = 0;
    fPlaces[hole].text.clear();
    fPlaces[hole].value = Value();
    fCount--;
}

template <typename Value> void TextTable<Value>::Clear()
{
    fPlaces.clear();
    fCount = 0;
}

template <typename Value> template <typename Each> void TextTable<Value>::ForEach(Each each) const
{
    for (const Place& place : fPlaces) {
        if (place.hash != 0)
            each(std::string_view(place.text), place.value);
    }
}

template <typename Value> void TextTable<Value>::_Grow()
{
    std::vector<Place> old = std::move(fPlaces);
    fPlaces = std::vector<Place>(old.empty() ? 16 : old.size() * 2);
    const size_t mask = fPlaces.size() - 1;
    for (Place& place : old) {
        if (place.hash == 0)
            continue;
        size_t at = place.hash & mask;
        while (fPlaces[at].hash != 0)
            at = (at + 1) & mask;
        fPlaces[at] = std::move(place);
    }
}

#endif // TEXT_TABLE_H
