// A fresh folder under /tmp for one test, removed with everything in it.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace talvane::test {

class TTempFolder {
public:
    TTempFolder() {
        // mkdtemp replaces the six X's with a unique suffix and creates the folder with owner-only
        // access. Folder keeps the trailing '/' so File can simply append a name.
        std::string pattern = "/tmp/talvane-config-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) Folder = pattern + "/";
    }
    ~TTempFolder() {
        // The error_code overload keeps remove_all from throwing out of a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(Folder, ignored);
    }
    // Copying is disabled so two objects never remove the same folder.
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    // Ends in '/'.
    const std::string& Path() const { return Folder; }
    std::string File(const std::string& name) const { return Folder + name; }

    void Write(const std::string& name, const std::string& bytes) const {
        // Binary mode with trunc writes exactly the given bytes, CRLF included, over any earlier
        // content.
        std::ofstream out(File(name), std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    std::string Read(const std::string& name) const {
        std::ifstream in(File(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    bool Exists(const std::string& name) const { return std::filesystem::exists(File(name)); }
    // Names in the folder, to see that no temporary file was left behind.
    size_t EntryCount() const {
        size_t count = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(Folder)) ++count;
        return count;
    }
    void SetMode(const std::string& name, mode_t mode) const { ::chmod(File(name).c_str(), mode); }
    mode_t Mode(const std::string& name) const {
        struct stat info {};
        ::stat(File(name).c_str(), &info);
        // Keeps only the permission and special bits, dropping the file-type bits that st_mode
        // also carries.
        return info.st_mode & 07777;
    }

private:
    std::string Folder;
};

}  // namespace talvane::test
