// A worker thread must never take the signals that end a run with cleanup: the run's own thread
// blocks them for a moment where a handler must not see a half-made change, and a worker that
// took them meanwhile would run the handler there. The starting thread's mask stays as it was.
#include <gtest/gtest.h>

#include <signal.h>

#include "platform/WorkerThread.h"

namespace quimbalet {
namespace {

sigset_t CurrentMask() {
    sigset_t mask;
    sigemptyset(&mask);
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return mask;
}

TEST(WorkerThread, BlocksTheSignalsThatEndARunAndLeavesTheCallersMask) {
    const sigset_t before = CurrentMask();
    ASSERT_FALSE(sigismember(&before, SIGTERM));
    sigset_t inWorker;
    std::thread worker = StartWorkerThread([&] { inWorker = CurrentMask(); });
    worker.join();
    const sigset_t after = CurrentMask();
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        EXPECT_TRUE(sigismember(&inWorker, signal)) << sigabbrev_np(signal);
        EXPECT_EQ(sigismember(&after, signal), sigismember(&before, signal)) << sigabbrev_np(signal);
    }
}

}  // namespace
}  // namespace quimbalet
