// A thread that does part of a run's work beside the thread that started it. One implementation
// per platform: posix/WorkerThread.cpp, win32/WorkerThread.cpp.
#pragma once

#include <functional>
#include <thread>

namespace quimbalet {

// Starts `work` on a thread of its own; throws std::system_error when no thread can be had.
// On Linux the signals that end a run after removing its temporary file (SignalCleanup.h) are
// blocked in it, so that they reach the run's own thread: that thread blocks them for a moment
// where a handler must not see a half-made change, and a worker must not take them meanwhile.
std::thread StartWorkerThread(std::function<void()> work);

}  // namespace quimbalet
