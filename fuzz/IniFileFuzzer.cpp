// Reads arbitrary bytes as a settings file and checks that what is read survives a round trip:
// the text written, read back into a fresh object, is written again unchanged, and the
// program's six keys read the same from both objects.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <IniFile.h>

namespace {

const char kSection[] = "Corvane Log Viewer 2.0";
const char* const kKeys[] = {
    "Enable Loging",
    "Enable Inbound Activation",
    "Enable Outbound Activation",
    "Enable Inbound Audio Alert",
    "Enable Outbound Audio Alert",
    "Log File",
};

void Check(bool condition, const char* what)
{
    if (condition)
        return;
    fprintf(stderr, "IniFileFuzzer: %s\n", what);
    abort();
}

bool SameText(const char* first, const char* second)
{
    if (first == nullptr || second == nullptr)
        return first == second;
    return strcmp(first, second) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    BIniFile read;
    read._LoadFromMemory(reinterpret_cast<const char*>(data), size);
    const std::string written = read._StoreToMemory();

    BIniFile reread;
    reread._LoadFromMemory(written.data(), written.size());
    Check(reread._StoreToMemory() == written, "the text written does not read back the same");

    for (const char* key : kKeys) {
        for (bool defaultValue : {false, true}) {
            Check(read.ReadBool(kSection, key, defaultValue) ==
                      reread.ReadBool(kSection, key, defaultValue),
                  "a boolean reads differently after the round trip");
        }
        char* first = read.ReadString(kSection, key, nullptr);
        char* second = reread.ReadString(kSection, key, nullptr);
        Check(SameText(first, second), "a text reads differently after the round trip");
        delete[] first;
        delete[] second;
        char* withDefault = read.ReadString(kSection, key, "");
        Check(withDefault != nullptr, "a text with a default reads as nothing");
        delete[] withDefault;
    }
    return 0;
}
