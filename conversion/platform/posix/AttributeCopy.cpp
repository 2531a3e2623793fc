// The owner, mode and attribute copy of AttributeCopy.h.
#include "platform/posix/AttributeCopy.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/SystemCalls.h"

namespace quimbalet {

namespace {

constexpr std::string_view AccessAcl = "system.posix_acl_access";

// The names of the file's extended attributes; empty when it has none or they cannot be listed.
std::vector<std::string> AttributeNames(int fd) {
    std::vector<char> list;
    // The size is asked first and the list read second, so the list can grow in between; ERANGE
    // then starts another round. After four such rounds the list is empty and no names are
    // returned.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = sys::flistxattr(fd, nullptr, 0);
        if (size <= 0) return {};
        list.resize(static_cast<std::size_t>(size));
        const ssize_t got = sys::flistxattr(fd, list.data(), list.size());
        if (got >= 0) {
            list.resize(static_cast<std::size_t>(got));
            break;
        }
        if (errno != ERANGE) return {};
        list.clear();  // grown meanwhile
    }
    std::vector<std::string> names;
    // The kernel returns the names one after the other, each ended by a zero byte: for "user.a"
    // and "user.b", 14 bytes in all, `at` goes 0, 7, 14.
    for (std::size_t at = 0; at < list.size();) {
        const std::string name(list.data() + at);
        at += name.size() + 1;
        if (!name.empty()) names.push_back(name);
    }
    return names;
}

// The value is bytes, not text, and may hold zeros, so its length comes from the call. nullopt
// means it could not be read, which the caller treats like a failed set.
std::optional<std::vector<char>> AttributeValue(int fd, const std::string& name) {
    std::vector<char> value;
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = sys::fgetxattr(fd, name.c_str(), nullptr, 0);
        if (size < 0) return std::nullopt;
        value.resize(static_cast<std::size_t>(size));
        const ssize_t got = sys::fgetxattr(fd, name.c_str(), value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return value;
        }
        if (errno != ERANGE) return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

void CopyOwnerModeAndAttributes(int fd, int previousFd, const struct stat& previous) {
    mode_t mode = previous.st_mode & 07777;
    bool groupKept = true;
    struct stat now {};
    if (sys::fstat(fd, &now) != 0) return;
    // Owner and group are tried together, then the group alone, as -1 leaves the owner unchanged.
    // Only when both calls fail is the group lost: a mode of 02775 then becomes 0705.
    if ((now.st_uid != previous.st_uid || now.st_gid != previous.st_gid) &&
        sys::fchown(fd, previous.st_uid, previous.st_gid) != 0 &&
        sys::fchown(fd, static_cast<uid_t>(-1), previous.st_gid) != 0) {
        groupKept = false;
        mode &= ~static_cast<mode_t>(S_ISGID | S_IRWXG);
    }
    // A list the new file took from its folder's default one goes: the previous file's rules.
    if (sys::fremovexattr(fd, AccessAcl.data()) != 0 && errno != ENODATA && errno != ENOTSUP) mode &= 0700;
    // This comes after fchown(), which can clear the set-user-ID and set-group-ID bits, and after
    // the list's removal, since with a list in place the group bits would set its mask instead of
    // the group's permissions.
    if (sys::fchmod(fd, mode) != 0) return;
    for (const auto& name : AttributeNames(previousFd)) {
        const bool acl = name == AccessAcl;
        if (acl && !groupKept) continue;
        const auto value = AttributeValue(previousFd, name);
        const bool set = value && sys::fsetxattr(fd, name.c_str(), value->data(), value->size(), 0) == 0;
        // The group bits set above were the old list's mask. Without the list they would apply to
        // the file's group, so 0640 becomes 0600 here.
        if (acl && !set) sys::fchmod(fd, mode & ~static_cast<mode_t>(S_IRWXG));
    }
}

}  // namespace quimbalet
