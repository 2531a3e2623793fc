// Owners of the system's handles, closed when the owner ends: a file or other kernel object's
// HANDLE (CloseHandle) and a FindFirstFileW search (FindClose), so that none leaks out of an
// early return or an exception, and each has one owner at a time.
#pragma once

#include <windows.h>

#include <utility>

namespace quimbalet::win32 {

// How each kind of handle is closed; true when it was.
struct CloseKernelHandle {
    static bool Close(HANDLE handle) noexcept { return ::CloseHandle(handle) != 0; }
};
struct CloseSearchHandle {
    static bool Close(HANDLE handle) noexcept { return ::FindClose(handle) != 0; }
};

// Move-only. INVALID_HANDLE_VALUE and null both stand for none. Closing by the destructor or by
// reset() is quiet: its result is not seen, and the thread's last error stays as it was, so that
// an owner going out of scope never hides the error of the call before it. Where a failed close
// matters (the data written through the handle), Close() reports it.
template <class Closer>
class BasicUniqueHandle {
public:
    BasicUniqueHandle() = default;
    explicit BasicUniqueHandle(HANDLE handle) noexcept : handle_(handle) {}
    ~BasicUniqueHandle() { reset(); }

    BasicUniqueHandle(BasicUniqueHandle&& other) noexcept : handle_(other.release()) {}
    BasicUniqueHandle& operator=(BasicUniqueHandle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    BasicUniqueHandle(const BasicUniqueHandle&) = delete;
    BasicUniqueHandle& operator=(const BasicUniqueHandle&) = delete;

    HANDLE get() const noexcept { return handle_; }
    bool valid() const noexcept { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    explicit operator bool() const noexcept { return valid(); }

    // The handle, no longer owned; none is left here.
    [[nodiscard]] HANDLE release() noexcept { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

    // Closes the handle held, if any, and takes `handle` in its place.
    void reset(HANDLE handle = INVALID_HANDLE_VALUE) noexcept {
        HANDLE old = std::exchange(handle_, handle);
        if (old == INVALID_HANDLE_VALUE || old == nullptr) return;
        const DWORD error = ::GetLastError();
        Closer::Close(old);
        ::SetLastError(error);
    }

    // Closes the handle now; false when the system reports the close failed (the last error
    // says why). None is held afterwards either way. True when there was none.
    [[nodiscard]] bool Close() noexcept {
        HANDLE old = release();
        return old == INVALID_HANDLE_VALUE || old == nullptr || Closer::Close(old);
    }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

using UniqueHandle = BasicUniqueHandle<CloseKernelHandle>;
using UniqueSearchHandle = BasicUniqueHandle<CloseSearchHandle>;

}  // namespace quimbalet::win32
