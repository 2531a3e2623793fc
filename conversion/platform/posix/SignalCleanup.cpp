// Signal handlers that remove registered temporary files; see SignalCleanup.h.
#include "platform/posix/SignalCleanup.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace quimbalet {

namespace {

// Keeps a fixed table of eight slots that a signal handler can walk without locks. Constructing a
// SignalCleanup fills a free slot and destroying it frees the slot, both under one mutex and with
// the ending signals blocked in the calling thread. The first registration installs the signal
// actions and the last release puts the saved ones back.
constexpr std::array<int, 3> EndingSignals = {SIGTERM, SIGINT, SIGHUP};

struct Slot {
    std::atomic<int> folder{-1};  // -1: free
    char name[64] = {};
};

// Written only under Guard(); the handler reads folder and name without locks.
std::array<Slot, 8> slots;
// Slots in use, guarded by Guard(): going from 0 to 1 installs the actions, from 1 to 0 restores
// them.
int registered = 0;
std::array<struct sigaction, EndingSignals.size()> previousEnding;
std::array<bool, EndingSignals.size()> caught{};
struct sigaction previousFileSize;

std::mutex& Guard() {
    static std::mutex guard;
    return guard;
}

static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the slots without locks");

extern "C" void RemoveTemporariesAndEnd(int signal) {
    const int saved = errno;
    for (auto& slot : slots) {
        const int folder = slot.folder.load(std::memory_order_acquire);
        // The name is resolved against the folder descriptor, which must therefore stay open while
        // registered. A failed unlink does not stop the loop.
        if (folder >= 0) ::unlinkat(folder, slot.name, 0);
    }
    // The signal is blocked while its handler runs: it ends the process as soon as we return.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    errno = saved;
}

void Install() {
    struct sigaction action {};
    action.sa_handler = RemoveTemporariesAndEnd;
    sigemptyset(&action.sa_mask);
    // The other ending signals wait too, so none interrupts the removal in this thread.
    for (int signal : EndingSignals) sigaddset(&action.sa_mask, signal);
    for (std::size_t i = 0; i < EndingSignals.size(); ++i) {
        ::sigaction(EndingSignals[i], nullptr, &previousEnding[i]);
        // A signal the process ignores does not end it: nothing to clean up then.
        caught[i] = previousEnding[i].sa_handler != SIG_IGN;
        if (caught[i]) ::sigaction(EndingSignals[i], &action, nullptr);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, &previousFileSize);
}

void Restore() {
    for (std::size_t i = 0; i < EndingSignals.size(); ++i) {
        // An ignored signal was never changed, so it has nothing to restore.
        if (caught[i]) ::sigaction(EndingSignals[i], &previousEnding[i], nullptr);
    }
    ::sigaction(SIGXFSZ, &previousFileSize, nullptr);
}

}  // namespace

BlockedSignals::BlockedSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : EndingSignals) sigaddset(&set, signal);
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

BlockedSignals::~BlockedSignals() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

SignalCleanup::SignalCleanup(int folder, const char* name) : slot_(-1) {
    // 63 bytes fit with the terminator; 64 throw before a slot is touched.
    if (std::strlen(name) >= sizeof slots[0].name) throw std::runtime_error("temporary file name too long");
    BlockedSignals blocked;
    std::lock_guard lock(Guard());
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (slots[i].folder.load(std::memory_order_relaxed) >= 0) continue;
        std::memcpy(slots[i].name, name, std::strlen(name) + 1);  // fits: measured above
        // Stored after the name: the release pairs with the handler's acquire, so a folder of 0 or
        // more means a complete name.
        slots[i].folder.store(folder, std::memory_order_release);
        slot_ = static_cast<int>(i);
        // A second Install() would save our own handler as the previous action.
        if (registered++ == 0) Install();
        return;
    }
    throw std::runtime_error("too many temporary files");
}

SignalCleanup::~SignalCleanup() {
    BlockedSignals blocked;
    std::lock_guard lock(Guard());
    // Ends the registration only; the file itself is not removed here.
    slots[static_cast<std::size_t>(slot_)].folder.store(-1, std::memory_order_release);
    if (--registered == 0) Restore();
}

}  // namespace quimbalet
