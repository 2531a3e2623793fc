// The page file's commit on Windows as other programs and ends of the process meet it: an edit
// saved in the moment between the run's hold and the replace (also in place, with its write time
// put back) fails the run and stays; a run ended before, inside and after the system's replace,
// and one whose replace stopped half way could be neither finished nor undone, leave what the
// next run finishes, with the user's sections and the backup kept.
#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "ConversionErrors.h"
#include "ConvertPages.h"
#include "platform/TemporaryNames.h"
#include "platform/win32/Win32Files.h"
#include "support/FolderContents.h"
#include "support/PageFileRuns.h"
#include "support/TempFolder.h"
#include "support/win32/ChildRun.h"

namespace quimbalet {
namespace {

using testsupport::FolderEntries;
using testsupport::ReadFile;
using testsupport::SameBytes;
using testsupport::TempFolder;
using testsupport::WriteFile;

const std::string Previous = "[Mine]\r\nKeep=1\r\n[FileInfo]\r\nVersion=122\r\n[Static]\r\nPageName=old\r\n";
const std::string Older = "[Older]\r\n";

// A folder with zuv.dat, zuv.ini, the user's page file and an older backup.
struct RunFolder {
    explicit RunFolder(const std::filesystem::path& at = {}) : path(at.empty() ? owned.path() : at) {}
    void Fill() const {
        WriteFile(path / "zuv.dat", testsupport::SamplePageData(3));
        WriteFile(path / "zuv.ini", testsupport::SampleSettings);
        WriteFile(path / "pages.wbx", Previous);
        WriteFile(path / "pages.wbx.bak", Older);
    }
    void Convert() const { ConvertPagesTo(path / "zuv.dat", path / "zuv.ini", path / "pages.wbx"); }
    std::vector<std::string> Entries() const { return FolderEntries(path); }

    TempFolder owned;
    std::filesystem::path path;
};

// What a run without trouble makes of the user's page file.
std::string NewFile() {
    const RunFolder folder;
    folder.Fill();
    folder.Convert();
    return ReadFile(folder.path / "pages.wbx").value();
}

const std::vector<std::string> Settled = {"pages.wbx", "pages.wbx.bak", "zuv.dat", "zuv.ini"};

// ---- An edit saved in the moment the run's hold has ended: the system's replace meets the
// editor's open (a sharing violation, which the run waits out) and then a changed file.

std::filesystem::path EditedPage;
std::string EditedBytes;
void (*SaveEdit)() = nullptr;
bool Saved = false;

BOOL WINAPI EditorHoldsIt(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags, LPVOID exclude,
                          LPVOID reserved) {
    if (!Saved) {
        Saved = true;
        SaveEdit();
        ::SetLastError(ERROR_SHARING_VIOLATION);
        return FALSE;
    }
    return ::ReplaceFileW(replaced, replacement, backup, flags, exclude, reserved);
}

void WriteInPlace(const std::string& bytes) {
    HANDLE file = ::CreateFileW(EditedPage.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    ::CloseHandle(file);
}

struct Edit {
    const char* name;
    void (*save)();
    std::string (*left)();  // what the page file holds afterwards
};

void PrintTo(const Edit& edit, std::ostream* out) { *out << edit.name; }

std::string SameSize() {
    std::string same = Previous;
    same[same.size() - 3] = 'x';
    return same;
}

const Edit Edits[] = {
    // Only the change time tells.
    {"InPlaceSameSizeWriteTimePutBack",
     [] {
         WIN32_FILE_ATTRIBUTE_DATA before{};
         ASSERT_TRUE(::GetFileAttributesExW(EditedPage.c_str(), GetFileExInfoStandard, &before));
         ::Sleep(20);
         WriteInPlace(SameSize());
         HANDLE file = ::CreateFileW(EditedPage.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
         ASSERT_NE(file, INVALID_HANDLE_VALUE);
         EXPECT_TRUE(::SetFileTime(file, nullptr, nullptr, &before.ftLastWriteTime));
         ::CloseHandle(file);
     },
     SameSize},
    {"InPlaceLonger", [] { WriteInPlace(Previous + "[Edited]\r\n"); }, [] { return Previous + "[Edited]\r\n"; }},
    {"SavedUnderAnotherNameAndRenamedOverIt",
     [] {
         const auto saved = EditedPage.parent_path() / "saved.tmp";
         WriteFile(saved, "[Saved]\r\n");
         EXPECT_TRUE(::MoveFileExW(saved.c_str(), EditedPage.c_str(), MOVEFILE_REPLACE_EXISTING));
     },
     [] { return std::string("[Saved]\r\n"); }},
};

class EditBeforeTheReplace : public ::testing::TestWithParam<Edit> {
protected:
    void TearDown() override { win32::SetReplaceFunctionForTesting(nullptr); }
};

TEST_P(EditBeforeTheReplace, FailsTheRunAndStays) {
    const RunFolder folder;
    folder.Fill();
    EditedPage = folder.path / "pages.wbx";
    SaveEdit = GetParam().save;
    Saved = false;
    win32::SetReplaceFunctionForTesting(EditorHoldsIt);
    try {
        folder.Convert();
        ADD_FAILURE() << "the run replaced the edited file";
    } catch (const FileWriteError& error) {
        EXPECT_EQ(error.what(), DisplayPath(EditedPage) + " に書き込めません");
    }
    EXPECT_TRUE(Saved);
    EXPECT_TRUE(SameBytes(EditedPage, GetParam().left()));
    EXPECT_EQ(ReadFile(folder.path / "pages.wbx.bak"), Older);
    EXPECT_EQ(folder.Entries(), Settled);
}

INSTANTIATE_TEST_SUITE_P(, EditBeforeTheReplace, ::testing::ValuesIn(Edits),
                         [](const auto& test) { return std::string(test.param.name); });

// ---- A run ended by the system (Task Manager, a power cut) before the replace, between the
// replace's two renames and after it: in a child, whose stand-in for the replace does what the
// system's does up to there and ends the process. The next run finishes what it left: the new
// file in place with the user's sections, the previous one as the backup, nothing else.

constexpr wchar_t KilledRunFolder[] = L"QUIMBALET_KILLED_RUN_FOLDER";
constexpr wchar_t KilledRunMoment[] = L"QUIMBALET_KILLED_RUN_MOMENT";
constexpr DWORD KilledStatus = 0xDEAD;

BOOL WINAPI EndsBeforeTheReplace(LPCWSTR, LPCWSTR, LPCWSTR, DWORD, LPVOID, LPVOID) {
    ::TerminateProcess(::GetCurrentProcess(), KilledStatus);
    return FALSE;
}

BOOL WINAPI EndsBetweenTheRenames(LPCWSTR replaced, LPCWSTR, LPCWSTR backup, DWORD, LPVOID, LPVOID) {
    if (::MoveFileExW(replaced, backup, MOVEFILE_REPLACE_EXISTING))
        ::TerminateProcess(::GetCurrentProcess(), KilledStatus);
    return FALSE;
}

BOOL WINAPI EndsAfterTheReplace(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags, LPVOID exclude,
                                LPVOID reserved) {
    if (::ReplaceFileW(replaced, replacement, backup, flags, exclude, reserved)) {
        ::TerminateProcess(::GetCurrentProcess(), KilledStatus);
    }
    return FALSE;
}

enum class Held { None, Old, Older, New };

struct KillMoment {
    const char* name;
    win32::ReplaceFunction replace;
    Held page, backup;  // what the killed run leaves
    bool waiting;       // the new file under its pending name
};

const KillMoment KillMoments[] = {
    {"BeforeTheReplace", EndsBeforeTheReplace, Held::Old, Held::Older, true},
    {"BetweenTheReplacesRenames", EndsBetweenTheRenames, Held::None, Held::Old, true},
    {"AfterTheReplace", EndsAfterTheReplace, Held::New, Held::Old, false},
};

// The killed run, in the child.
TEST(KilledCommitWin32, DISABLED_KilledRun) {
    const RunFolder folder(testsupport::Variable(KilledRunFolder));
    win32::SetReplaceFunctionForTesting(KillMoments[std::stoi(testsupport::Variable(KilledRunMoment))].replace);
    EXPECT_NO_THROW(folder.Convert());
    ADD_FAILURE() << "the run was not ended";
}

class KilledCommit : public ::testing::TestWithParam<int> {};

TEST_P(KilledCommit, IsFinishedByTheNextRun) {
    const KillMoment& moment = KillMoments[GetParam()];
    const std::string expected = NewFile();
    const RunFolder folder;
    folder.Fill();
    ASSERT_EQ(testsupport::RunChildTest(
                  L"KilledCommitWin32.DISABLED_KilledRun",
                  {{KilledRunFolder, folder.path.wstring()}, {KilledRunMoment, std::to_wstring(GetParam())}}),
              KilledStatus);

    const auto bytes = [&](Held held) -> std::optional<std::string> {
        switch (held) {
            case Held::None:
                return std::nullopt;
            case Held::Old:
                return Previous;
            case Held::Older:
                return Older;
            case Held::New:
                return expected;
        }
        return std::nullopt;
    };
    EXPECT_EQ(ReadFile(folder.path / "pages.wbx"), bytes(moment.page));
    EXPECT_EQ(ReadFile(folder.path / "pages.wbx.bak"), bytes(moment.backup));
    std::vector<std::string> waiting;
    for (const auto& name : folder.Entries()) {
        if (name.ends_with(".new")) waiting.push_back(name);
    }
    EXPECT_EQ(waiting.size(), moment.waiting ? 1u : 0u) << "the new file under its pending name";
    if (moment.waiting && waiting.size() == 1) {
        EXPECT_TRUE(SameBytes(folder.path / waiting[0], expected));
    }

    EXPECT_NO_THROW(folder.Convert());
    EXPECT_NE(ReadFile(folder.path / "pages.wbx").value_or("").find("[Mine]\r\nKeep=1\r\n"), std::string::npos)
        << "the user's own section is lost";
    EXPECT_TRUE(SameBytes(folder.path / "pages.wbx", expected));
    EXPECT_EQ(ReadFile(folder.path / "pages.wbx.bak"), Previous);
    EXPECT_EQ(folder.Entries(), Settled);
}

INSTANTIATE_TEST_SUITE_P(, KilledCommit, ::testing::Range(0, static_cast<int>(std::size(KillMoments))),
                         [](const auto& test) { return std::string(KillMoments[test.param].name); });

// ---- A killed commit changed by others since: the next run finishes it only where the page
// file and the backup are still what the killed run left (the backup that run's previous file
// itself, not written since); otherwise it keeps the pending new file, fails naming it and
// writes over nothing. The next run converts another zuv.dat, so that a finished commit would
// also replace the backup.

const std::string OwnBackup = "[Own]\r\nMine=1\r\n";

std::filesystem::path PendingNewIn(const RunFolder& folder) {
    return folder.path / PendingName("PAGES.WBX", PendingRole::New);
}

void Delete(const std::filesystem::path& path) { ASSERT_TRUE(::DeleteFileW(path.c_str())) << path; }

struct Meanwhile {
    const char* name;
    int moment;  // of KillMoments
    void (*change)(const RunFolder&);
    std::optional<std::string> backup;  // what the backup holds after the change
};

void PrintTo(const Meanwhile& meanwhile, std::ostream* out) { *out << meanwhile.name; }

const Meanwhile Changes[] = {
    {.name = "PageDeletedAfterAKillBeforeTheReplace",
     .moment = 0,
     .change = [](const RunFolder& folder) { Delete(folder.path / "pages.wbx"); },
     .backup = Older},
    {.name = "PageDeletedAndOwnBackupWrittenAfterAKillBeforeTheReplace",
     .moment = 0,
     .change =
         [](const RunFolder& folder) {
             Delete(folder.path / "pages.wbx");
             WriteFile(folder.path / "pages.wbx.bak", OwnBackup);
         },
     .backup = OwnBackup},
    // The same file as the killed run left as the backup, written since: only its write time
    // tells.
    {.name = "OwnBackupWrittenInPlaceAfterAKillBetweenTheRenames",
     .moment = 1,
     .change =
         [](const RunFolder& folder) {
             ::Sleep(50);
             WriteFile(folder.path / "pages.wbx.bak", OwnBackup);
         },
     .backup = OwnBackup},
    {.name = "OwnBackupSavedAsAnotherFileAfterAKillBetweenTheRenames",
     .moment = 1,
     .change =
         [](const RunFolder& folder) {
             WriteFile(folder.path / "saved.tmp", OwnBackup);
             ASSERT_TRUE(::MoveFileExW((folder.path / "saved.tmp").c_str(), (folder.path / "pages.wbx.bak").c_str(),
                                       MOVEFILE_REPLACE_EXISTING));
         },
     .backup = OwnBackup},
    {.name = "BackupDeletedAfterAKillBetweenTheRenames",
     .moment = 1,
     .change = [](const RunFolder& folder) { Delete(folder.path / "pages.wbx.bak"); },
     .backup = std::nullopt},
};

class KilledCommitChangedSince : public ::testing::TestWithParam<Meanwhile> {};

TEST_P(KilledCommitChangedSince, IsNotFinishedAndThePendingFileStays) {
    const Meanwhile& meanwhile = GetParam();
    const std::string expected = NewFile();
    const RunFolder folder;
    folder.Fill();
    ASSERT_EQ(testsupport::RunChildTest(
                  L"KilledCommitWin32.DISABLED_KilledRun",
                  {{KilledRunFolder, folder.path.wstring()}, {KilledRunMoment, std::to_wstring(meanwhile.moment)}}),
              KilledStatus);
    meanwhile.change(folder);
    const auto other = folder.path / "other";
    std::filesystem::create_directories(other);
    WriteFile(other / "zuv.dat", testsupport::SamplePageData(1));
    WriteFile(other / "zuv.ini", testsupport::SampleSettings);

    try {
        ConvertPagesTo(other / "zuv.dat", other / "zuv.ini", folder.path / "pages.wbx");
        ADD_FAILURE() << "the run finished a commit that is no longer the killed run's";
    } catch (const FileWriteError& error) {
        EXPECT_EQ(error.what(), DisplayPath(PendingNewIn(folder)) + " に書き込めません");
    }
    EXPECT_EQ(ReadFile(folder.path / "pages.wbx"), std::nullopt) << "a page file was made";
    EXPECT_EQ(ReadFile(folder.path / "pages.wbx.bak"), meanwhile.backup) << "the backup was written over";
    EXPECT_TRUE(SameBytes(PendingNewIn(folder), expected)) << "the pending new file is lost";
}

INSTANTIATE_TEST_SUITE_P(, KilledCommitChangedSince, ::testing::ValuesIn(Changes),
                         [](const auto& test) { return std::string(test.param.name); });

// The previous file's second name, left by a run killed after its replace, once the backup it
// named is gone: it may be the previous file's only name, and stays.
TEST(KilledCommitBackupGone, KeepsTheSecondNameOfThePreviousFile) {
    const RunFolder folder;
    folder.Fill();
    ASSERT_EQ(testsupport::RunChildTest(L"KilledCommitWin32.DISABLED_KilledRun",
                                        {{KilledRunFolder, folder.path.wstring()}, {KilledRunMoment, L"2"}}),
              KilledStatus);
    Delete(folder.path / "pages.wbx.bak");
    const auto kept = folder.path / PendingName("PAGES.WBX", PendingRole::Previous);
    try {
        folder.Convert();
        ADD_FAILURE() << "the run went on past the previous file's only name";
    } catch (const FileWriteError& error) {
        EXPECT_EQ(error.what(), DisplayPath(kept) + " に書き込めません");
    }
    EXPECT_EQ(ReadFile(kept), Previous);
}

// ---- A folder at a pending name, where no run of ours leaves one (another user's, a program's):
// the run fails before anything changes, naming what blocks it rather than the page file.

class PendingNameTaken : public ::testing::TestWithParam<PendingRole> {};

TEST_P(PendingNameTaken, FailsTheRunNamingIt) {
    const RunFolder folder;
    folder.Fill();
    const auto blocking = folder.path / PendingName("PAGES.WBX", GetParam());
    std::filesystem::create_directory(blocking);
    try {
        folder.Convert();
        ADD_FAILURE() << "the run went past a folder at its pending name";
    } catch (const FileWriteError& error) {
        EXPECT_EQ(error.what(), DisplayPath(blocking) + " に書き込めません");
    }
    EXPECT_EQ(ReadFile(folder.path / "pages.wbx"), Previous);
    EXPECT_EQ(ReadFile(folder.path / "pages.wbx.bak"), Older);
    EXPECT_TRUE(std::filesystem::is_directory(blocking));
}

INSTANTIATE_TEST_SUITE_P(, PendingNameTaken, ::testing::Values(PendingRole::New, PendingRole::Previous),
                         [](const auto& test) {
                             return std::string(test.param == PendingRole::New ? "New" : "Previous");
                         });

// ---- The replace stopped between its renames in a live run, and neither finished nor undone:
// other programs hold the new file and the backup past the run's wait. The new file stays under
// its pending name, and the next run puts it in place.

HANDLE HeldNew = INVALID_HANDLE_VALUE;
HANDLE HeldBackup = INVALID_HANDLE_VALUE;

BOOL WINAPI StopsWithBothHeld(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD, LPVOID, LPVOID) {
    if (!::MoveFileExW(replaced, backup, MOVEFILE_REPLACE_EXISTING)) return FALSE;
    HeldNew = ::CreateFileW(replacement, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    HeldBackup = ::CreateFileW(backup, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ::SetLastError(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2);
    return FALSE;
}

TEST(ReplaceStoppedAndHeld, LeavesTheNewFileForTheNextRun) {
    const std::string expected = NewFile();
    const RunFolder folder;
    folder.Fill();
    win32::SetReplaceFunctionForTesting(StopsWithBothHeld);
    EXPECT_THROW(folder.Convert(), FileWriteError);
    win32::SetReplaceFunctionForTesting(nullptr);
    ASSERT_NE(HeldNew, INVALID_HANDLE_VALUE);
    ASSERT_NE(HeldBackup, INVALID_HANDLE_VALUE);
    ::CloseHandle(HeldNew);
    ::CloseHandle(HeldBackup);

    EXPECT_EQ(ReadFile(folder.path / "pages.wbx"), std::nullopt);
    EXPECT_EQ(ReadFile(folder.path / "pages.wbx.bak"), Previous);
    std::vector<std::string> waiting;
    for (const auto& name : folder.Entries()) {
        if (name.ends_with(".new")) waiting.push_back(name);
    }
    ASSERT_EQ(waiting.size(), 1u) << "the new file is gone";
    EXPECT_TRUE(SameBytes(folder.path / waiting[0], expected));

    EXPECT_NO_THROW(folder.Convert());
    EXPECT_TRUE(SameBytes(folder.path / "pages.wbx", expected));
    EXPECT_EQ(ReadFile(folder.path / "pages.wbx.bak"), Previous);
    EXPECT_EQ(folder.Entries(), Settled);
}

}  // namespace
}  // namespace quimbalet
