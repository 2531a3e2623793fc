// FileAccess.h on Linux: file modes and owners, a forked child as nobody, a locking process.
#include "support/FileAccess.h"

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

int WaitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

}  // namespace

bool MakeReadOnly(const std::filesystem::path& file) {
    if (::chmod(file.c_str(), 0444) != 0) return false;
    if (::geteuid() != 0) return true;
    return ::chown(file.c_str(), Nobody, NoGroup) == 0 && ::chown(file.parent_path().c_str(), Nobody, NoGroup) == 0;
}

bool IsReadOnly(const std::filesystem::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 && (info.st_mode & 0222) == 0;
}

std::string AccessState(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return {};
    return "mode " + std::to_string(info.st_mode & 07777) + ", owner " + std::to_string(info.st_uid) + ", group " +
           std::to_string(info.st_gid);
}

void MakeWritable(const std::filesystem::path&) {}

int AsUser(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(10);
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(NoGroup) != 0 || ::setuid(Nobody) != 0)) {
            ::_exit(100);
        }
        ::_exit(body());
    }
    const int status = WaitFor(pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200 + WTERMSIG(status);
}

struct HeldByAnotherRun::Parts {
    pid_t pid = -1;
    int done = -1;  // closed to let the holder go
    bool held = false;
};

HeldByAnotherRun::HeldByAnotherRun(const std::filesystem::path& file) : parts_(std::make_unique<Parts>()) {
    int ready[2], done[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    if (::pipe2(done, O_CLOEXEC) != 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return;
    }
    parts_->pid = ::fork();
    if (parts_->pid == 0) {
        ::alarm(10);
        ::close(ready[0]);
        ::close(done[1]);
        const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        const char held =
            fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fcntl(fd, F_OFD_SETLK, &whole) == 0 ? 1 : 0;
        char end = 0;
        if (::write(ready[1], &held, 1) == 1) (void)::read(done[0], &end, 1);  // until the object ends
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(done[0]);
    char held = 0;
    parts_->held = parts_->pid > 0 && ::read(ready[0], &held, 1) == 1 && held == 1;
    ::close(ready[0]);
    parts_->done = done[1];
}

HeldByAnotherRun::~HeldByAnotherRun() {
    if (parts_->done >= 0) ::close(parts_->done);
    if (parts_->pid > 0) WaitFor(parts_->pid);
}

bool HeldByAnotherRun::Held() const { return parts_->held; }

std::uint64_t FileIdentity(const std::filesystem::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_ino) : 0;
}

}  // namespace quimbalet::testsupport
