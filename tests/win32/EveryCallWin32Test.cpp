// Nothing lost on any path, on Windows: every file call of a small run (win32/SystemCalls.h),
// and every large block of memory it asks for, failed in turn with each error that call can
// meet, and the process ended there (a child run that terminates itself at that call, as Task
// Manager or a power cut would end it); and a disk that dies, every file call failing from the
// k-th on, for every k. After each such run, and again after one more normal run, the page file,
// its backup and the folder must be in a state the commit allows (docs/commit-protocol.md):
// - pages.wbx is the previous file or the new one (or nothing, where there was none, or while
//   the new one waits under its pending name between the replace's renames), never anything
//   else; where memory ran out after writing began, the sections written so far may stay, as
//   they do for a damaged page data file;
// - the previous file survives as pages.wbx or as pages.wbx.bak;
// - the backup the run found changes only once the new file is in place;
// - success means the new file in place and the previous one as the backup;
// - the normal run after it succeeds, leaves the new file and the previous one as its backup, and
//   nothing else: no temporary file, no pending file.
// Runs: a new page file, an update in cp932 and one in UTF-16, each with an older backup; one
// whose zuv.dat is read in several pieces, so that the reading thread makes calls of its own (the
// calls of each thread are counted apart); and updates that start from each state a run killed
// in its commit leaves (a half-written temporary file, the second names of step 3, the pending
// new file beside the page file, the pending new file with no page file, the new file in place
// with the previous file's second name still there), whose run finishes what the killed run left.
//
// What was tried and the states seen are printed.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "ConversionErrors.h"
#include "ConvertPages.h"
#include "platform/SystemCallFaults.h"
#include "platform/TemporaryNames.h"
#include "support/EveryCallLoop.h"
#include "support/EveryCallRuns.h"
#include "support/FolderContents.h"
#include "support/PageFileRuns.h"
#include "support/TempFolder.h"
#include "support/Utf16File.h"
#include "support/win32/ChildRun.h"

namespace quimbalet {
namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempFolder;
using testsupport::WriteFile;

// ---- The injection, as the run sees it: a call failed, or the process ended there.

constexpr DWORD TerminatedStatus = 0xDEAD;

using testsupport::CallInjection;
using testsupport::EveryCallState;

void Terminate() { ::TerminateProcess(::GetCurrentProcess(), TerminatedStatus); }

// The errors each call can meet on a local disk, a removable drive or a network share: another
// program's hold, permissions, a full disk, a failing device. Replaces that fail having moved
// nothing; a replace stopped between its renames is KilledCommit's (CommitWin32Test.cpp).
const std::map<std::string, std::vector<int>, std::less<>> ErrorsOf = {
    {"CreateFileW", {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_DISK_FULL, ERROR_IO_DEVICE}},
    {"CloseHandle", {ERROR_DISK_FULL, ERROR_IO_DEVICE}},
    {"ReadFile", {ERROR_IO_DEVICE, ERROR_CRC}},
    {"WriteFile", {ERROR_DISK_FULL, ERROR_IO_DEVICE}},
    {"FlushFileBuffers", {ERROR_DISK_FULL, ERROR_IO_DEVICE}},
    {"SetFileTime", {ERROR_ACCESS_DENIED, ERROR_IO_DEVICE}},
    {"GetFileType", {ERROR_INVALID_HANDLE, ERROR_IO_DEVICE}},
    {"GetFileSizeEx", {ERROR_ACCESS_DENIED, ERROR_IO_DEVICE}},
    {"GetFileInformationByHandle", {ERROR_ACCESS_DENIED, ERROR_IO_DEVICE}},
    {"GetFileInformationByHandleEx", {ERROR_ACCESS_DENIED, ERROR_IO_DEVICE}},
    {"GetFileAttributesW", {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_IO_DEVICE}},
    {"SetFileAttributesW", {ERROR_ACCESS_DENIED, ERROR_IO_DEVICE}},
    {"MoveFileExW", {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_DISK_FULL, ERROR_IO_DEVICE}},
    {"DeleteFileW", {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION}},
    {"CreateHardLinkW", {ERROR_ACCESS_DENIED, ERROR_INVALID_FUNCTION, ERROR_TOO_MANY_LINKS, ERROR_DISK_FULL}},
    {"ReplaceFileW",
     {ERROR_UNABLE_TO_REMOVE_REPLACED, ERROR_UNABLE_TO_MOVE_REPLACEMENT, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION}},
    {"FindFirstFileW", {ERROR_ACCESS_DENIED, ERROR_IO_DEVICE}},
    {"FindNextFileW", {ERROR_IO_DEVICE}},
    {"malloc", {ERROR_NOT_ENOUGH_MEMORY}},  // a large block of memory
};

// ---- The runs.

// What a run killed part way through its commit leaves (docs/commit-protocol.md, the Windows
// table), as the run that finishes it finds it.
enum class Start {
    Clean,
    Temporary,              // 1: a half-written temporary file (and a stale pending new file)
    SecondNames,            // 3: the whole temporary file, L and P
    PendingBesideThePage,   // 4 to 6: N beside the page file, L and P
    PendingWithoutThePage,  // 7a: no page file, the previous file as the backup (and P), N, L
    AfterTheReplace,        // 7b: the new file in place, the previous one as the backup (and P), L
};

struct Scenario {
    const char* name;
    bool update = false;  // a page file is there
    bool utf16 = false;   // ... in UTF-16
    Start start = Start::Clean;
    bool pieces = false;  // zuv.dat larger than the reader's window
};

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

const Scenario Scenarios[] = {
    {.name = "NewFile"},
    {.name = "Update", .update = true},
    {.name = "Utf16Update", .update = true, .utf16 = true},
    {.name = "UpdateAfterAKilledRun", .update = true, .start = Start::Temporary},
    {.name = "UpdateReadInPieces", .update = true, .pieces = true},
    {.name = "KilledWithItsSecondNames", .update = true, .start = Start::SecondNames},
    {.name = "KilledBesideThePendingNewFile", .update = true, .start = Start::PendingBesideThePage},
    {.name = "KilledBetweenTheReplacesRenames", .update = true, .start = Start::PendingWithoutThePage},
    {.name = "KilledAfterTheReplace", .update = true, .start = Start::AfterTheReplace},
};

using testsupport::OlderBackup;
using testsupport::PreviousFileOf;
using namespace testsupport::everycall;

// The inputs in a folder of their own, the page file and what lies beside it in another: for
// a killed start, what that run left, made of `result`, the run's new file.
struct Folder {
    explicit Folder(const Scenario& scenario, const std::string& result = {}) {
        fs::create_directories(input);
        fs::create_directories(output);
        WriteFile(input / "zuv.dat", testsupport::SamplePageData(scenario.pieces ? 500 : 3));
        WriteFile(input / "zuv.ini", testsupport::SampleSettings);
        if (scenario.update) WriteFile(pages, PreviousFileOf(scenario.utf16));
        WriteFile(backup, OlderBackup);
        Leave(scenario.start, result);
    }

    void Leave(Start start, const std::string& result) const {
        const fs::path temporary = output / ".quimbalet-0killed0.tmp", older = output / ".quimbalet-0older00.tmp";
        switch (start) {
            case Start::Clean:
                return;
            case Start::Temporary:
                WriteFile(temporary, "[Static]\r\nPageN");
                // A run killed before its replace began: its new file waits beside the page file.
                WriteFile(pendingNew, "[Static]\r\nPageName=killed\r\n");
                return;
            case Start::SecondNames:
            case Start::PendingBesideThePage:
                Link(older, backup);
                Link(pendingPrevious, pages);
                WriteFile(start == Start::SecondNames ? temporary : pendingNew, result);
                return;
            case Start::PendingWithoutThePage:
            case Start::AfterTheReplace:
                Link(older, backup);
                EXPECT_TRUE(::MoveFileExW(pages.c_str(), backup.c_str(), MOVEFILE_REPLACE_EXISTING));
                Link(pendingPrevious, backup);
                WriteFile(start == Start::AfterTheReplace ? pages : pendingNew, result);
                return;
        }
    }

    static void Link(const fs::path& link, const fs::path& file) {
        EXPECT_TRUE(::CreateHardLinkW(link.c_str(), file.c_str(), nullptr)) << link;
    }

    int Run() const { return testsupport::RunForOutcome(input / "zuv.dat", input / "zuv.ini", pages); }

    // The hidden entries: temporary files and pending new files.
    std::vector<std::string> Hidden() const { return testsupport::HiddenEntries(output); }

    TempFolder owned;
    fs::path root = owned.path();
    fs::path input = root / "input";
    fs::path output = root / "output";
    fs::path pages = output / "pages.wbx";
    fs::path backup = output / "pages.wbx.bak";
    fs::path pendingNew = output / PendingName("PAGES.WBX", PendingRole::New);
    fs::path pendingPrevious = output / PendingName("PAGES.WBX", PendingRole::Previous);
};

// The child that ends itself at one call: the folder prepared by the test, and the call.
constexpr wchar_t ChildFolder[] = L"QUIMBALET_EVERY_CALL_FOLDER";
constexpr wchar_t ChildThread[] = L"QUIMBALET_EVERY_CALL_THREAD";
constexpr wchar_t ChildCall[] = L"QUIMBALET_EVERY_CALL_TARGET";

TEST(EveryCallWin32, DISABLED_TerminatedRun) {
    const fs::path root = testsupport::Variable(ChildFolder);
    EveryCallState::Of().StartCounting(
        {testsupport::Variable(ChildThread) == L"main", std::stol(testsupport::Variable(ChildCall)), 0, Terminate});
    const int outcome = testsupport::RunForOutcome(root / "input" / "zuv.dat", root / "input" / "zuv.ini",
                                                   root / "output" / "pages.wbx");
    EveryCallState::Of().Stop();
    // Not ended: the run made fewer calls.
    ::ExitProcess(static_cast<UINT>(100 + outcome));
}

struct Tried {
    long mainCalls = 0, workerCalls = 0, failed = 0, terminated = 0;
    std::map<std::string, long> states;  // after the run with the fault
};

class EveryCall : public ::testing::TestWithParam<Scenario> {
protected:
    // Checks the folder after a run with a fault, then after one more normal run.
    void Check(const Folder& folder, const std::string& what, bool terminated, int outcome) {
        SCOPED_TRACE(what);
        const Scenario& scenario = GetParam();
        const auto page = ReadFile(folder.pages);
        const auto backup = ReadFile(folder.backup);
        const std::string state = StateName(folder, page, backup);
        tried_.states[state]++;
        SCOPED_TRACE("left " + state);
        EXPECT_NE(outcome, Crashed);
        // Memory running out after writing began keeps the sections written so far, as a damaged
        // zuv.dat does, the previous file becoming the backup.
        const bool keptPrefix = outcome == OutOfMemory && page && page != previous_ && page != new_;
        // Between the replace's renames there is no page file, the new one waiting under N.
        const bool pending = !page && ReadFile(folder.pendingNew) == new_;
        if (keptPrefix) {
            EXPECT_EQ(backup, scenario.update ? previous_ : OlderBackup) << "sections kept without the backup";
        } else if (scenario.update) {
            EXPECT_TRUE(page == previous_ || page == new_ || pending) << "pages.wbx holds something else";
            EXPECT_TRUE(page == previous_ || backup == previous_) << "the previous file is gone";
        } else {
            EXPECT_TRUE(!page || page == new_) << "pages.wbx holds something else";
        }
        if (page != new_ && !keptPrefix) {
            EXPECT_EQ(backup, BackupAtTheStart()) << "the backup changed, the new file not in place";
        }
        if (!terminated && outcome == Converted) {
            EXPECT_TRUE(page == new_ && backup == (scenario.update ? previous_ : OlderBackup))
                << "success without the new file and its backup";
        }

        // One more run, as the user would make after a failure.
        EXPECT_EQ(folder.Run(), Converted) << "the run after it";
        const auto pageAfter = ReadFile(folder.pages);
        const auto backupAfter = ReadFile(folder.backup);
        const std::string after = StateName(folder, pageAfter, backupAfter);
        EXPECT_TRUE(pageAfter == new_) << "after the run after it: " << after;
        if (!keptPrefix) {
            EXPECT_TRUE(backupAfter == (scenario.update ? previous_ : OlderBackup))
                << "after the run after it: " << after;
        }
        EXPECT_EQ(folder.Hidden(), std::vector<std::string>{}) << "left behind after the run after it";
    }

    std::string StateName(const Folder& folder, const std::optional<std::string>& page,
                          const std::optional<std::string>& backup) const {
        const auto name = [&](const std::optional<std::string>& file) {
            return testsupport::ContentName(file, previous_, new_);
        };
        std::size_t temporaries = 0, pending = 0, previous = 0;
        for (const auto& entry : folder.Hidden()) {
            temporaries += IsTemporaryName(entry) ? 1 : 0;
            pending += entry.ends_with(".new") ? 1 : 0;
            previous += entry.ends_with(".prev") ? 1 : 0;
        }
        return "page " + name(page) + ", .bak " + name(backup) + ", pending new " + std::to_string(pending) +
               ", pending previous " + std::to_string(previous) + ", temporaries " + std::to_string(temporaries);
    }

    // The backup the run starts from: the older one, or the previous file where the killed run
    // had replaced the page file already.
    std::optional<std::string> BackupAtTheStart() const {
        const Start start = GetParam().start;
        return start == Start::PendingWithoutThePage || start == Start::AfterTheReplace ? previous_ : OlderBackup;
    }

    void Report() const {
        std::ostringstream heading;
        heading << GetParam().name << ": " << tried_.mainCalls << " calls of the run's thread, " << tried_.workerCalls
                << " of the reading thread; " << tried_.failed << " runs with a call failed, " << tried_.terminated
                << " ended at a call";
        std::cout << testsupport::StatesReport(heading.str(), tried_.states) << std::flush;
    }

    // The new file of a run without trouble from a clean start, and the previous file.
    void NoteTheResult() {
        Scenario clean = GetParam();
        clean.start = Start::Clean;
        const Folder folder(clean);
        ASSERT_EQ(folder.Run(), Converted);
        new_ = ReadFile(folder.pages).value_or("");
        if (clean.update) previous_ = PreviousFileOf(clean.utf16);
    }

    std::string new_;
    std::optional<std::string> previous_;
    Tried tried_;
};

TEST_P(EveryCall, LeavesNothingLost) {
    const Scenario& scenario = GetParam();
    NoteTheResult();
    testsupport::CallCensus census;
    {
        const Folder folder(scenario, new_);
        census = testsupport::TakeCensus([&] { EXPECT_EQ(folder.Run(), Converted); });
    }
    tried_.mainCalls = static_cast<long>(census.main.size());
    tried_.workerCalls = static_cast<long>(census.worker.size());
    if (scenario.pieces) {
        EXPECT_GE(census.worker.size(), 3u) << "zuv.dat was not read in pieces";
    }

    testsupport::ForEveryCall(census, ErrorsOf, [&](const testsupport::CensusCall& call) {
        const std::string at = call.Describe();
        const bool onMain = call.onMain;
        const long k = call.number;
        for (const int error : call.errors) {
            const Folder folder(scenario, new_);
            EveryCallState::Of().StartCounting({onMain, k, error});
            const int outcome = folder.Run();
            EveryCallState::Of().Stop();
            if (!EveryCallState::Of().Fired()) continue;  // the run made fewer calls this time
            ++tried_.failed;
            Check(folder, at + " failing with error " + std::to_string(error), false, outcome);
        }
        {
            const Folder folder(scenario, new_);
            const DWORD status = testsupport::RunChildTest(L"EveryCallWin32.DISABLED_TerminatedRun",
                                                           {{ChildFolder, folder.root.wstring()},
                                                            {ChildThread, onMain ? L"main" : L"reader"},
                                                            {ChildCall, std::to_wstring(k)}});
            if (status == TerminatedStatus) {
                ++tried_.terminated;
                Check(folder, at + " ending the process", true, Converted);
            } else {
                EXPECT_GE(status, 100u) << at << ": the child did not run";
            }
        }
        return !HasFailure();
    });
    Report();
}

// ---- A disk that dies: from the k-th file call of the run on (of its threads together), every
// file call fails, for every k. The run ends with a message, and the next run, on a healthy
// disk, finishes what it left.

std::atomic<long> DyingDiskCalls{0};
std::atomic<long> DyingDiskDiesAt{0};

int DyingDisk(std::string_view call) {
    if (call == "malloc") return 0;  // memory, not the disk
    return DyingDiskCalls.fetch_add(1) + 1 >= DyingDiskDiesAt.load() ? ERROR_IO_DEVICE : 0;
}

TEST_P(EveryCall, DyingDiskLeavesNothingLost) {
    const Scenario& scenario = GetParam();
    NoteTheResult();
    {
        const Folder folder(scenario, new_);
        EveryCallState::Of().StartCensus();
        EXPECT_EQ(folder.Run(), Converted);
        const auto [mainNames, workerNames] = EveryCallState::Of().StopCensus();
        const auto disk = [](const std::vector<std::string>& names) {
            return static_cast<long>(
                std::count_if(names.begin(), names.end(), [](const auto& c) { return c != "malloc"; }));
        };
        tried_.mainCalls = disk(mainNames);
        tried_.workerCalls = disk(workerNames);
    }
    for (long k = 1; k <= tried_.mainCalls + tried_.workerCalls && !HasFailure(); ++k) {
        const Folder folder(scenario, new_);
        DyingDiskCalls = 0;
        DyingDiskDiesAt = k;
        SetSystemCallFaultForTesting(DyingDisk);
        const int outcome = folder.Run();
        SetSystemCallFaultForTesting(nullptr);
        ++tried_.failed;
        Check(folder, "the disk dying at call " + std::to_string(k), false, outcome);
    }
    Report();
}

INSTANTIATE_TEST_SUITE_P(, EveryCall, ::testing::ValuesIn(Scenarios),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace quimbalet
