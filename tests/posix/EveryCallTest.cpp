// Nothing lost on any path: every file call of a small run failed in turn, with each error that
// call can meet, and the run ended there by SIGKILL and by SIGTERM (through its own handler);
// every allocation of the run failed in turn too. After each such run, and again after one more
// normal run, the page file, its backup and the folder must be in a state the commit allows:
// - pages.wbx is the previous file or the new one (or nothing, where there was none), never
//   anything else; where memory ran out after writing began, the sections written so far may
//   stay, as they do for a damaged page data file;
// - the previous file survives as pages.wbx, as pages.wbx.bak, or, when the run ended in the
//   middle of its commit, as the pending previous version that the next run makes the backup;
// - the older backup changes only once the new file is in place;
// - success means the new file in place and the previous one as the backup;
// - the normal run after it succeeds, leaves the new file and the previous one as its backup, and
//   nothing else: no temporary file, no pending version.
// Runs: a new page file, an update in cp932 and one in UTF-16, each with an older backup; each
// also after a killed run's leftovers; each on both of the kernel's ways (the exchange of two
// names and OFD locks, or neither); one whose zuv.dat is read in two pieces, so that the
// reading thread makes calls of its own; runs that start from each state a killed commit leaves
// (docs/commit-protocol.md: after steps 3, 4a, 5a and 4b), so that every call of the run that
// finishes it fails in turn; and a disk that dies: from the k-th call on every file call fails,
// for every k. The calls of each thread are counted apart.
//
// What was tried and the states seen are printed, and written to the file named by
// QUIMBALET_HARNESS_REPORT when it is set.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ConversionErrors.h"
#include "ConvertPages.h"
#include "platform/SystemCallFaults.h"
#include "platform/TemporaryNames.h"
#include "platform/posix/KernelCalls.h"
#include "support/EveryCallLoop.h"
#include "support/EveryCallRuns.h"
#include "support/FailingAllocation.h"
#include "support/FolderContents.h"
#include "support/NamedCall.h"
#include "support/PageFileRuns.h"
#include "support/TempFolder.h"
#include "support/Utf16File.h"

namespace quimbalet {
namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempFolder;
using testsupport::WriteFile;

// ---- The injection, as the child that makes the run sees it: a call failed, or the process
// ended there by SIGKILL or by SIGTERM (through the run's own handler).

enum class Action { Fail, Kill, Terminate };

using testsupport::CallInjection;
using testsupport::EveryCallState;

void Kill() { ::kill(::getpid(), SIGKILL); }
void Terminate() { ::kill(::getpid(), SIGTERM); }

CallInjection InjectionOf(bool onMain, long target, Action action, int error) {
    return {onMain, target, action == Action::Fail ? error : 0,
            action == Action::Kill        ? Kill
            : action == Action::Terminate ? Terminate
                                          : nullptr};
}

// The errors each call can meet, as the system documents them for files on a local disk; EINTR
// where a call on a regular file may see it, EINVAL where it tells of a missing feature.
const std::map<std::string, std::vector<int>, std::less<>> ErrorsOf = {
    {"open", {EACCES, EIO, ENOMEM}},
    {"openat", {EACCES, EIO, ENOSPC}},
    {"stat", {EIO, EACCES}},
    {"fstat", {EIO, ENOMEM}},
    {"fstatat", {EIO, EACCES}},
    {"readlinkat", {EIO}},
    {"read", {EIO, EINTR}},
    {"pread", {EIO, EINTR}},
    {"write", {ENOSPC, EIO, EINTR}},
    {"fsync", {EIO, ENOSPC}},
    {"flock", {EWOULDBLOCK, ENOLCK}},
    {"fcntl", {EINVAL, ENOLCK, EAGAIN}},
    {"ioctl", {ENOTTY, EIO}},
    {"renameat", {EIO, EACCES, ENOSPC}},
    {"renameat2", {EINVAL, EIO, EACCES}},
    {"linkat", {EPERM, EMLINK, EIO}},
    {"unlinkat", {EIO, EACCES}},
    {"fchown", {EPERM, EIO}},
    {"fchmod", {EPERM, EIO}},
    {"flistxattr", {EIO, ENOTSUP}},
    {"fgetxattr", {EIO, ENODATA}},
    {"fsetxattr", {EIO, ENOSPC}},
    {"fremovexattr", {EIO, ENODATA}},
    {"fdopendir", {ENOMEM}},
    {"malloc", {ENOMEM}},  // a large block of memory
};

// Blocks the ending signals in this thread for good and starts a thread that takes them.
void TakeSignalsOnAnotherThread() {
    sigset_t ending;
    sigemptyset(&ending);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ending, signal);
    ::pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    std::thread([ending] {
        ::pthread_sigmask(SIG_UNBLOCK, &ending, nullptr);
        for (;;) ::pause();
    }).detach();
}

// ---- The runs.

// A state a killed commit leaves (docs/commit-protocol.md), made by a run of the same page data
// ended by SIGKILL at the call that follows its step, for the run under test to start from.
struct KilledAt {
    const char* step;
    testsupport::NamedCall call;
    bool oldKernel = false;
};

// Once the pending file of pages.wbx stands in the folder the run to kill works in.
fs::path pendingFolder;
bool PendingThere();

const KilledAt AfterKeepingThePrevious{"3", {.call = "renameat2", .when = PendingThere}};
const KilledAt AfterTheExchange{"4a", {.call = "renameat"}};
const KilledAt AfterTheBackup{"5a", {.call = "unlinkat", .after = "renameat"}};
const KilledAt AfterTheRename{"4b", {.call = "renameat", .nth = 2}, true};

struct Scenario {
    const char* name = "";
    bool update = false;     // a page file is there
    bool utf16 = false;      // ... in UTF-16
    bool leftovers = false;  // what a killed run left: a half-written temporary, a pending previous version
    bool oldKernel = false;  // no exchange of two names, no OFD locks
    bool twoPieces = false;  // zuv.dat larger than the reader's window
    // The ending signals taken by another thread of the process, as a toolkit's own threads
    // take them, while the run's thread goes on: their handler runs beside the run, wherever
    // it stands, inside the steps that hold the signals back in the run's thread too.
    bool otherThreadTakesSignals = false;
    const KilledAt* killedAt = nullptr;  // the run starts from what a commit killed there left
    // A disk that dies: from the k-th call of the run's thread on, every file call fails, for
    // every k, instead of one call failed or ended at a time.
    bool diskDies = false;
};

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

using testsupport::OlderBackup;
using testsupport::PreviousFileOf;
using namespace testsupport::everycall;

class Folder {
public:
    explicit Folder(const Scenario& scenario) {
        fs::create_directories(input);
        fs::create_directories(output);
        WriteFile(input / "zuv.dat", testsupport::SamplePageData(scenario.twoPieces ? 500 : 3));
        WriteFile(input / "zuv.ini", testsupport::SampleSettings);
        if (scenario.update) {
            WriteFile(pages, PreviousFileOf(scenario.utf16));
            WriteFile(backup, OlderBackup);
        }
        if (scenario.killedAt) KillARunAt(*scenario.killedAt);
        if (scenario.leftovers) {
            WriteFile(output / ".quimbalet-0killed0.tmp", "[Static]\r\nPageN");
            // A run killed after it kept the previous version, before it replaced it (the record
            // in the name is that run's, which the next run needs not: the page file is the
            // pending file still).
            if (scenario.update) {
                fs::create_hard_link(pages, output / PendingName("pages.wbx", PendingRole::Previous, 0x5eed));
            }
        }
    }

    int Run() const { return testsupport::RunForOutcome(input / "zuv.dat", input / "zuv.ini", pages); }

    // A run of the same page data, in a child, ended by SIGKILL at `at`.
    void KillARunAt(const KilledAt& at) const {
        const pid_t child = ::fork();
        if (child == 0) {
            SetOldKernelForTesting(at.oldKernel);
            pendingFolder = output;
            testsupport::StrikeAt(at.call, Kill);
            Run();
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the run to kill after step " << at.step;
    }

    // The hidden entries: temporary files and pending versions.
    std::vector<std::string> Hidden() const { return testsupport::HiddenEntries(output); }

    TempFolder folder;
    fs::path input = folder / "input";
    fs::path output = folder / "output";
    fs::path pages = output / "pages.wbx";
    fs::path backup = output / "pages.wbx.bak";

    // The pending previous file, when there is one (one at most: a run finishes or removes the
    // one it finds before it makes its own).
    std::optional<std::string> Pending() const {
        for (const auto& name : Hidden())
            if (PendingRecord(name, "pages.wbx", PendingRole::Previous)) return ReadFile(output / name);
        return std::nullopt;
    }
};

bool PendingThere() {
    for (const auto& name : testsupport::HiddenEntries(pendingFolder))
        if (PendingRecord(name, "pages.wbx", PendingRole::Previous)) return true;
    return false;
}

// What the new file holds: the result of a run without faults.
std::string NewFile(const Scenario& scenario) {
    const Folder folder(scenario);
    SetOldKernelForTesting(scenario.oldKernel);
    EXPECT_EQ(folder.Run(), Converted);
    SetOldKernelForTesting(false);
    return ReadFile(folder.pages).value_or("");
}

// The calls of a run without faults, by thread.
testsupport::CallCensus Census(const Scenario& scenario) {
    const Folder folder(scenario);
    SetOldKernelForTesting(scenario.oldKernel);
    auto census = testsupport::TakeCensus([&] { EXPECT_EQ(folder.Run(), Converted); });
    SetOldKernelForTesting(false);
    return census;
}

struct Tried {
    long mainCalls = 0, workerCalls = 0, allocations = 0, runs = 0;
    std::map<std::string, long> states;  // after the injected run
};

class EveryCall : public ::testing::TestWithParam<Scenario> {
protected:
    // Makes one run with the injection in a child; checks the folder after it and after one more
    // normal run. `fault` arms the child; false when the injection never came (the run made
    // fewer calls).
    bool TryOne(const std::string& what, const std::function<void()>& fault, const std::function<bool()>& came) {
        const Scenario& scenario = GetParam();
        const Folder folder(scenario);
        const fs::path dat = folder.input / "zuv.dat";
        const fs::path ini = folder.input / "zuv.ini";
        const pid_t child = ::fork();
        if (child == 0) {
            // Nothing but the run between arming and disarming: the child never returns to the
            // test framework.
            SetOldKernelForTesting(scenario.oldKernel);
            if (scenario.otherThreadTakesSignals) TakeSignalsOnAnotherThread();
            fault();
            const int outcome = testsupport::RunForOutcome(dat, ini, folder.pages);
            const bool injected = came();
            EveryCallState::Of().Stop();
            testsupport::FailAllocation(0);
            ::_exit(outcome + (injected ? 0 : 50));
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) >= 50) return false;
        ++tried_.runs;
        const int outcome = WIFEXITED(status) ? WEXITSTATUS(status) : Crashed;
        const bool signalled = WIFSIGNALED(status);
        SCOPED_TRACE(
            what + ", ended " +
            (signalled ? "by signal " + std::to_string(WTERMSIG(status)) : "with outcome " + std::to_string(outcome)));
        EXPECT_TRUE(signalled || outcome != Crashed);
        if (signalled) {
            EXPECT_TRUE(WTERMSIG(status) == SIGKILL || WTERMSIG(status) == SIGTERM);
        }

        const auto page = ReadFile(folder.pages);
        const auto backup = ReadFile(folder.backup);
        const auto pending = folder.Pending();
        const std::string state = StateName(page, backup, pending, folder.Hidden());
        tried_.states[state]++;
        SCOPED_TRACE("left " + state);
        const bool keptPrefix = outcome == OutOfMemory && page != previous_ && page != new_;
        if (!keptPrefix) {
            EXPECT_TRUE(page == previous_ || page == new_) << "pages.wbx holds something else";
        }
        if (scenario.update) {
            EXPECT_TRUE(page == previous_ || backup == previous_ || pending == previous_)
                << "the previous file is gone";
        }
        if (page == previous_) {
            EXPECT_TRUE(backup == older_) << "the older backup changed, the new file not in place";
        }
        if (!signalled && outcome == Converted) {
            EXPECT_TRUE(page == new_ && backup == previous_) << "success without the new file and its backup";
        }

        // One more run, as the user would make after a failure.
        SetOldKernelForTesting(scenario.oldKernel);
        EXPECT_EQ(folder.Run(), Converted) << "the run after it";
        SetOldKernelForTesting(false);
        const auto pageAfter = ReadFile(folder.pages);
        const auto backupAfter = ReadFile(folder.backup);
        const std::string after = StateName(pageAfter, backupAfter, folder.Pending(), folder.Hidden());
        EXPECT_TRUE(pageAfter == new_) << "after the run after it: " << after;
        if (scenario.update && !keptPrefix) {
            EXPECT_TRUE(backupAfter == previous_) << "after the run after it: " << after;
        }
        EXPECT_EQ(folder.Hidden(), std::vector<std::string>{}) << "left behind after the run after it";
        return true;
    }

    std::string StateName(const std::optional<std::string>& page, const std::optional<std::string>& backup,
                          const std::optional<std::string>& pending, const std::vector<std::string>& hidden) const {
        const auto name = [&](const std::optional<std::string>& file) {
            return testsupport::ContentName(file, previous_, new_);
        };
        std::size_t temporaries = 0;
        for (const auto& entry : hidden) temporaries += IsTemporaryName(entry) ? 1 : 0;
        return "page " + name(page) + ", .bak " + name(backup) + ", pending " + name(pending) + ", temporaries " +
               std::to_string(temporaries);
    }

    void Report() const {
        std::ostringstream heading;
        heading << GetParam().name << ": " << tried_.mainCalls << " calls of the run's thread, " << tried_.workerCalls
                << " of the reading thread, " << tried_.allocations << " allocations; " << tried_.runs
                << " runs with a fault";
        const std::string text = testsupport::StatesReport(heading.str(), tried_.states);
        std::cout << text;
        if (const char* report = std::getenv("QUIMBALET_HARNESS_REPORT")) std::ofstream(report, std::ios::app) << text;
    }

    std::string new_;
    std::optional<std::string> previous_;
    std::optional<std::string> older_;
    Tried tried_;
};

TEST_P(EveryCall, LeavesNothingLost) {
    const Scenario& scenario = GetParam();
    new_ = NewFile(scenario);
    ASSERT_FALSE(new_.empty());
    if (scenario.update) {
        previous_ = PreviousFileOf(scenario.utf16);
        older_ = OlderBackup;
    }
    const auto census = Census(scenario);
    tried_.mainCalls = static_cast<long>(census.main.size());
    tried_.workerCalls = static_cast<long>(census.worker.size());
    if (scenario.twoPieces) {
        EXPECT_GE(census.worker.size(), 2u) << "zuv.dat was not read in pieces";
    }
    if (scenario.diskDies) {
        for (long k = 1; k <= tried_.mainCalls && !HasFailure(); ++k) {
            TryOne(
                "every file call failing with EIO from call " + std::to_string(k) + " on",
                [k] { EveryCallState::Of().StartCounting({.target = k, .error = EIO, .onward = true}); },
                [] { return EveryCallState::Of().Fired(); });
        }
        Report();
        return;
    }

    testsupport::ForEveryCall(census, ErrorsOf, [&](const testsupport::CensusCall& call) {
        std::vector<std::pair<Action, int>> faults = {{Action::Kill, 0}, {Action::Terminate, 0}};
        for (const int error : call.errors) faults.emplace_back(Action::Fail, error);
        for (const auto& [action, error] : faults) {
            const std::string what = call.Describe() + " " +
                                     (action == Action::Fail   ? "failing with errno " + std::to_string(error)
                                      : action == Action::Kill ? "killed"
                                                               : "terminated");
            TryOne(
                what,
                [&, action = action, error = error] {
                    EveryCallState::Of().StartCounting(InjectionOf(call.onMain, call.number, action, error));
                },
                [] { return EveryCallState::Of().Fired(); });
            if (HasFailure()) return false;
        }
        return true;
    });
    if (HasFailure()) {
        Report();
        return;
    }
    // Every allocation of the run's thread, until a run makes fewer.
    for (long n = 1;; ++n) {
        const bool came = TryOne(
            "allocation " + std::to_string(n) + " failing", [n] { testsupport::FailAllocation(n); },
            [] { return testsupport::AllocationFailed(); });
        if (!came) break;
        tried_.allocations = n;
        if (HasFailure()) break;
    }
    Report();
}

const Scenario Scenarios[] = {
    {.name = "NewFile"},
    {.name = "NewFileOnAnOldKernel", .oldKernel = true},
    {.name = "NewFileAfterAKilledRun", .leftovers = true},
    {.name = "Update", .update = true},
    {.name = "UpdateOnAnOldKernel", .update = true, .oldKernel = true},
    {.name = "UpdateAfterAKilledRun", .update = true, .leftovers = true},
    {.name = "UpdateAfterAKilledRunOnAnOldKernel", .update = true, .leftovers = true, .oldKernel = true},
    {.name = "Utf16Update", .update = true, .utf16 = true},
    {.name = "Utf16UpdateOnAnOldKernel", .update = true, .utf16 = true, .oldKernel = true},
    {.name = "Utf16UpdateAfterAKilledRun", .update = true, .utf16 = true, .leftovers = true},
    {.name = "UpdateReadInTwoPieces", .update = true, .twoPieces = true},
    {.name = "UpdateWithSignalsTakenByAnotherThread", .update = true, .otherThreadTakesSignals = true},
    {.name = "UpdateOnAnOldKernelWithSignalsTakenByAnotherThread",
     .update = true,
     .oldKernel = true,
     .otherThreadTakesSignals = true},
    // The run that finishes what a killed commit left, each of its calls failed in turn.
    {.name = "UpdateAfterACommitKilledAfterKeepingThePrevious", .update = true, .killedAt = &AfterKeepingThePrevious},
    {.name = "UpdateAfterACommitKilledAfterTheExchange", .update = true, .killedAt = &AfterTheExchange},
    {.name = "UpdateAfterACommitKilledAfterTheBackup", .update = true, .killedAt = &AfterTheBackup},
    {.name = "UpdateAfterACommitKilledAfterTheRenameOnAnOldKernel",
     .update = true,
     .oldKernel = true,
     .killedAt = &AfterTheRename},
    // A disk that dies at each call in turn; then the next run on a healthy disk finishes.
    {.name = "NewFileOnADiskThatDies", .diskDies = true},
    {.name = "UpdateOnADiskThatDies", .update = true, .diskDies = true},
    {.name = "UpdateOnAnOldKernelOnADiskThatDies", .update = true, .oldKernel = true, .diskDies = true},
    {.name = "UpdateAfterACommitKilledAfterTheExchangeOnADiskThatDies",
     .update = true,
     .killedAt = &AfterTheExchange,
     .diskDies = true},
};

INSTANTIATE_TEST_SUITE_P(, EveryCall, ::testing::ValuesIn(Scenarios),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace quimbalet
