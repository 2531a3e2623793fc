// FileAccess.h on Linux: file modes and owners, a forked child as nobody, a locking process.
#include "support/FileAccess.h"

#include "support/posix/LockingProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace quimbalet::testsupport {

namespace {

constexpr uid_t Nobody = 65534;
constexpr gid_t NoGroup = 65534;

// A signal can interrupt waitpid before the child has ended; the EINTR loop waits again, so the
// returned status is that of the finished child.
int WaitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

}  // namespace

// Root may write whatever the mode says, so under root the file and its folder also go to Nobody,
// the user AsUser's child becomes. That child then meets a read-only file it owns, in a folder it
// may change.
bool MakeReadOnly(const std::filesystem::path& file) {
    if (::chmod(file.c_str(), 0444) != 0) return false;
    if (::geteuid() != 0) return true;
    return ::chown(file.c_str(), Nobody, NoGroup) == 0 && ::chown(file.parent_path().c_str(), Nobody, NoGroup) == 0;
}

// Looks at the three write bits alone, so root gets the same answer as others. A missing file
// counts as not read-only.
bool IsReadOnly(const std::filesystem::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 && (info.st_mode & 0222) == 0;
}

// The mode is printed in decimal: 0444 reads "mode 292". The mask drops the file type bits. Empty
// when the file cannot be examined.
std::string AccessState(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return {};
    return "mode " + std::to_string(info.st_mode & 07777) + ", owner " + std::to_string(info.st_uid) + ", group " +
           std::to_string(info.st_gid);
}

// Nothing to undo here: deleting a file on Linux takes write permission on its folder, not on the
// file.
void MakeWritable(const std::filesystem::path&) {}

// The body's result passes through an exit status, so just its low 8 bits arrive. A child killed
// by a signal gives 200 plus the signal: the ten-second alarm, SIGALRM (14), gives 214.
int AsUser(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(10);
        // Groups first, user last: once setuid has given up root, the process may no longer change
        // its groups.
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(NoGroup) != 0 || ::setuid(Nobody) != 0)) {
            ::_exit(100);
        }
        ::_exit(body());
    }
    const int status = WaitFor(pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200 + WTERMSIG(status);
}

// Takes both a flock lock and an open file description lock, since on a local Linux file system
// neither kind conflicts with the other.
struct HeldByAnotherRun::Parts {
    explicit Parts(const std::filesystem::path& file)
        : holder(file, [](int fd) {
              // Zeroed start and length mean the whole file, however far it grows; F_OFD_SETLK
              // also requires l_pid to be 0.
              struct flock whole {};
              whole.l_type = F_WRLCK;
              whole.l_whence = SEEK_SET;
              return ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fcntl(fd, F_OFD_SETLK, &whole) == 0;
          }) {}
    LockingProcess holder;
};

HeldByAnotherRun::HeldByAnotherRun(const std::filesystem::path& file) : parts_(std::make_unique<Parts>(file)) {}

HeldByAnotherRun::~HeldByAnotherRun() = default;

bool HeldByAnotherRun::Held() const { return parts_->holder.Held(); }

// An inode number tells files apart within one file system; 0 means the file could not be
// examined.
std::uint64_t FileIdentity(const std::filesystem::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_ino) : 0;
}

}  // namespace quimbalet::testsupport
