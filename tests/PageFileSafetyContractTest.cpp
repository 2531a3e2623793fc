// What a run promises about the page file on every platform (see platform/ReplacementFile.h):
// a file it may not write (read-only, one of its inputs, held by another run) is refused and left
// as it was; an unchanged result replaces nothing and leaves the file's time alone; what a run
// replaces is kept as <name>.bak; and no temporary file stays, after a success or a failure.
// Built into the Linux and the Windows test programs; what differs between the two (how a file is
// made read-only, the user a run is made as, how another run holds a file) is
// support/FileAccess.h. What only one platform has (links, owners, extended attributes and
// signals; attributes, share modes and the system's replace) is in that platform's own tests.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ConversionErrors.h"
#include "ConvertPages.h"
#include "PageDataBuilder.h"
#include "PageFileWriter.h"
#include "platform/ReplacementFile.h"
#include "support/FileAccess.h"
#include "support/FolderContents.h"
#include "support/PageFileRuns.h"
#include "support/TempFolder.h"

namespace quimbalet {
namespace {

namespace fs = std::filesystem;
using testsupport::ConvertForOutcome;
using testsupport::FolderEntries;
using testsupport::WriteFault;
using testsupport::OutcomeName;
using testsupport::SamplePageData;
using testsupport::SampleSettings;
using testsupport::Outcome;
using enum testsupport::Outcome;
using testsupport::ReadFile;
using testsupport::PreviousPageFile;
using testsupport::SameBytes;
using testsupport::TempFolder;
using testsupport::WriteFile;
using Entries = std::vector<std::string>;

// A page file of the user's: a section the run does not touch.
const std::string Previous = "[Mine]\r\nKeep=1\r\n";

// A page file's time put an hour back, so that any write to it shows.
fs::file_time_type PutTimeBack(const fs::path& path) {
    const auto earlier = fs::last_write_time(path) - std::chrono::hours(1);
    fs::last_write_time(path, earlier);
    return fs::last_write_time(path);
}

class PageFileSafetyContract : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(input);
        fs::create_directories(output);
        WriteFile(datPath, SamplePageData(30));
        WriteFile(iniPath, SampleSettings);
    }
    void TearDown() override { testsupport::MakeWritable(pagesPath); }

    int Run(const fs::path& pages) { return ConvertForOutcome(datPath, iniPath, pages); }

    // What a run makes of `previous` (nullopt: no page file yet) from the page data in the
    // input folder, made in a folder of its own.
    std::string Result(const std::optional<std::string>& previous) const {
        TempFolder elsewhere;
        fs::copy_file(datPath, elsewhere / "zuv.dat");
        fs::copy_file(iniPath, elsewhere / "zuv.ini");
        if (previous) WriteFile(elsewhere / "pages.wbx", *previous);
        ConvertPagesTo(elsewhere / "zuv.dat", elsewhere / "zuv.ini", elsewhere / "pages.wbx");
        return ReadFile(elsewhere / "pages.wbx").value();
    }

    TempFolder folder;
    fs::path input = folder / "input";
    fs::path output = folder.path() / fs::path(u8"ページ");
    fs::path datPath = input / "zuv.dat";
    fs::path iniPath = input / "zuv.ini";
    fs::path pagesPath = output / "pages.wbx";
    fs::path backupPath = output / "pages.wbx.bak";
};

// ---- Files a run may not write: refused, and left as they were.

TEST_F(PageFileSafetyContract, AReadOnlyPageFileIsRefusedAndLeftAsItWas) {
    WriteFile(pagesPath, Previous);
    const auto time = PutTimeBack(pagesPath);
    ASSERT_TRUE(testsupport::MakeReadOnly(pagesPath));
    const std::string access = testsupport::AccessState(pagesPath);
    const int outcome = testsupport::AsUser([&] { return Run(pagesPath); });
    EXPECT_EQ(outcome, WriteFailed) << OutcomeName(outcome);
    EXPECT_EQ(ReadFile(pagesPath), Previous);
    EXPECT_TRUE(testsupport::IsReadOnly(pagesPath));
    EXPECT_EQ(testsupport::AccessState(pagesPath), access);
    EXPECT_EQ(fs::last_write_time(pagesPath), time);
    EXPECT_EQ(FolderEntries(output), Entries{"pages.wbx"});
}

class InputGivenAsPageFile : public PageFileSafetyContract, public ::testing::WithParamInterface<bool> {};

TEST_P(InputGivenAsPageFile, IsRefusedBeforeAnythingIsWritten) {
    const auto pages = GetParam() ? datPath : iniPath;
    const auto data = ReadFile(datPath), settings = ReadFile(iniPath);
    EXPECT_EQ(Run(pages), InputAsOutput);
    EXPECT_EQ(ReadFile(datPath), data);
    EXPECT_EQ(ReadFile(iniPath), settings);
    EXPECT_EQ(FolderEntries(input), (Entries{"zuv.dat", "zuv.ini"}));
    EXPECT_EQ(FolderEntries(output), Entries{});
}

INSTANTIATE_TEST_SUITE_P(, InputGivenAsPageFile, ::testing::Bool(),
                         [](const auto& test) { return test.param ? "PageData" : "Settings"; });

// Another run holds the page file: this one fails and changes nothing, and once the other has let
// it go, the next run updates it.
TEST_F(PageFileSafetyContract, APageFileAnotherRunHoldsIsRefusedAndLeftAsItWas) {
    WriteFile(pagesPath, Previous);
    {
        testsupport::HeldByAnotherRun other(pagesPath);
        ASSERT_TRUE(other.Held());
        const int outcome = Run(pagesPath);
        EXPECT_EQ(outcome, WriteFailed) << OutcomeName(outcome);
    }
    EXPECT_EQ(ReadFile(pagesPath), Previous);
    EXPECT_EQ(FolderEntries(output), Entries{"pages.wbx"});
    EXPECT_EQ(Run(pagesPath), Converted);
    EXPECT_EQ(ReadFile(pagesPath), Result(Previous));
    EXPECT_EQ(ReadFile(backupPath), Previous);
}

// Two runs into one page file at once: the second fails, whether the file existed or not, and
// the first one's result is what stays.
class TwoRunsAtOnce : public PageFileSafetyContract, public ::testing::WithParamInterface<bool> {};

TEST_P(TwoRunsAtOnce, TheSecondFailsAndTheFirstsResultStays) {
    const bool existed = GetParam();
    if (existed) WriteFile(pagesPath, Previous);
    TButtonRecord record;
    record.Texts[0] = "FirstButton";
    PageFileWriter first(pagesPath), second(pagesPath);
    first.WriteFileInfo();
    first.WritePageSection("Static", "First", TLayoutValues{});
    first.WriteButtonSection("Static", 0, record);
    if (existed) {
        EXPECT_THROW(second.WriteFileInfo(), FileWriteError);
        first.Release();
    } else {
        // Neither finds a file to lock: the second finds the first's in place when it ends.
        second.WriteFileInfo();
        first.Release();
        EXPECT_THROW(second.Release(), FileWriteError);
    }
    const std::string result = ReadFile(pagesPath).value();
    EXPECT_NE(result.find("PageName=First\r\n"), std::string::npos);
    EXPECT_NE(result.find("FirstButton"), std::string::npos);
    EXPECT_EQ(ReadFile(backupPath), existed ? std::optional(Previous) : std::nullopt);
    EXPECT_EQ(FolderEntries(output), existed ? (Entries{"pages.wbx", "pages.wbx.bak"}) : Entries{"pages.wbx"});
}

INSTANTIATE_TEST_SUITE_P(, TwoRunsAtOnce, ::testing::Bool(),
                         [](const auto& test) { return test.param ? "ExistingFile" : "NewFile"; });

// ---- Runs one after the other, and the backup of what a run replaced.

// The same inputs twice: the second run gives the same file and replaces nothing: the file, its
// time and the backup of the first run stay as they were.
class TwoRunsInTurn : public PageFileSafetyContract, public ::testing::WithParamInterface<bool> {};

TEST_P(TwoRunsInTurn, TheSecondChangesNothing) {
    const bool existed = GetParam();
    if (existed) WriteFile(pagesPath, Previous);
    ASSERT_EQ(Run(pagesPath), Converted);
    const auto first = ReadFile(pagesPath);
    EXPECT_EQ(first, Result(existed ? std::optional(Previous) : std::nullopt));
    EXPECT_EQ(ReadFile(backupPath), existed ? std::optional(Previous) : std::nullopt);
    const auto time = PutTimeBack(pagesPath);
    const auto identity = testsupport::FileIdentity(pagesPath);

    ASSERT_EQ(Run(pagesPath), Converted);
    EXPECT_EQ(ReadFile(pagesPath), first);
    EXPECT_EQ(fs::last_write_time(pagesPath), time);
    EXPECT_EQ(testsupport::FileIdentity(pagesPath), identity);
    EXPECT_EQ(ReadFile(backupPath), existed ? std::optional(Previous) : std::nullopt);
    EXPECT_EQ(FolderEntries(output), existed ? (Entries{"pages.wbx", "pages.wbx.bak"}) : Entries{"pages.wbx"});
}

INSTANTIATE_TEST_SUITE_P(, TwoRunsInTurn, ::testing::Bool(),
                         [](const auto& test) { return test.param ? "UsersPageFile" : "NoPageFile"; });

struct BackupCase {
    const char* name;
    std::optional<std::string> previous;  // "=" stands for the run's own result
    std::optional<std::string> oldBackup;
    std::optional<std::string> backup;  // expected afterwards
    bool replaced;
};

void PrintTo(const BackupCase& backup, std::ostream* out) { *out << backup.name; }

const BackupCase BackupCases[] = {
    {"NewFile", std::nullopt, std::nullopt, std::nullopt, true},
    {"ChangedFile", Previous, std::nullopt, Previous, true},
    {"OlderBackupReplaced", Previous, "[Older]\r\n", Previous, true},
    {"UnchangedFileIsNotReplaced", "=", std::nullopt, std::nullopt, false},
    {"UnchangedFileKeepsTheOlderBackup", "=", "[Older]\r\n", "[Older]\r\n", false},
};

class PageFileBackup : public PageFileSafetyContract, public ::testing::WithParamInterface<BackupCase> {};

TEST_P(PageFileBackup, KeepsWhatTheRunReplaced) {
    const auto& test = GetParam();
    if (test.previous) WriteFile(pagesPath, *test.previous == "=" ? Result(std::nullopt) : *test.previous);
    if (test.oldBackup) WriteFile(backupPath, *test.oldBackup);
    const auto identity = test.previous ? testsupport::FileIdentity(pagesPath) : 0;
    const auto time = test.previous ? PutTimeBack(pagesPath) : fs::file_time_type{};

    EXPECT_EQ(Run(pagesPath), Converted);
    const bool fresh = !test.previous || *test.previous == "=";
    EXPECT_EQ(ReadFile(pagesPath), Result(fresh ? std::nullopt : test.previous));
    EXPECT_EQ(ReadFile(backupPath), test.backup);
    if (test.previous) {
        EXPECT_EQ(testsupport::FileIdentity(pagesPath) != identity, test.replaced);
        EXPECT_EQ(fs::last_write_time(pagesPath) != time, test.replaced);
    }
    EXPECT_EQ(FolderEntries(output), test.backup ? (Entries{"pages.wbx", "pages.wbx.bak"}) : Entries{"pages.wbx"});
}

INSTANTIATE_TEST_SUITE_P(, PageFileBackup, ::testing::ValuesIn(BackupCases),
                         [](const auto& test) { return std::string(test.param.name); });

// ---- Failures that leave no temporary file, and the page file as it was.

TEST_F(PageFileSafetyContract, AMissingFolderFailsTheRunAndIsNotMade) {
    const auto pages = output / "missing" / "pages.wbx";
    EXPECT_EQ(Run(pages), WriteFailed);
    EXPECT_FALSE(fs::exists(pages.parent_path()));
    EXPECT_EQ(FolderEntries(output), Entries{});
}

TEST_F(PageFileSafetyContract, AFolderInThePageFilesPlaceFailsTheRunAndStays) {
    fs::create_directories(pagesPath);
    WriteFile(pagesPath / "inside.txt", "kept");
    EXPECT_EQ(Run(pagesPath), WriteFailed);
    ASSERT_TRUE(fs::is_directory(pagesPath));
    EXPECT_EQ(ReadFile(pagesPath / "inside.txt"), "kept");
    EXPECT_EQ(FolderEntries(output), Entries{"pages.wbx"});
}

TEST_F(PageFileSafetyContract, AFullDiskFailsTheRunAndKeepsThePreviousFile) {
    // 300 buttons make a page file of several write buffers, so the disk can fill up half way.
    WriteFile(datPath, SamplePageData(300));
    const std::string previous = PreviousPageFile();
    const std::string damaged = SamplePageData(300) + "PGDT" + pagedata::PageDataBuilder().Int32(-1).Bytes();
    struct Case {
        const char* name;
        bool hasPrevious;
        int failingWrite;  // 1: the first write fails
        bool damagedInput;
    };
    for (const auto& test : {Case{"new file, first write", false, 1, false}, Case{"new file, later write", false, 2, false},
                             Case{"previous file, first write", true, 1, false},
                             Case{"previous file, later write", true, 2, false},
                             Case{"damaged input, previous file", true, 1, true},
                             Case{"damaged input, new file, a write during the run", false, 2, true}}) {
        SCOPED_TRACE(test.name);
        fs::remove(pagesPath);
        if (test.hasPrevious) WriteFile(pagesPath, previous);
        WriteFile(datPath, test.damagedInput ? damaged : SamplePageData(300));
        int writes = 0;
        {
            WriteFault full([&](std::size_t) { return ++writes == test.failingWrite; });
            // A damaged input whose converted part cannot be saved reports the write failure:
            // the user must not believe that part was kept.
            EXPECT_EQ(Run(pagesPath), WriteFailed);
        }
        EXPECT_EQ(writes, test.failingWrite);
        if (test.hasPrevious) {
            EXPECT_TRUE(SameBytes(pagesPath, previous));
            EXPECT_EQ(FolderEntries(output), Entries{"pages.wbx"});
        } else {
            EXPECT_EQ(FolderEntries(output), Entries{});
        }
    }
}

}  // namespace
}  // namespace quimbalet
