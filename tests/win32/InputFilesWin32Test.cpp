// The inputs of a run on Windows as the system can fail them: a read of zuv.dat that fails is no
// end of the file, zuv.dat's times changed while a run holds it, and a file there whose type the
// system cannot tell (zuv.dat, zuv.ini, the page file) fails the run before anything is written.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <string>

#include "ConversionErrors.h"
#include "ConvertPages.h"
#include "platform/FileSystem.h"
#include "support/FolderContents.h"
#include "support/PageFileRuns.h"
#include "support/TempFolder.h"
#include "support/win32/FailedCalls.h"

namespace quimbalet {
namespace {

using testsupport::FailedCalls;
using testsupport::FolderEntries;
using testsupport::ReadFile;
using testsupport::SameBytes;
using testsupport::TempFolder;
using testsupport::WriteFile;

// A folder with zuv.dat (in several pieces for the reader), zuv.ini, a page file of the user's
// and an older backup.
class InputFiles : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFile(dat_, testsupport::SamplePageData(500));
        WriteFile(ini_, testsupport::SampleSettings);
        WriteFile(pages_, previous_);
        WriteFile(backup_, older_);
    }

    // The run failed as `expected` says, and left the folder as it was.
    template <class Error>
    void ExpectNothingChanged(const std::string& text) {
        try {
            ConvertPagesTo(dat_, ini_, pages_);
            ADD_FAILURE() << "the run succeeded";
        } catch (const Error& error) {
            EXPECT_EQ(error.what(), text);
        } catch (const ConversionError& error) {
            ADD_FAILURE() << "another failure: " << error.what();
        }
        EXPECT_TRUE(SameBytes(pages_, previous_));
        EXPECT_EQ(ReadFile(backup_), older_);
        EXPECT_EQ(FolderEntries(folder_.path()),
                  (std::vector<std::string>{"pages.wbx", "pages.wbx.bak", "zuv.dat", "zuv.ini"}));
    }

    TempFolder folder_;
    const std::filesystem::path dat_ = folder_ / "zuv.dat";
    const std::filesystem::path ini_ = folder_ / "zuv.ini";
    const std::filesystem::path pages_ = folder_ / "pages.wbx";
    const std::filesystem::path backup_ = folder_ / "pages.wbx.bak";
    const std::string previous_ = "[Mine]\r\nKeep=1\r\n";
    const std::string older_ = "[Older]\r\n";
};

// ---- A failed read of zuv.dat.

// Errors a read of a file on a disk, a removable drive or a network share meets.
const DWORD ReadErrors[] = {ERROR_IO_DEVICE, ERROR_CRC, ERROR_NETNAME_DELETED, ERROR_LOCK_VIOLATION};

TEST_F(InputFiles, AFailedReadOfThePageDataFileIsNoEndOfIt) {
    UnsharedInputFile file(dat_);
    const auto size = file.Size();
    char bytes[8] = {};
    // The end as the system gives it: a read at or past it, which fails with ERROR_HANDLE_EOF.
    EXPECT_EQ(file.ReadAt(size, bytes, sizeof bytes), 0u);
    EXPECT_EQ(file.ReadAt(size - 2, bytes, sizeof bytes), 2u);
    for (const DWORD error : ReadErrors) {
        SCOPED_TRACE("error " + std::to_string(error));
        const FailedCalls failing(
            [error](std::string_view call, bool) { return call == "ReadFile" ? static_cast<int>(error) : 0; });
        try {
            file.ReadAt(0, bytes, sizeof bytes);
            ADD_FAILURE() << "the failed read was taken for an end";
        } catch (const FileReadError& failure) {
            EXPECT_EQ(failure.what(), "ファイル " + DisplayPath(dat_) + " は読み込めません");
        }
    }
}

// The reading thread's first read fails, or a later one, after sections were written: the run
// replaces nothing, as its result would lack the rest of the page data.
class PageDataReadFails : public InputFiles, public ::testing::WithParamInterface<int> {};

TEST_P(PageDataReadFails, ReplacesNothing) {
    for (const DWORD error : ReadErrors) {
        SCOPED_TRACE("error " + std::to_string(error));
        std::atomic<int> reads{0};
        const FailedCalls failing([&](std::string_view call, bool onTestThread) {
            if (call != "ReadFile" || onTestThread) return 0;
            return ++reads == GetParam() ? static_cast<int>(error) : 0;
        });
        ExpectNothingChanged<FileReadError>("ファイル " + DisplayPath(dat_) + " は読み込めません");
        EXPECT_GE(reads.load(), GetParam()) << "the reading thread made fewer reads";
    }
}

INSTANTIATE_TEST_SUITE_P(, PageDataReadFails, ::testing::Values(1, 2),
                         [](const auto& test) { return test.param == 1 ? "FirstRead" : "SecondRead"; });

// ---- zuv.dat's times changed while a run holds it. No other program may open it for its bytes,
// but one may for its attributes alone, and set its times.

void SetWriteTime(const std::filesystem::path& file, const FILETIME& time) {
    HANDLE handle =
        ::CreateFileW(file.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << ::GetLastError();
    EXPECT_TRUE(::SetFileTime(handle, nullptr, nullptr, &time));
    ::CloseHandle(handle);
}

FILETIME WriteTime(const std::filesystem::path& file) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    EXPECT_TRUE(::GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data));
    return data.ftLastWriteTime;
}

FILETIME DayEarlier(FILETIME time) {
    ULARGE_INTEGER value{{time.dwLowDateTime, time.dwHighDateTime}};
    value.QuadPart -= 10'000'000ull * 86400;
    return {value.LowPart, value.HighPart};
}

struct TimeChange {
    const char* name;
    void (*change)(const std::filesystem::path& dat);
    bool unchanged;
};

void PrintTo(const TimeChange& change, std::ostream* out) { *out << change.name; }

const TimeChange TimeChanges[] = {
    {"Untouched", [](const std::filesystem::path&) {}, true},
    {"WriteTimeMoved", [](const std::filesystem::path& dat) { SetWriteTime(dat, DayEarlier(WriteTime(dat))); }, false},
    // Only the change time tells.
    {"WriteTimePutBack",
     [](const std::filesystem::path& dat) {
         const FILETIME before = WriteTime(dat);
         SetWriteTime(dat, DayEarlier(before));
         SetWriteTime(dat, before);
     },
     false},
};

class PageDataTimes : public InputFiles, public ::testing::WithParamInterface<TimeChange> {};

TEST_P(PageDataTimes, TellWhetherTheFileIsAsItWasOpened) {
    UnsharedInputFile file(dat_);
    ::Sleep(20);  // the change time of a change, if any, differs from the one at the open
    GetParam().change(dat_);
    EXPECT_EQ(file.Unchanged(), GetParam().unchanged);
}

// Changed while the run writes its result: nothing is replaced.
TEST_P(PageDataTimes, ChangedDuringARunReplaceNothing) {
    if (GetParam().unchanged) {
        EXPECT_NO_THROW(ConvertPagesTo(dat_, ini_, pages_));
        EXPECT_EQ(ReadFile(backup_), previous_);
        return;
    }
    int writes = 0;
    const testsupport::WriteFault changer([&](std::size_t) {
        if (++writes == 1) GetParam().change(dat_);
        return false;
    });
    ::Sleep(20);
    ExpectNothingChanged<SourceChangedError>("ファイル " + DisplayPath(dat_) + " は変換中に変更されました");
    EXPECT_GE(writes, 1);
}

INSTANTIATE_TEST_SUITE_P(, PageDataTimes, ::testing::ValuesIn(TimeChanges),
                         [](const auto& test) { return std::string(test.param.name); });

// ---- A file there whose type the system cannot tell. The run asks the type of zuv.dat, then of
// zuv.ini, then of the page file; the failure names the file whose question failed.

struct TypeFailure {
    const char* name;
    int question;   // which GetFileType of the run fails
    bool pageFile;  // FileWriteError(page file) rather than FileOpenError(input)
};

void PrintTo(const TypeFailure& failure, std::ostream* out) { *out << failure.name; }

class TypeUnknown : public InputFiles, public ::testing::WithParamInterface<TypeFailure> {};

TEST_P(TypeUnknown, FailsTheRunBeforeAnythingIsWritten) {
    for (const DWORD error : {ERROR_ACCESS_DENIED, ERROR_IO_DEVICE, ERROR_INVALID_HANDLE}) {
        SCOPED_TRACE("error " + std::to_string(error));
        int questions = 0;
        const FailedCalls failing([&](std::string_view call, bool onTestThread) {
            if (call != "GetFileType" || !onTestThread) return 0;
            return ++questions == GetParam().question ? static_cast<int>(error) : 0;
        });
        const std::filesystem::path named = GetParam().question == 1 ? dat_ : ini_;
        if (GetParam().pageFile) {
            ExpectNothingChanged<FileWriteError>(DisplayPath(pages_) + " に書き込めません");
        } else {
            ExpectNothingChanged<FileOpenError>("ファイル " + DisplayPath(named) + " は開けません");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, TypeUnknown,
                         ::testing::Values(TypeFailure{"PageDataFile", 1, false}, TypeFailure{"SettingsFile", 2, false},
                                           TypeFailure{"PageFile", 3, true}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace quimbalet
