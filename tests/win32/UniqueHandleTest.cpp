// The handle owners of the Windows file services: each handle closed exactly once, by whichever
// owner holds it last; null and INVALID_HANDLE_VALUE both held as none; a close that fails
// reported where it is asked for, and otherwise leaving the last error alone.
#include <gtest/gtest.h>

#include <windows.h>

#include <initializer_list>
#include <utility>

#include "platform/win32/UniqueHandle.h"

namespace quimbalet::win32 {
namespace {

HANDLE NewEvent() {
    const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_NE(event, nullptr);
    return event;
}

bool IsOpen(HANDLE handle) {
    DWORD flags = 0;
    return ::GetHandleInformation(handle, &flags) != 0;
}

TEST(UniqueHandleTest, ClosesEachHandleOnceWhereverItGoes) {
    const HANDLE first = NewEvent();
    {
        UniqueHandle owner(first);
        EXPECT_TRUE(owner);
        UniqueHandle moved(std::move(owner));
        EXPECT_FALSE(owner);  // NOLINT(bugprone-use-after-move): a moved-from owner holds none
        EXPECT_EQ(moved.get(), first);
        { const UniqueHandle gone(std::move(owner)); }
        EXPECT_TRUE(IsOpen(first));

        const HANDLE second = NewEvent();
        UniqueHandle other(second);
        other = std::move(moved);  // the handle it held goes at once
        EXPECT_FALSE(IsOpen(second));
        EXPECT_TRUE(IsOpen(first));
    }
    EXPECT_FALSE(IsOpen(first));

    const HANDLE third = NewEvent();
    UniqueHandle owner(third);
    const HANDLE released = owner.release();
    EXPECT_FALSE(owner);
    owner.reset();
    EXPECT_TRUE(IsOpen(released));  // the caller's now
    ::CloseHandle(released);
}

TEST(UniqueHandleTest, NullAndInvalidAreNone) {
    for (const HANDLE none : {HANDLE{nullptr}, INVALID_HANDLE_VALUE}) {
        UniqueHandle owner(none);
        EXPECT_FALSE(owner);
        ::SetLastError(ERROR_FILE_NOT_FOUND);
        EXPECT_TRUE(owner.Close());
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));  // nothing was closed
    }
}

// A handle closed elsewhere: Close() reports the failure and holds none afterwards; the quiet
// close of reset() leaves the last error as it was.
TEST(UniqueHandleTest, CloseReportsFailureAndResetKeepsTheLastError) {
    const HANDLE first = NewEvent();
    UniqueHandle reported(first);
    ::CloseHandle(first);
    EXPECT_FALSE(reported.Close());
    EXPECT_FALSE(reported);

    const HANDLE second = NewEvent();
    UniqueHandle quiet(second);
    ::CloseHandle(second);
    ::SetLastError(ERROR_FILE_NOT_FOUND);
    quiet.reset();
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
}  // namespace quimbalet::win32
