// POSIX implementation of worker threads (see WorkerThread.h).
#include "platform/WorkerThread.h"

#include <utility>

#include "platform/posix/SignalCleanup.h"

namespace quimbalet {

std::thread StartWorkerThread(std::function<void()> work) {
    // A new thread starts with the signals its parent blocks blocked.
    const BlockedSignals blocked;
    return std::thread(std::move(work));
}

}  // namespace quimbalet
