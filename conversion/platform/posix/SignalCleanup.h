// Removal of this process's temporary files when a signal ends it, and a file size limit turned
// into a failed write rather than the end of the process.
#pragma once

#include <signal.h>

namespace quimbalet {

// SIGTERM, SIGINT and SIGHUP blocked in this thread for the life of the object: one that comes
// meanwhile is handled when the object ends. Keeps a handler from seeing a half-made change,
// such as a file created but not yet registered, or a name that for a moment holds another file.
class BlockedSignals {
public:
    BlockedSignals();
    ~BlockedSignals();
    BlockedSignals(const BlockedSignals&) = delete;
    BlockedSignals& operator=(const BlockedSignals&) = delete;

private:
    sigset_t previous_;
};

// A temporary file, `name` in the folder open as `folder`, that SIGTERM, SIGINT or SIGHUP must
// not leave behind. While any is registered the three signals (those not ignored) are caught:
// the handler unlinks every registered file, then ends the process by the same signal with its
// default action; and SIGXFSZ is ignored, so that a write past the file size limit fails with
// EFBIG. The previous actions come back when the last one is released.
class SignalCleanup {
public:
    // Registers the file; `name` must be shorter than 64 bytes. Throws std::runtime_error when
    // too many files are registered at once.
    SignalCleanup(int folder, const char* name);
    ~SignalCleanup();
    SignalCleanup(const SignalCleanup&) = delete;
    SignalCleanup& operator=(const SignalCleanup&) = delete;

private:
    int slot_;
};

}  // namespace quimbalet
