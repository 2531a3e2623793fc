// The temporary files of TemporaryFile.h.
#include "platform/posix/TemporaryFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

#include "platform/TemporaryNames.h"
#include "platform/posix/CommitRecord.h"
#include "platform/posix/SystemCalls.h"

namespace quimbalet {

namespace {

// Has the file `name` in the folder removed by a signal that ends the process; false when no
// more files can be registered.
bool RemoveOnSignal(Temporary& temporary, int folder, const std::string& name) {
    try {
        temporary.cleanup.emplace(folder, name.c_str());
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

}  // namespace

bool CreateTemporary(int folder, mode_t mode, Temporary& temporary) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = NewTemporaryName();
        UniqueFd fd;
        {
            BlockedSignals blocked;
            if (!RemoveOnSignal(temporary, folder, name)) return false;
            fd.reset(sys::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
            const int error = errno;
            // The name is another's, or nothing was made: a signal must not remove it.
            if (!fd) temporary.cleanup.reset();
            errno = error;
        }
        if (!fd) {
            if (errno == EEXIST) continue;
            return false;
        }
        struct stat locked {};
        struct stat named {};
        if (sys::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && sys::fstat(fd.get(), &locked) == 0 &&
            sys::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameInode(locked, named)) {
            temporary.name = std::move(name);
            temporary.fd = std::move(fd);
            return true;
        }
        // Whoever took it removes it; one we could not lock for another reason, the next run.
        temporary.cleanup.reset();
        fd.reset();
    }
    return false;
}

void RemoveTemporary(int folder, Temporary& temporary) noexcept {
    temporary.fd.reset();
    if (!temporary.name.empty()) sys::unlinkat(folder, temporary.name.c_str(), 0);
    temporary.name.clear();
    temporary.cleanup.reset();
}

void Forget(Temporary& temporary) noexcept {
    temporary.name.clear();
    temporary.cleanup.reset();
}

}  // namespace quimbalet
