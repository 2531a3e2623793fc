// The owner of one open file descriptor, closed when the owner ends: open files never leak out
// of an early return or an exception, and a descriptor has one owner at a time.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace quimbalet {

// Move-only. A negative descriptor stands for none. Closing is quiet: its result is not seen,
// and errno stays as it was, so that an owner going out of scope never hides the error of the
// call before it. Where the moment of the close matters (a lock it releases), call reset().
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    ~UniqueFd() { reset(); }

    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    explicit operator bool() const noexcept { return valid(); }

    // The descriptor, no longer owned; none is left here.
    [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }

    // Closes the descriptor held, if any, and takes `fd` in its place.
    void reset(int fd = -1) noexcept {
        const int old = std::exchange(fd_, fd);
        if (old < 0) return;
        const int error = errno;
        ::close(old);
        errno = error;
    }

private:
    int fd_ = -1;
};

}  // namespace quimbalet
