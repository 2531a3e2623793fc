// The descriptor owner of the POSIX file services: each descriptor closed exactly once, by
// whichever owner holds it last, and never behind the back of a caller that took it over.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/posix/UniqueFd.h"

namespace quimbalet {
namespace {

int OpenNull() {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    return fd;
}

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFdTest, ClosesEachDescriptorOnceWhereverItGoes) {
    const int first = OpenNull();
    {
        UniqueFd owner(first);
        EXPECT_TRUE(owner);
        UniqueFd moved(std::move(owner));
        EXPECT_FALSE(owner);  // NOLINT(bugprone-use-after-move): a moved-from owner holds none
        EXPECT_EQ(moved.get(), first);
        { const UniqueFd gone(std::move(owner)); }
        EXPECT_TRUE(IsOpen(first));

        const int second = OpenNull();
        UniqueFd other(second);
        other = std::move(moved);  // the descriptor it held goes at once
        EXPECT_FALSE(IsOpen(second));
        EXPECT_TRUE(IsOpen(first));
        EXPECT_EQ(other.get(), first);
    }
    EXPECT_FALSE(IsOpen(first));

    const int third = OpenNull();
    const int fourth = OpenNull();
    UniqueFd owner(third);
    owner.reset(fourth);
    EXPECT_FALSE(IsOpen(third));
    EXPECT_TRUE(IsOpen(fourth));
    const int released = owner.release();
    EXPECT_FALSE(owner);
    owner.reset();
    EXPECT_TRUE(IsOpen(released));  // the caller's now
    ::close(released);
}

// A close that fails (here: a descriptor already closed elsewhere) leaves errno as it was, so an
// owner going out of scope never changes the error of the call before it.
TEST(UniqueFdTest, ClosingKeepsErrno) {
    const int fd = OpenNull();
    UniqueFd owner(fd);
    ::close(fd);
    errno = ENOENT;
    owner.reset();
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace quimbalet
