// Windows implementation of worker threads (see WorkerThread.h): Ctrl+C and the closing of the
// console reach their own handler thread whatever other threads run, so a plain thread does.
#include "platform/WorkerThread.h"

#include <utility>

namespace quimbalet {

std::thread StartWorkerThread(std::function<void()> work) { return std::thread(std::move(work)); }

}  // namespace quimbalet
