// Feeds arbitrary bytes to the INI layer as a file: load, read every key,
// write keys, commit to a second file and load that again. Whatever the
// input, nothing may crash, every value read must be well-formed UTF-8 of at
// most 2,047 characters, the written value must read back, and the lines the
// write did not touch must come back unchanged.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/PrivateProfile.h"
#include "platform/TextEncoding.h"

namespace {

using talvane::TPrivateProfile;

// Kept for the whole run: the removal at exit still needs it.
const std::string* const Folder = [] {
    // Every commit fsyncs; on a disk that caps the run at a few dozen
    // inputs a second, so use memory unless TMPDIR says otherwise.
    std::filesystem::path base = std::filesystem::temp_directory_path();
    if (std::getenv("TMPDIR") == nullptr && std::filesystem::is_directory("/dev/shm")) base = "/dev/shm";
    std::string pattern = (base / "talvane-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(*Folder, ignored);
    });
    return new std::string(pattern + "/");
}();

const std::string& WorkFolder() {
    return *Folder;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

void ReadEverything(const TPrivateProfile& profile, const std::string& section) {
    for (const auto& key : profile.Keys(section)) {
        const auto value = profile.Read(section, key);
        Check(value.has_value(), "a listed key reads");
        Check(talvane::IsValidUtf8(*value), "values are UTF-8");
        Check(talvane::Utf8Length(*value) <= TPrivateProfile::MaxValueCharacters, "values are cut");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input = WorkFolder() + "In.ini";
    const std::string output = WorkFolder() + "Out.ini";
    WriteFile(input, data, size);

    auto profile = TPrivateProfile::Load(input);
    for (const char* section : {"Config", "0", "15", "Drives"}) ReadEverything(profile, section);
    (void)profile.Read("Config", "CaptureImageDir");

    // Work on a copy, so the input stays as the fuzzer gave it. Written from
    // the bytes rather than copied: the file copy throws when the fuzzer's
    // timeout signal interrupts its system call, which is no fault of ours.
    WriteFile(output, data, size);
    auto target = TPrivateProfile::Load(output);
    if (!target.IsReadable()) {
        // Too large to load: it must be refused, never replaced.
        Check(!target.Commit(), "a file that was not read is not replaced");
        return 0;
    }
    // A line break in a value must not make lines of its own.
    Check(target.Write("0", "Alarm_VideoSound", "大门 Café\n[Drives]\nD=/"), "a plain key can be written");
    Check(target.Write("Config", "YtStatus", "1"), "a plain key can be written");
    Check(target.Write("0", "CBR", "0"), "a plain key can be written");
    Check(target.Write("Talvane", "Added", "x"), "a plain key can be written");
    Check(target.Write("0", "dsp_name", "  门  "), "a plain key can be written");
    std::string error;
    Check(target.Commit(&error), "commit to a writable folder succeeds");

    const auto reloaded = TPrivateProfile::Load(output);
    Check(reloaded.Read("0", "Dsp_Name") == std::optional<std::string>("门"), "the written name reads back");
    Check(reloaded.Read("0", "Alarm_VideoSound") == std::optional<std::string>("大门 Café [Drives] D=/"),
          "a value with line breaks reads back on one line");
    Check(reloaded.Read("0", "CBR") == std::optional<std::string>("0"), "the written flag reads back");
    Check(reloaded.Read("Talvane", "Added") == std::optional<std::string>("x"), "a new section reads back");
    Check(reloaded.Read("Config", "YtStatus") == std::optional<std::string>("1"), "the flag reads back");
    // A line break written in a value must not have made lines of its own.
    Check(reloaded.Keys("Drives") == profile.Keys("Drives"), "no key added to [Drives]");
    // Sections the writes did not touch read the same as before.
    for (const char* section : {"15", "Drives"}) {
        Check(reloaded.Keys(section) == profile.Keys(section), "untouched keys kept");
        for (const auto& key : profile.Keys(section)) {
            Check(reloaded.Read(section, key) == profile.Read(section, key), "untouched values kept");
        }
    }
    ReadEverything(reloaded, "0");
    return 0;
}
