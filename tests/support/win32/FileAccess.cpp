// FileAccess.h on Windows: file attributes, an open handle that shares only deletion, file
// indexes.
#include "support/FileAccess.h"

#include <windows.h>

namespace quimbalet::testsupport {

// Adds the read-only bit to the attributes already there, so a hidden file stays hidden. The check
// matters because INVALID_FILE_ATTRIBUTES has every bit set.
bool MakeReadOnly(const std::filesystem::path& file) {
    const DWORD attributes = ::GetFileAttributesW(file.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           ::SetFileAttributesW(file.c_str(), attributes | FILE_ATTRIBUTE_READONLY) != 0;
}

bool IsReadOnly(const std::filesystem::path& file) {
    const DWORD attributes = ::GetFileAttributesW(file.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

// The attribute bits as one decimal number: read-only (1) with archive (32) gives "attributes 33".
// Empty when the file cannot be examined.
std::string AccessState(const std::filesystem::path& file) {
    const DWORD attributes = ::GetFileAttributesW(file.c_str());
    return attributes == INVALID_FILE_ATTRIBUTES ? std::string() : "attributes " + std::to_string(attributes);
}

// Windows refuses to delete a read-only file, so a test clears the bit before its folder is
// removed. A missing file is passed over.
void MakeWritable(const std::filesystem::path& file) {
    const DWORD attributes = ::GetFileAttributesW(file.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
        ::SetFileAttributesW(file.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
    }
}

// Runs in this very process as the current user, so the result comes back whole and what the body
// changes in memory stays.
int AsUser(const std::function<int()>& body) { return body(); }

struct HeldByAnotherRun::Parts {
    HANDLE handle = INVALID_HANDLE_VALUE;
};

HeldByAnotherRun::HeldByAnotherRun(const std::filesystem::path& file) : parts_(std::make_unique<Parts>()) {
    // Sharing deletion alone makes other opens for reading or writing fail, while renaming or
    // deleting the file stays possible. A missing file is not created; Held() is then false.
    parts_->handle = ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

HeldByAnotherRun::~HeldByAnotherRun() {
    if (parts_->handle != INVALID_HANDLE_VALUE) ::CloseHandle(parts_->handle);
}

bool HeldByAnotherRun::Held() const { return parts_->handle != INVALID_HANDLE_VALUE; }

std::uint64_t FileIdentity(const std::filesystem::path& file) {
    // Asking for attributes alone does not collide with another handle's share mode, so the
    // identity can be read even while HeldByAnotherRun has the file.
    HANDLE handle =
        ::CreateFileW(file.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return 0;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = ::GetFileInformationByHandle(handle, &info) != 0;
    ::CloseHandle(handle);
    // Joins the two 32-bit halves: high 1 and low 2 give 0x100000002. Failure gives 0.
    return known ? (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow : 0;
}

}  // namespace quimbalet::testsupport
