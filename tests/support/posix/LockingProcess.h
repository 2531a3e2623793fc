// Linux tests: another process that holds a lock on a file, taken by `lock` on a descriptor it
// opens for reading and writing, for the life of the object. The child ends itself after ten
// seconds should the test never let it go.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>

namespace quimbalet::testsupport {

class LockingProcess {
public:
    LockingProcess(const std::filesystem::path& path, const std::function<bool(int fd)>& lock) {
        int ready[2], done[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return;
        if (::pipe2(done, O_CLOEXEC) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::alarm(10);
            ::close(ready[0]);
            ::close(done[1]);
            const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
            const char held = fd >= 0 && lock(fd) ? 1 : 0;
            char end = 0;
            if (::write(ready[1], &held, 1) == 1) (void)::read(done[0], &end, 1);  // until the object ends
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(done[0]);
        char held = 0;
        held_ = pid_ > 0 && ::read(ready[0], &held, 1) == 1 && held == 1;
        ::close(ready[0]);
        done_ = done[1];
    }
    ~LockingProcess() {
        if (done_ >= 0) ::close(done_);
        int status = 0;
        if (pid_ > 0)
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
    }
    LockingProcess(const LockingProcess&) = delete;
    LockingProcess& operator=(const LockingProcess&) = delete;

    bool Held() const { return held_; }

private:
    pid_t pid_ = -1;
    int done_ = -1;  // closed to let the holder go
    bool held_ = false;
};

}  // namespace quimbalet::testsupport
