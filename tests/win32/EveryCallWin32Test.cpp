// Nothing lost on any path, on Windows: every file call of a small run (win32/SystemCalls.h),
// and every large block of memory it asks for, failed in turn with each error that call can
// meet, and the process ended there (a child run that terminates itself at that call, as Task
// Manager or a power cut would end it). After each such run, and again after one more normal
// run, the page file, its backup and the folder must be in a state the commit allows
// (docs/commit-protocol.md):
// - pages.wbx is the previous file or the new one (or nothing, where there was none), never
//   anything else; where memory ran out after writing began, the sections written so far may
//   stay, as they do for a damaged page data file;
// - the previous file survives as pages.wbx or as pages.wbx.bak;
// - the older backup changes only once the new file is in place;
// - success means the new file in place and the previous one as the backup;
// - the normal run after it succeeds, leaves the new file and the previous one as its backup, and
//   nothing else: no temporary file, no pending new file.
// Runs: a new page file, an update in cp932 and one in UTF-16, each with an older backup; an
// update after a killed run's leftovers (a half-written temporary file, a pending new file); and
// one whose zuv.dat is read in several pieces, so that the reading thread makes calls of its
// own. The calls of each thread are counted apart.
//
// What was tried and the states seen are printed.
#include <gtest/gtest.h>

#include <windows.h>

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

struct Scenario {
    const char* name;
    bool update;     // a page file is there
    bool utf16;      // ... in UTF-16
    bool leftovers;  // what a killed run left beside it: a half-written temporary, a pending new file
    bool pieces;     // zuv.dat larger than the reader's window
};

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

const Scenario Scenarios[] = {
    {"NewFile", false, false, false, false},          {"Update", true, false, false, false},
    {"Utf16Update", true, true, false, false},        {"UpdateAfterAKilledRun", true, false, true, false},
    {"UpdateReadInPieces", true, false, false, true},
};

using testsupport::OlderBackup;
using testsupport::PreviousFileOf;
using namespace testsupport::everycall;

// The inputs in a folder of their own, the page file and what lies beside it in another.
struct Folder {
    explicit Folder(const Scenario& scenario) {
        fs::create_directories(input);
        fs::create_directories(output);
        WriteFile(input / "zuv.dat", testsupport::SamplePageData(scenario.pieces ? 500 : 3));
        WriteFile(input / "zuv.ini", testsupport::SampleSettings);
        if (scenario.update) WriteFile(pages, PreviousFileOf(scenario.utf16));
        WriteFile(backup, OlderBackup);
        if (scenario.leftovers) {
            WriteFile(output / ".quimbalet-0killed0.tmp", "[Static]\r\nPageN");
            // A run killed before its replace began: its new file waits beside the page file.
            WriteFile(output / PendingName("PAGES.WBX", PendingRole::New), "[Static]\r\nPageName=killed\r\n");
        }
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
        if (keptPrefix) {
            EXPECT_EQ(backup, scenario.update ? previous_ : OlderBackup) << "sections kept without the backup";
        } else if (scenario.update) {
            EXPECT_TRUE(page == previous_ || page == new_) << "pages.wbx holds something else";
            EXPECT_TRUE(page == previous_ || backup == previous_) << "the previous file is gone";
        } else {
            EXPECT_TRUE(!page || page == new_) << "pages.wbx holds something else";
        }
        if (page != new_ && !keptPrefix) {
            EXPECT_EQ(backup, OlderBackup) << "the older backup changed, the new file not in place";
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
        std::size_t temporaries = 0, pending = 0;
        for (const auto& entry : folder.Hidden()) {
            temporaries += IsTemporaryName(entry) ? 1 : 0;
            pending += entry.ends_with(".new") ? 1 : 0;
        }
        return "page " + name(page) + ", .bak " + name(backup) + ", pending new " + std::to_string(pending) +
               ", temporaries " + std::to_string(temporaries);
    }

    void Report() const {
        std::ostringstream heading;
        heading << GetParam().name << ": " << tried_.mainCalls << " calls of the run's thread, " << tried_.workerCalls
                << " of the reading thread; " << tried_.failed << " runs with a call failed, " << tried_.terminated
                << " ended at a call";
        std::cout << testsupport::StatesReport(heading.str(), tried_.states) << std::flush;
    }

    std::string new_;
    std::optional<std::string> previous_;
    Tried tried_;
};

TEST_P(EveryCall, LeavesNothingLost) {
    const Scenario& scenario = GetParam();
    {
        const Folder folder(scenario);
        ASSERT_EQ(folder.Run(), Converted);
        new_ = ReadFile(folder.pages).value_or("");
    }
    if (scenario.update) previous_ = PreviousFileOf(scenario.utf16);
    testsupport::CallCensus census;
    {
        const Folder folder(scenario);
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
            const Folder folder(scenario);
            EveryCallState::Of().StartCounting({onMain, k, error});
            const int outcome = folder.Run();
            EveryCallState::Of().Stop();
            if (!EveryCallState::Of().Fired()) continue;  // the run made fewer calls this time
            ++tried_.failed;
            Check(folder, at + " failing with error " + std::to_string(error), false, outcome);
        }
        {
            const Folder folder(scenario);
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

INSTANTIATE_TEST_SUITE_P(, EveryCall, ::testing::ValuesIn(Scenarios),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace quimbalet
