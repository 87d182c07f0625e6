#include "platform/NativeFile.h"

namespace talvane {

std::string NameWithClashSuffix(const std::string& path, int) { return path; }
int CreateNativeFile(const std::string&, std::string*) { return -1; }
bool WriteNativeFile(int, const void*, size_t) { return false; }
void CloseNativeFile(int) {}
bool CreateFolderWithParents(const std::string&) { return false; }
bool FolderExists(const std::string&) { return false; }
bool FileExists(const std::string&) { return false; }

TNativeFile& TNativeFile::operator=(TNativeFile&& other) noexcept {
    if (this != &other) {
        Close();
        Handle = other.Release();
    }
    return *this;
}
TNativeFile TNativeFile::Create(const std::string& path, std::string* createdPath) {
    return TNativeFile(CreateNativeFile(path, createdPath));
}
void TNativeFile::Close() {
    CloseNativeFile(Handle);
    Handle = -1;
}
int TNativeFile::Release() {
    const int handle = Handle;
    Handle = -1;
    return handle;
}

}  // namespace talvane
