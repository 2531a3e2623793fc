// The Windows file services as a run meets them: share modes, other programs holding or locking
// the files, Japanese folder names, the page file replaced only as a whole with its attributes
// and a backup, moves that wait for a holder, a backup that cannot be replaced, the system's
// replace stopped half way, hidden temporary files and those of runs that are gone, paths past
// MAX_PATH, and a run ended from the console.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ConversionErrors.h"
#include "ConvertPages.h"
#include "PageDataBuilder.h"
#include "platform/FileSystem.h"
#include "platform/ReplacementFile.h"
#include "platform/win32/Win32Files.h"
#include "support/TempFolder.h"

namespace quimbalet {
namespace {

using quimbalet::testsupport::ReadFile;
using quimbalet::testsupport::TempFolder;
using quimbalet::testsupport::WriteFile;

// Another program's handle on a file, opened with the given share mode.
class OtherProgramHandle {
public:
    // OPEN_EXISTING creates nothing, and a refused open throws nothing: it shows in IsOpen()
    // alone, so a test that relies on the hold has to assert that first.
    OtherProgramHandle(const std::filesystem::path& path, DWORD access, DWORD share)
        : handle_(::CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~OtherProgramHandle() {
        if (IsOpen()) ::CloseHandle(handle_);
    }
    // The handle has one owner; a copy would close it a second time.
    OtherProgramHandle(const OtherProgramHandle&) = delete;
    OtherProgramHandle& operator=(const OtherProgramHandle&) = delete;
    bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

// Gives a path the form it has in the error messages, so that the tests can build the exact text
// they expect.
std::string Utf8(const std::filesystem::path& path) { return DisplayPath(path); }

struct Holder {
    // Also the last part of the test's name, where GoogleTest accepts letters, digits and
    // underscores.
    const char* name;
    DWORD access;
    DWORD share;
};

// How other programs commonly hold a file: exclusively, reading while letting others read, and
// an editor that lets everyone in but still has it open.
const Holder Holders[] = {
    {"ExclusiveReader", GENERIC_READ, 0},
    {"SharingReader", GENERIC_READ, FILE_SHARE_READ},
    {"SharingWriter", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE},
};

// GoogleTest finds this by argument-dependent lookup and shows the name in place of the struct's
// raw bytes.
void PrintTo(const Holder& holder, std::ostream* out) { *out << holder.name; }

// Each TEST_P on this fixture runs once per entry of Holders, in a folder whose whole path below
// the temporary folder is Japanese.
class HeldFile : public ::testing::TestWithParam<Holder> {
protected:
    void SetUp() override {
        // create_directory makes one level at a time, so the outer folder has to come first.
        std::filesystem::create_directory(folder_.path() / L"変換テスト");
        std::filesystem::create_directory(folder_.path() / L"変換テスト" / L"データ");
    }
    std::filesystem::path Japanese(const wchar_t* name) const { return folder_.path() / L"変換テスト" / L"データ" / name; }

    TempFolder folder_;
};

TEST_P(HeldFile, OurOpenOfThePageDataFileFailsWithItsPathAsTheUserKnowsIt) {
    const auto dat = Japanese(L"zuv.dat");
    WriteFile(dat, "PGDT");
    // Even SharingWriter stops the open. It lets others read and write, but UnsharedInputFile
    // shares nothing, and Windows refuses an open whose share mode excludes access that an
    // existing handle already has.
    OtherProgramHandle other(dat, GetParam().access, GetParam().share);
    ASSERT_TRUE(other.IsOpen());
    try {
        UnsharedInputFile file(dat);
        // Reached when the constructor did not throw. FAIL also returns from the test, and the
        // handle is closed on the way out.
        FAIL() << "opened a file another program holds";
    } catch (const FileOpenError& error) {
        EXPECT_EQ(error.what(), "ファイル " + Utf8(dat) + " は開けません");
    }
}

// None of the Holders shares deletion, so while one is open the page file can be neither renamed
// nor replaced, even by a run that could read it.
TEST_P(HeldFile, ReplacingAHeldPageFileFailsAndLeavesItAsItWas) {
    const auto target = Japanese(L"pages.wbx");
    WriteFile(target, "[Old]\r\nk=v\r\n");
    {
        // The inner scope closes this handle before the content is checked: ExclusiveReader shares
        // nothing, so ReadFile would get nullopt while it is open.
        OtherProgramHandle other(target, GetParam().access, GetParam().share);
        ASSERT_TRUE(other.IsOpen());
        try {
            // The failure may come from the constructor, Write or Commit; the test accepts it from
            // each of them, as long as the message names the page file and not a temporary one.
            ReplacementFile replacement(target);
            // 7 is the length in bytes: five for "[New]" and two for the line end.
            replacement.Write("[New]\r\n", 7);
            replacement.Commit();
            FAIL() << "replaced a file another program holds";
        } catch (const FileWriteError& error) {
            EXPECT_EQ(error.what(), Utf8(target) + " に書き込めません");
        }
    }
    // By now the replacement has been destroyed as well, since leaving the try block unwinds it
    // before the handler runs. What it cleans up is therefore done when the folder is counted.
    EXPECT_EQ(ReadFile(target), "[Old]\r\nk=v\r\n");
    // Nothing of the attempt is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.parent_path()), {}), 1);
}

// The names come out as ByOtherPrograms/HeldFile.<test>/ExclusiveReader and so on, which lets a
// filter pick one holder.
INSTANTIATE_TEST_SUITE_P(ByOtherPrograms, HeldFile, ::testing::ValuesIn(Holders),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(UnsharedInputFileWin32, ShutsOutEveryOtherOpenerWhileItLasts) {
    TempFolder folder;
    const auto dat = folder / "zuv.dat";
    WriteFile(dat, "abcdef");
    {
        UnsharedInputFile file(dat);
        for (const auto& holder : Holders) {
            // This open shares everything, so a refusal can come from the share mode of
            // UnsharedInputFile and from nothing on this side.
            OtherProgramHandle other(dat, holder.access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
            EXPECT_FALSE(other.IsOpen()) << holder.name;
            // IsOpen() merely compares the handle, so the last error is still the one CreateFileW
            // set.
            EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << holder.name;
        }
        char bytes[8] = {};
        EXPECT_EQ(file.Size(), 6);
        // Eight bytes are asked for from offset 2 of a six-byte file: 6 - 2 = 4 are there, and the
        // short count is returned instead of an error.
        EXPECT_EQ(file.ReadAt(2, bytes, sizeof bytes), 4u);
        EXPECT_EQ(std::string(bytes, 4), "cdef");
    }
    // Share mode 0 is granted when no other handle has the file open for reading or writing, so
    // this shows that the destructor let go of it.
    OtherProgramHandle afterwards(dat, GENERIC_READ, 0);
    EXPECT_TRUE(afterwards.IsOpen());
}

TEST(UnsharedInputFileWin32, MissingFileAndFolderAreNotOpened) {
    TempFolder folder;
    // A folder under the file's name: it exists, yet CreateFileW does not open folders without a
    // special flag, so it has to be reported like a missing file.
    std::filesystem::create_directory(folder / "zuv.dat");
    for (const std::filesystem::path& path : {folder / "zuv.dat", folder.path() / L"無い.dat"}) {
        // The braces matter: with parentheses the statement would declare a variable named path
        // instead of opening the file.
        EXPECT_THROW(UnsharedInputFile{path}, FileOpenError) << Utf8(path);
    }
}

TEST(ExecutableWin32, PathIsTheRunningModulesFullPath) {
    // 1040 characters, as the program may lie in a folder past MAX_PATH; a path that did not fit
    // would be cut short and fail the comparison.
    wchar_t module[MAX_PATH * 4];
    const DWORD length = ::GetModuleFileNameW(nullptr, module, static_cast<DWORD>(std::size(module)));
    ASSERT_GT(length, 0u);
    // The returned length leaves out the terminating null, so the path is built from exactly that
    // many characters.
    EXPECT_EQ(ExecutablePath(), std::filesystem::path(std::wstring(module, length)));
    EXPECT_TRUE(ExecutablePath().is_absolute());
    EXPECT_EQ(ExecutableFolder(), ExecutablePath().parent_path());
    EXPECT_EQ(DefaultPagesPath(), ExecutableFolder() / L"pages.wbx");
}

// Three commits on one target: the first finds no page file, the second makes the first content
// the backup, and the third has to replace that backup with the second content.
TEST(ReplacementFileWin32, CommitPutsTheWholeNewFileInPlaceAndNothingElse) {
    TempFolder folder;
    const auto target = folder.path() / L"ページ.wbx";
    // The last content starts with a zero byte, so it is built with its length, 3; from the
    // literal alone the string would be empty. It shows that sizes are used and not terminators.
    for (const std::string& content : {std::string("first\r\n"), std::string(200000, 'x'), std::string("\0\x82\xA0", 3)}) {
        ReplacementFile replacement(target);
        replacement.Write(content.data(), content.size());
        replacement.Commit();
        EXPECT_EQ(ReadFile(target), content);
    }
    // The file of the second commit is the backup of the third; no temporary file is left.
    auto backup = target;
    backup += L".bak";
    EXPECT_EQ(ReadFile(backup), std::string(200000, 'x'));
    // Two entries: the page file and its backup.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 2);
}

TEST(ReplacementFileWin32, UncommittedOrUnwritableLeavesNoTrace) {
    TempFolder folder;
    const auto target = folder / "pages.wbx";
    WriteFile(target, "old");
    {
        // Goes out of scope without Commit, so its destructor has to remove the temporary file and
        // leave the target alone.
        ReplacementFile replacement(target);
        replacement.Write("new", 3);
    }
    EXPECT_EQ(ReadFile(target), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);

    // The constructor itself has to refuse a target in a missing folder, or one that is a folder,
    // so a caller learns of it before writing a byte.
    EXPECT_THROW(ReplacementFile{folder.path() / L"無いフォルダ" / "pages.wbx"}, FileWriteError);
    std::filesystem::create_directory(folder / "folder.wbx");
    EXPECT_THROW(ReplacementFile{folder / "folder.wbx"}, FileWriteError);
}

// A whole run in a Japanese folder, with either file held by another program.
class HeldRun : public HeldFile {
protected:
    void SetUp() override {
        // Creates the folder that the paths below point into. The paths can be set up earlier,
        // when the fixture is constructed, because they touch no file and the base class's folder_
        // exists before them.
        HeldFile::SetUp();
        pagedata::Page page;
        page.name = "\x83\x79\x81\x5B\x83\x57";  // ページ in Shift-JIS
        pagedata::PageDataBuilder builder;
        builder.AddPage(page);
        WriteFile(dat_, builder.Bytes());
        WriteFile(Japanese(L"zuv.ini"), "[Page]\r\nVertBtnCount=3\r\n");
    }
    const std::filesystem::path dat_ = Japanese(L"zuv.dat");
    const std::filesystem::path ini_ = Japanese(L"zuv.ini");
    const std::filesystem::path pages_ = Japanese(L"pages.wbx");
};

TEST_P(HeldRun, HeldPageDataFileEndsTheRunBeforeThePageFileIsTouched) {
    OtherProgramHandle other(dat_, GetParam().access, GetParam().share);
    ASSERT_TRUE(other.IsOpen());
    // The page file does not exist beforehand, so its absence afterwards shows that the run failed
    // before creating it.
    EXPECT_THROW(ConvertPagesTo(dat_, ini_, pages_), FileOpenError);
    EXPECT_FALSE(std::filesystem::exists(pages_));
}

TEST_P(HeldRun, HeldPageFileFailsTheRunAndKeepsItsContent) {
    WriteFile(pages_, "[Mine]\r\nkeep=1\r\n");
    {
        OtherProgramHandle other(pages_, GetParam().access, GetParam().share);
        ASSERT_TRUE(other.IsOpen());
        try {
            ConvertPagesTo(dat_, ini_, pages_);
            FAIL() << "wrote a page file another program holds";
        } catch (const FileWriteError& error) {
            EXPECT_EQ(error.what(), Utf8(pages_) + " に書き込めません");
        }
    }
    // Read after the holder's scope has ended, for an exclusive holder would shut out this read
    // too.
    EXPECT_EQ(ReadFile(pages_), "[Mine]\r\nkeep=1\r\n");
    // The same run again with the holder gone: the earlier failure left nothing behind that blocks
    // the next attempt.
    ConvertPagesTo(dat_, ini_, pages_);
    // The previous content is 8 + 8 = 16 bytes, "[Mine]" and "keep=1" with their line ends. It has
    // to stay at the front, ahead of what the run adds.
    EXPECT_EQ(ReadFile(pages_).value().substr(0, 16), "[Mine]\r\nkeep=1\r\n");
    // The page name reaches the page file as the same Shift-JIS bytes it has in the page data, not
    // converted to another encoding.
    EXPECT_NE(ReadFile(pages_).value().find("PageName=\x83\x79\x81\x5B\x83\x57\r\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(ByOtherPrograms, HeldRun, ::testing::ValuesIn(Holders),
                         [](const auto& test) { return std::string(test.param.name); });

// ---- An existing page file: its attributes, the backup, other holders. (A read-only page file,
// an input as the page file, two runs, an unchanged result: PageFileSafetyContractTest.cpp.)

class PageFileRun : public ::testing::Test {
protected:
    // Prepares the two inputs but no page file; a test that needs a previous one writes previous_
    // to pages_ itself.
    void SetUp() override {
        std::filesystem::create_directory(folder_.path() / L"ページ");
        pagedata::Page page;
        page.name = "\x83\x79\x81\x5B\x83\x57";  // ページ in Shift-JIS
        pagedata::PageDataBuilder builder;
        builder.AddPage(page);
        WriteFile(dat_, builder.Bytes());
        WriteFile(ini_, "[Page]\r\nVertBtnCount=3\r\n");
    }
    void TearDown() override {
        // A read-only file would stop the folder's removal.
        for (const auto& entry : std::filesystem::directory_iterator(folder_.path() / L"ページ")) {
            ::SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
        }
    }
    // What a run makes of the previous page file, in a folder of its own.
    std::string Result() {
        // Running elsewhere leaves the tested page file, its backup and the folder listing
        // untouched. The result is read into a string before this folder goes away at the return.
        TempFolder elsewhere;
        std::filesystem::copy_file(dat_, elsewhere / "zuv.dat");
        std::filesystem::copy_file(ini_, elsewhere / "zuv.ini");
        WriteFile(elsewhere / "pages.wbx", previous_);
        ConvertPagesTo(elsewhere / "zuv.dat", elsewhere / "zuv.ini", elsewhere / "pages.wbx");
        return ReadFile(elsewhere / "pages.wbx").value();
    }
    std::vector<std::wstring> Entries() const {
        std::vector<std::wstring> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder_.path() / L"ページ")) {
            names.push_back(entry.path().filename().wstring());
        }
        // The order in which a folder is listed is not specified, so the names are sorted to
        // compare with a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }
    std::filesystem::path Backup() const {
        auto backup = pages_;
        // Appends to the whole name and gives pages.wbx.bak; replace_extension would give
        // pages.bak.
        backup += L".bak";
        return backup;
    }

    // Has to stay ahead of the paths: members are initialised in the order they are declared, and
    // each path starts from this folder.
    TempFolder folder_;
    const std::filesystem::path dat_ = folder_.path() / L"ページ" / L"zuv.dat";
    const std::filesystem::path ini_ = folder_.path() / L"ページ" / L"zuv.ini";
    const std::filesystem::path pages_ = folder_.path() / L"ページ" / L"pages.wbx";
    const std::string previous_ = "[Mine]\r\nkeep=1\r\n";
};

struct Attributes {
    const char* name;
    DWORD attributes;
};

void PrintTo(const Attributes& attributes, std::ostream* out) { *out << attributes.name; }

// PageFileRun is a plain fixture, so the parameter comes in through WithParamInterface; the same
// combination serves the other parameterised classes built on it.
class PageFileAttributes : public PageFileRun, public ::testing::WithParamInterface<Attributes> {};

TEST_P(PageFileAttributes, AreKeptByTheNewFileAndTheBackup) {
    WriteFile(pages_, previous_);
    ASSERT_TRUE(::SetFileAttributesW(pages_.c_str(), GetParam().attributes));
    // As the system reports them (Wine adds the archive bit to every file).
    const DWORD attributes = ::GetFileAttributesW(pages_.c_str());
    // The archive bit is left out on both sides. Asked for hidden (2) and given 34, hidden with
    // archive (32), both sides still come to 2.
    ASSERT_EQ(attributes & ~FILE_ATTRIBUTE_ARCHIVE, GetParam().attributes & ~FILE_ATTRIBUTE_ARCHIVE);
    ConvertPagesTo(dat_, ini_, pages_);
    EXPECT_EQ(ReadFile(pages_), Result());
    EXPECT_EQ(ReadFile(Backup()), previous_);
    // Compared with what the system reported before the run, archive bit included. As the
    // temporary file is hidden, the Archive case also shows that the hidden bit does not stay on
    // the new page file.
    EXPECT_EQ(::GetFileAttributesW(pages_.c_str()), attributes);
    EXPECT_EQ(::GetFileAttributesW(Backup().c_str()), attributes);
    EXPECT_EQ(Entries(), (std::vector<std::wstring>{L"pages.wbx", L"pages.wbx.bak", L"zuv.dat", L"zuv.ini"}));
}

INSTANTIATE_TEST_SUITE_P(, PageFileAttributes,
                         ::testing::Values(Attributes{"Archive", FILE_ATTRIBUTE_ARCHIVE},
                                           Attributes{"Hidden", FILE_ATTRIBUTE_HIDDEN},
                                           Attributes{"HiddenSystemArchive", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                                                                 FILE_ATTRIBUTE_ARCHIVE}),
                         [](const auto& test) { return std::string(test.param.name); });

// Another program with the file open, sharing everything, and a lock on its bytes.
TEST_F(PageFileRun, LockedPageFileFailsTheRun) {
    WriteFile(pages_, previous_);
    {
        // Sharing everything, this handle alone would not stop the run from opening the file; what
        // has to stop it is the byte lock taken below.
        OtherProgramHandle other(pages_, GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
        ASSERT_TRUE(other.IsOpen());
        HANDLE handle =
            ::CreateFileW(pages_.c_str(), GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        // Zeroed, it starts the lock at offset 0. With both length halves at MAXDWORD the lock
        // covers the whole file, since a range may reach past the end.
        OVERLAPPED whole{};
        ASSERT_TRUE(
            ::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole));
        // The file can be opened, but its locked bytes cannot be read through another handle. A
        // run needs the old content to keep the user's sections, so it has to fail instead of
        // going on without them.
        EXPECT_THROW(ConvertPagesTo(dat_, ini_, pages_), FileWriteError);
        ::CloseHandle(handle);
    }
    // The closed handle has released its lock, so the content can be read again.
    EXPECT_EQ(ReadFile(pages_), previous_);
    EXPECT_EQ(Entries(), (std::vector<std::wstring>{L"pages.wbx", L"zuv.dat", L"zuv.ini"}));
}

// Another program holds the backup for a while: the run waits up to about two seconds for it.
class HeldBackup : public PageFileRun, public ::testing::WithParamInterface<bool> {};

TEST_P(HeldBackup, IsWaitedForBrieflyThenNamed) {
    const bool letsGoSoon = GetParam();
    WriteFile(pages_, previous_);
    WriteFile(Backup(), "[Older]\r\n");
    // Shares nothing, so the backup can be neither replaced nor read until the thread closes it.
    // The assertion comes before the thread starts, for returning with a running thread would end
    // the process.
    HANDLE held = ::CreateFileW(Backup().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // 500 ms lies well inside the wait of about two seconds and 3500 ms well beyond it, so a slow
    // machine should not change the outcome.
    std::thread holder([&] {
        ::Sleep(letsGoSoon ? 500 : 3500);
        ::CloseHandle(held);
    });
    if (letsGoSoon) {
        // Success already implies that the holder has let go, so the files can be read at once
        // without joining first.
        EXPECT_NO_THROW(ConvertPagesTo(dat_, ini_, pages_));
        EXPECT_EQ(ReadFile(pages_), Result());
        EXPECT_EQ(ReadFile(Backup()), previous_);
    } else {
        try {
            ConvertPagesTo(dat_, ini_, pages_);
            // ADD_FAILURE records the failure and goes on. FAIL would return here with the thread
            // still joinable, and destroying such a thread calls std::terminate.
            ADD_FAILURE() << "replaced a backup another program holds";
        } catch (const FileWriteError& error) {
            EXPECT_EQ(error.what(), Utf8(Backup()) + " に書き込めません");
        }
        // Joined before the checks: while the thread still has the backup open with no sharing,
        // ReadFile would get nullopt.
        holder.join();
        EXPECT_EQ(ReadFile(pages_), previous_);
        EXPECT_EQ(ReadFile(Backup()), "[Older]\r\n");
    }
    // For the branch that has not joined yet; a second join on the same thread would throw.
    if (holder.joinable()) holder.join();
    EXPECT_EQ(Entries(), (std::vector<std::wstring>{L"pages.wbx", L"pages.wbx.bak", L"zuv.dat", L"zuv.ini"}));
}

INSTANTIATE_TEST_SUITE_P(, HeldBackup, ::testing::Bool(),
                         [](const auto& test) { return test.param ? "ForAMoment" : "TooLong"; });

// A backup that cannot be replaced at all fails the run under its own name, before the page
// file changes.
struct BackupCase {
    const char* name;
    // A plain function pointer is enough, as the lambdas that prepare the backup capture nothing.
    void (*make)(const std::filesystem::path& backup);
};

void PrintTo(const BackupCase& backupCase, std::ostream* out) { *out << backupCase.name; }

class UnwritableBackup : public PageFileRun, public ::testing::WithParamInterface<BackupCase> {};

TEST_P(UnwritableBackup, FailsTheRunNamingItAndChangesNothing) {
    WriteFile(pages_, previous_);
    // Runs after the page file is written and puts something under the backup's name that a
    // replace cannot overwrite.
    GetParam().make(Backup());
    try {
        ConvertPagesTo(dat_, ini_, pages_);
        FAIL() << "replaced a backup that cannot be written";
    } catch (const FileWriteError& error) {
        EXPECT_EQ(error.what(), Utf8(Backup()) + " に書き込めません");
    }
    EXPECT_EQ(ReadFile(pages_), previous_);
    // The backup's name is listed in both cases, since the obstacle itself has to survive; a
    // temporary file would show up as an additional name.
    EXPECT_EQ(Entries(), (std::vector<std::wstring>{L"pages.wbx", L"pages.wbx.bak", L"zuv.dat", L"zuv.ini"}));
    // The folder case has no bytes to compare; for it, the listing above is the check.
    if (!std::filesystem::is_directory(Backup())) {
        EXPECT_EQ(ReadFile(Backup()), "[Older]\r\n");
    }
}

INSTANTIATE_TEST_SUITE_P(, UnwritableBackup,
                         ::testing::Values(BackupCase{"ReadOnly",
                                                      [](const std::filesystem::path& backup) {
                                                          WriteFile(backup, "[Older]\r\n");
                                                          ::SetFileAttributesW(backup.c_str(), FILE_ATTRIBUTE_READONLY);
                                                      }},
                                           BackupCase{"Folder",
                                                      [](const std::filesystem::path& backup) {
                                                          std::filesystem::create_directory(backup);
                                                      }}),
                         [](const auto& test) { return std::string(test.param.name); });

// What becomes of the files when the system's replace fails at each of its steps: either the
// new page file is in place with the previous one as its backup, or the page file and the
// older backup are as they were. Stand-ins do what the system does before each failure.
struct ReplaceFailure {
    const char* name;
    // Called in place of the system's replace and with the same parameters: replaced file,
    // replacement, backup, flags and two reserved pointers.
    win32::ReplaceFunction replace;
    // The outcome expected after the failure: true when the run has to finish the job and report
    // success, false when it has to put things back and throw.
    bool newFileInPlace;
    // The new file another program holds cannot be deleted either: the next run removes it.
    bool leftForTheNextRun = false;
};

void PrintTo(const ReplaceFailure& failure, std::ostream* out) { *out << failure.name; }

// A program that takes the new file the moment it is let go, for longer than the run waits.
HANDLE Grabbed = INVALID_HANDLE_VALUE;

// Touches no file: with this error the system leaves both files under their own names, so the run
// has nothing to put back except what it moved itself.
BOOL WINAPI FailsBeforeRemovingTheReplaced(LPCWSTR, LPCWSTR, LPCWSTR, DWORD, LPVOID, LPVOID) {
    ::SetLastError(ERROR_UNABLE_TO_REMOVE_REPLACED);
    return FALSE;
}

// The same state as above under another error code. As a backup name was given, the files keep
// their names here too.
BOOL WINAPI FailsBeforeMovingTheReplacement(LPCWSTR, LPCWSTR, LPCWSTR, DWORD, LPVOID, LPVOID) {
    ::SetLastError(ERROR_UNABLE_TO_MOVE_REPLACEMENT);
    return FALSE;
}

// Leaves nothing under the page file's name: the old file is at the backup's name and the new one
// still at its temporary name. The run has to notice this error and move the new file in itself.
BOOL WINAPI StopsAfterTheBackup(LPCWSTR replaced, LPCWSTR, LPCWSTR backup, DWORD, LPVOID, LPVOID) {
    // If even this move fails, the error MoveFileExW set stays, and the run sees an ordinary
    // failure.
    if (!::MoveFileExW(replaced, backup, MOVEFILE_REPLACE_EXISTING)) return FALSE;
    ::SetLastError(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2);
    return FALSE;
}

BOOL WINAPI StopsAfterTheBackupWhileTheNewFileIsHeld(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD,
                                                    LPVOID, LPVOID) {
    // Sharing reading but not deletion, this handle keeps the new file from being moved or
    // deleted. It is stored in a global because a plain function cannot capture anything, and it
    // stays open until the test closes it, longer than the run retries.
    Grabbed = ::CreateFileW(replacement, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // With the new file held, the run cannot complete the replace, so it has to bring the previous
    // page file back from the name it was moved to here.
    if (Grabbed == INVALID_HANDLE_VALUE || !::MoveFileExW(replaced, backup, MOVEFILE_REPLACE_EXISTING)) return FALSE;
    ::SetLastError(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2);
    return FALSE;
}

class ReplaceStoppedHalfWay : public PageFileRun, public ::testing::WithParamInterface<ReplaceFailure> {
protected:
    // Covers a test that ended early: the replace function applies to the whole process and would
    // reach later tests, and an open Grabbed would stop the removal of the folder.
    void TearDown() override {
        win32::SetReplaceFunctionForTesting(nullptr);
        if (Grabbed != INVALID_HANDLE_VALUE) ::CloseHandle(Grabbed);
        Grabbed = INVALID_HANDLE_VALUE;
        PageFileRun::TearDown();
    }
};

TEST_P(ReplaceStoppedHalfWay, LeavesTheNewFileWithItsBackupOrBothAsTheyWere) {
    for (const bool olderBackup : {true, false}) {
        SCOPED_TRACE(olderBackup ? "with an older backup" : "without a backup");
        WriteFile(pages_, previous_);
        // The first round can leave a backup behind, so each round removes it before setting up
        // its own. Removing a missing file is not an error.
        std::filesystem::remove(Backup());
        if (olderBackup) WriteFile(Backup(), "[Older]\r\n");
        win32::SetReplaceFunctionForTesting(GetParam().replace);
        if (GetParam().newFileInPlace) {
            EXPECT_NO_THROW(ConvertPagesTo(dat_, ini_, pages_));
            // Reset before Result(), which performs a run of its own: with the failing function
            // still in place, the expected content would come from the very path under test.
            win32::SetReplaceFunctionForTesting(nullptr);
            EXPECT_EQ(ReadFile(pages_), Result());
            EXPECT_EQ(ReadFile(Backup()), previous_);
        } else {
            try {
                ConvertPagesTo(dat_, ini_, pages_);
                ADD_FAILURE() << "no failure reported";
            } catch (const FileWriteError& error) {
                EXPECT_EQ(error.what(), Utf8(pages_) + " に書き込めません");
            }
            win32::SetReplaceFunctionForTesting(nullptr);
            EXPECT_EQ(ReadFile(pages_), previous_);
            if (olderBackup) {
                EXPECT_EQ(ReadFile(Backup()), "[Older]\r\n");
            }
            // A run that fails must not leave a backup where there was none before.
            EXPECT_EQ(std::filesystem::exists(Backup()), olderBackup);
        }
        // Has to come before the clean-up at the end of the round, since this handle does not
        // share deletion and the file could not be removed.
        if (Grabbed != INVALID_HANDLE_VALUE) ::CloseHandle(Grabbed);
        Grabbed = INVALID_HANDLE_VALUE;
        auto entries = Entries();
        // Takes the temporary files out of the list and returns how many there were, so they are
        // counted apart from the names compared below.
        const auto left = std::erase_if(entries, [](const std::wstring& name) { return name.starts_with(L".quimbalet-"); });
        EXPECT_EQ(left, GetParam().leftForTheNextRun ? 1u : 0u);
        auto expected = std::vector<std::wstring>{L"pages.wbx", L"pages.wbx.bak", L"zuv.dat", L"zuv.ini"};
        // Whether a backup should exist was checked above; here the list just follows what is
        // there, so that a wrong backup is not reported twice.
        if (!std::filesystem::exists(Backup())) std::erase(expected, L"pages.wbx.bak");
        EXPECT_EQ(entries, expected);
        for (const auto& entry : std::filesystem::directory_iterator(pages_.parent_path())) {
            // Without this the first round's leftover would still lie there in the second and blur
            // the count of one.
            if (entry.path().filename().wstring().starts_with(L".quimbalet-")) std::filesystem::remove(entry.path());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    , ReplaceStoppedHalfWay,
    ::testing::Values(ReplaceFailure{"BeforeRemovingThePageFile", FailsBeforeRemovingTheReplaced, false},
                      ReplaceFailure{"BeforeMovingTheNewFile", FailsBeforeMovingTheReplacement, false},
                      ReplaceFailure{"AfterTheBackup", StopsAfterTheBackup, true},
                      ReplaceFailure{"AfterTheBackupWithTheNewFileHeld", StopsAfterTheBackupWhileTheNewFileIsHeld, false,
                                     true}),
    [](const auto& test) { return std::string(test.param.name); });

// What the replace keeps: the backup is the previous file itself (its identity, its creation
// time), the new file gets the previous file's creation time, and while the run writes, its
// temporary file is hidden; a new page file is not.
std::optional<BY_HANDLE_FILE_INFORMATION> Information(const std::filesystem::path& path) {
    // Asks for attributes alone, which works whatever share mode another handle on the file has.
    HANDLE file = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = ::GetFileInformationByHandle(file, &info) != 0;
    ::CloseHandle(file);
    if (!known) return std::nullopt;
    return info;
}

// Identifies a file within its volume and goes with it when it is renamed, which is how the test
// below recognises the old page file under its backup name.
std::uint64_t FileIndex(const BY_HANDLE_FILE_INFORMATION& info) {
    return (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
}

// Joins the halves into one count of 100-nanosecond steps, so that times can be compared and
// subtracted.
std::uint64_t Time(const FILETIME& time) { return (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime; }

TEST_F(PageFileRun, BackupIsThePreviousFileItselfAndTheNewFileKeepsItsCreationTime) {
    WriteFile(pages_, previous_);
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    // Ten million steps a second for 31,536,000 seconds, about 3.15 * 10^14: more than 32 bits
    // hold, hence the ull. A year's distance cannot be mistaken for a file created just now.
    const std::uint64_t yearAgo = Time(now) - 10'000'000ull * 86400 * 365;
    // Splits the count again, low half first as FILETIME declares it; the cast keeps the lower 32
    // bits.
    const FILETIME created{static_cast<DWORD>(yearAgo), static_cast<DWORD>(yearAgo >> 32)};
    {
        HANDLE file = ::CreateFileW(pages_.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        ::SetFileTime(file, &created, nullptr, nullptr);
        ::CloseHandle(file);
    }
    // Read back instead of taken from created, because the system may not have kept the time; the
    // branch below depends on that.
    const auto before = Information(pages_);
    ASSERT_TRUE(before);
    ConvertPagesTo(dat_, ini_, pages_);
    const auto page = Information(pages_);
    const auto backup = Information(Backup());
    ASSERT_TRUE(page && backup);
    // The backup has the old page file's index, so it was renamed and not copied; the page file
    // has a new index, so the old file was not overwritten in place.
    EXPECT_EQ(FileIndex(*backup), FileIndex(*before));
    EXPECT_NE(FileIndex(*page), FileIndex(*before));
    EXPECT_EQ(Time(backup->ftCreationTime), Time(before->ftCreationTime));
    if (Time(before->ftCreationTime) != Time(created)) {
        // Wine on a Linux file system keeps no creation time of its own.
        std::printf("creation times are not kept by this system\n");
    } else {
        EXPECT_EQ(Time(page->ftCreationTime), Time(created));
    }
}

TEST_F(PageFileRun, TemporaryFileIsHiddenAndANewPageFileIsNot) {
    {
        // The scope makes sure that the replacement, with whatever it still holds, is gone before
        // the folder is listed at the end.
        ReplacementFile replacement(pages_);
        replacement.Write("[New]\r\n", 7);
        std::vector<std::wstring> temporary;
        for (const auto& name : Entries()) {
            if (name.starts_with(L".quimbalet-")) temporary.push_back(name);
        }
        // An assertion, because the next line takes the first element.
        ASSERT_EQ(temporary.size(), 1u);
        const DWORD attributes = ::GetFileAttributesW((pages_.parent_path() / temporary[0]).c_str());
        EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN) << attributes;
        replacement.Commit();
    }
    EXPECT_EQ(ReadFile(pages_), "[New]\r\n");
    // The temporary file becomes the page file, so its hidden bit has to be cleared on the way;
    // with no previous file there are no attributes to copy.
    EXPECT_FALSE(::GetFileAttributesW(pages_.c_str()) & FILE_ATTRIBUTE_HIDDEN);
    // No backup is listed, since there was no earlier page file to keep.
    EXPECT_EQ(Entries(), (std::vector<std::wstring>{L"pages.wbx", L"zuv.dat", L"zuv.ini"}));
}

// ---- Paths over 260 characters: the system's file functions get them in the "\\?\" form.

struct PathCase {
    const char* name;
    std::wstring given;
    std::wstring expected;
};

void PrintTo(const PathCase& pathCase, std::ostream* out) { *out << pathCase.name; }

// Two folder names that make a path long: 120 and 121 characters.
const std::wstring LongFolders = std::wstring(120, L'a') + L"\\" + std::wstring(121, L'b');

// Asked with size 0, the system returns the length with the terminating null, and the second call
// the length without it: for C:\data first 8, then 7, so the second resize drops the null. A
// drive's root already ends in a backslash.
std::wstring CurrentFolder() {
    std::wstring folder(::GetCurrentDirectoryW(0, nullptr), L'\0');
    folder.resize(::GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
    if (!folder.ends_with(L'\\')) folder += L'\\';
    return folder;
}

class SystemPathWin32 : public ::testing::TestWithParam<PathCase> {};

// LongFolders has 120 + 1 + 121 = 242 characters. With "C:\" and "\x" that makes 3 + 242 + 2 =
// 247, and one more letter makes 248, so two of the cases lie directly on either side of the
// limit.
TEST_P(SystemPathWin32, GivesLongPathsInTheExtendedForm) {
    EXPECT_EQ(win32::SystemPath(GetParam().given), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    , SystemPathWin32,
    ::testing::Values(
        PathCase{"ShortAsGiven", L"C:/データ/./pages.wbx", L"C:/データ/./pages.wbx"},
        // 247 characters made full: as given; 248: the extended form.
        PathCase{"JustShortEnough", L"C:\\" + LongFolders + L"\\x", L"C:\\" + LongFolders + L"\\x"},
        PathCase{"JustLongEnough", L"C:\\" + LongFolders + L"\\xy", L"\\\\?\\C:\\" + LongFolders + L"\\xy"},
        PathCase{"DriveNormalised", L"C:/" + LongFolders + L"/./c/../ページ.wbx",
                 L"\\\\?\\C:\\" + LongFolders + L"\\ページ.wbx"},
        PathCase{"Unc", L"\\\\server\\share\\" + LongFolders + L"\\pages.wbx",
                 L"\\\\?\\UNC\\server\\share\\" + LongFolders + L"\\pages.wbx"},
        PathCase{"UncNormalised", L"//server/share/x/../" + LongFolders + L"/pages.wbx",
                 L"\\\\?\\UNC\\server\\share\\" + LongFolders + L"\\pages.wbx"},
        PathCase{"RelativeJoinsTheCurrentFolder", LongFolders + L"\\pages.wbx",
                 L"\\\\?\\" + CurrentFolder() + LongFolders + L"\\pages.wbx"},
        // Already extended (taken literally by the system) or a device: as given.
        PathCase{"ExtendedAsGiven", L"\\\\?\\C:\\" + LongFolders + L"\\..\\pages.wbx",
                 L"\\\\?\\C:\\" + LongFolders + L"\\..\\pages.wbx"},
        PathCase{"DeviceAsGiven", L"\\\\.\\pipe\\" + LongFolders, L"\\\\.\\pipe\\" + LongFolders}),
    [](const auto& test) { return std::string(test.param.name); });

// Whole runs in a folder whose path is over 260 characters: a new page file, its replacement
// with a backup, the temporary files of a run that is gone. Wine enforces no limit: what this
// shows is that every file function takes the extended form.
TEST(LongPathWin32, RunsInAFolderPastMaxPath) {
    TempFolder folder;
    const auto deep = folder.path() / std::wstring(120, L'長') / std::wstring(120, L'x') / L"ページ";
    // The two long names, the last folder and the separators give 246 characters; the rest has to
    // come from the temporary folder, which differs between machines, so it is checked.
    ASSERT_GT(deep.native().size(), 260u);
    std::filesystem::create_directories(deep);
    pagedata::Page page;
    page.name = "\x83\x79\x81\x5B\x83\x57";
    pagedata::PageDataBuilder one, two;
    one.AddPage(page);
    two.AddPage(page).AddPage(page);
    WriteFile(deep / "zuv.ini", "[Page]\r\nVertBtnCount=3\r\n");
    WriteFile(folder / "zuv.ini", "[Page]\r\nVertBtnCount=3\r\n");
    // Converts the same data under a short path as the measure for the long one. The earlier page
    // file is removed first, because a run carries over sections of an existing one and the result
    // should depend on the data alone.
    auto expected = [&](const std::string& data) {
        WriteFile(folder / "zuv.dat", data);
        if (std::filesystem::exists(folder / "pages.wbx")) std::filesystem::remove(folder / "pages.wbx");
        ConvertPagesTo(folder / "zuv.dat", folder / "zuv.ini", folder / "pages.wbx");
        return ReadFile(folder / "pages.wbx").value();
    };

    WriteFile(deep / "zuv.dat", one.Bytes());
    ConvertPagesTo(deep / "zuv.dat", deep / "zuv.ini", deep / "pages.wbx");
    const std::string first = ReadFile(deep / "pages.wbx").value();
    EXPECT_EQ(first, expected(one.Bytes()));

    // Named like a run's temporary file but held by nobody, so the next run has to take it for a
    // leftover and remove it, here through a long path.
    WriteFile(deep / L".quimbalet-0a1b2c3d.tmp", "[Partial");
    // Two pages instead of one, so that the result differs from the first and the page file really
    // is replaced, with the first as its backup.
    WriteFile(deep / "zuv.dat", two.Bytes());
    ConvertPagesTo(deep / "zuv.dat", deep / "zuv.ini", deep / "pages.wbx");
    EXPECT_EQ(ReadFile(deep / "pages.wbx"), expected(two.Bytes()));
    EXPECT_EQ(ReadFile(deep / "pages.wbx.bak"), first);
    // Listed by the system itself: the C runtime's folder listing stops at MAX_PATH.
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found{};
    // The pattern goes through SystemPath as well, since without the extended form the search
    // could fail at this length.
    HANDLE search = ::FindFirstFileW(win32::SystemPath(deep / L"*").c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    do {
        // Folders are skipped, which also drops the "." and ".." entries.
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(found.cFileName);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::wstring>{L"pages.wbx", L"pages.wbx.bak", L"zuv.dat", L"zuv.ini"}));
    // The inner folder does not exist, and the extended form takes ".." literally, so the path has
    // to be normalised before the system sees it.
    EXPECT_TRUE(IsSameFile(deep / "pages.wbx", deep / L"ページ" / L".." / "pages.wbx"));
}

// ---- A run ended from the console. What quimbalet-cli.exe's console control handler does,
// done in a process of its own on a thread of its own, as the system runs the handler, at
// moments spread over the run's writing, its commit and the next run's comparison. Wine 8 does
// not deliver GenerateConsoleCtrlEvent to another process group, so no real event is sent.

constexpr wchar_t EndedRunFolder[] = L"QUIMBALET_ENDED_RUN_FOLDER";
// Environment variables carry the folder and the delay to the child, which is this test program
// started again and gets no arguments beyond GoogleTest's own.
constexpr wchar_t EndedRunDelay[] = L"QUIMBALET_ENDED_RUN_DELAY";
// 4,194,304 bytes, or 1024 writes of 4096: enough for the end to fall in the middle of the writing
// in some of the runs.
const std::string EndedRunContent(4 << 20, 'n');

// The first call returns the size with the null, the second the length without it: for "25" first
// 3, then 2. A variable that is not set gives an empty string.
std::wstring Variable(const wchar_t* name) {
    std::wstring value(::GetEnvironmentVariableW(name, nullptr, 0), L'\0');
    value.resize(::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size())));
    return value;
}

// The ended process: runs after run on the page file until the handler ends it.
TEST(ConsoleEndWin32, DISABLED_EndedProcess) {
    const std::filesystem::path folder = Variable(EndedRunFolder);
    const DWORD delay = static_cast<DWORD>(std::stoul(Variable(EndedRunDelay)));
    // Detached, because the loop below does not return and so nothing could join it; the thread
    // ends together with the process.
    std::thread([delay] {
        ::Sleep(delay);
        // Has to come before TerminateProcess, which runs no destructors: after it, nobody in this
        // process could remove the temporary file.
        win32::RemoveTemporaryFilesForExit();
        ::TerminateProcess(::GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    }).detach();
    for (;;) {
        ReplacementFile replacement(folder / "pages.wbx");
        // The size is a multiple of 4096, so the last step ends exactly at the end of the content.
        for (std::size_t at = 0; at < EndedRunContent.size(); at += 4096) replacement.Write(EndedRunContent.data() + at, 4096);
        // From the second round on, the content equals the page file already there. Such a commit
        // must leave the backup alone, as the parent still expects the original page file in it.
        replacement.Commit();
    }
}

TEST(ConsoleEndWin32, LeavesThePageFileWholeAndNoTemporaryFile) {
    // Setting this variable repeats a failed series with the same delays; the trace below prints
    // the seed to use.
    const std::wstring given = Variable(L"QUIMBALET_TEST_SEED");
    const unsigned seed = given.empty() ? std::random_device{}() : static_cast<unsigned>(std::stoul(given));
    SCOPED_TRACE("QUIMBALET_TEST_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<DWORD> moment(0, 80);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // The child's output is thrown away. The handle is inheritable, as a child can use the
    // standard handles it is given only if it inherits them.
    HANDLE nowhere = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(nowhere, INVALID_HANDLE_VALUE);
    // Counts the runs that got as far as the replace. Timing decides that, so the number is
    // recorded and not tested.
    int replaced = 0;
    for (int run = 0; run < 12; ++run) {
        TempFolder folder;
        const std::string previous = "[Mine]\r\nkeep=1\r\n";
        WriteFile(folder / "pages.wbx", previous);
        WriteFile(folder / "pages.wbx.bak", "[Older]\r\n");
        // The first two runs end after 0 and 1 ms, so that the earliest moments are covered with
        // every seed; the others draw from 0 to 80 ms.
        const DWORD delay = run < 2 ? run : moment(random);
        ::SetEnvironmentVariableW(EndedRunFolder, folder.path().c_str());
        ::SetEnvironmentVariableW(EndedRunDelay, std::to_wstring(delay).c_str());
        // Not const, because CreateProcessW may write into the command line it is given.
        std::wstring commandLine = L"\"" + ExecutablePath().wstring() +
                                   L"\" --gtest_filter=ConsoleEndWin32.DISABLED_EndedProcess --gtest_also_run_disabled_tests";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = startup.hStdError = nowhere;
        PROCESS_INFORMATION process{};
        // A null environment makes the child inherit this process's, with the two variables just
        // set.
        ASSERT_TRUE(::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                     nullptr, &startup, &process));
        ::WaitForSingleObject(process.hProcess, INFINITE);
        DWORD exitCode = 0;
        ::GetExitCodeProcess(process.hProcess, &exitCode);
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
        SCOPED_TRACE("ended after " + std::to_string(delay) + " ms");
        // Shows that the handler ended the child, and not a failed test or an exception before it.
        EXPECT_EQ(exitCode, static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
        const std::string page = ReadFile(folder / "pages.wbx").value(), backup = ReadFile(folder / "pages.wbx.bak").value();
        // Just two states are allowed: the complete new page file with the previous one as backup,
        // or both files as they were. A partly written page file equals neither and fails the
        // checks.
        if (page == EndedRunContent) {
            ++replaced;
            EXPECT_EQ(backup, previous);
        } else {
            EXPECT_EQ(page, previous);
            EXPECT_EQ(backup, "[Older]\r\n");
        }
        std::vector<std::wstring> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path())) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::wstring>{L"pages.wbx", L"pages.wbx.bak"}));
    }
    ::SetEnvironmentVariableW(EndedRunFolder, nullptr);
    ::SetEnvironmentVariableW(EndedRunDelay, nullptr);
    ::CloseHandle(nowhere);
    RecordProperty("runs_ended_after_the_replace", replaced);
}

// A temporary file of a run that is gone is removed; one a live run holds is not.
class LeftoverWin32 : public PageFileRun, public ::testing::WithParamInterface<bool> {};

TEST_P(LeftoverWin32, IsRemovedUnlessARunHoldsIt) {
    const bool held = GetParam();
    const auto leftover = folder_.path() / L"ページ" / L".quimbalet-0a1b2c3d.tmp";
    WriteFile(leftover, "[Partial");
    {
        // A live run's own open: writing, sharing nothing.
        std::optional<OtherProgramHandle> live;
        // Without shared deletion the run cannot remove the file, and that is how it tells a live
        // run's temporary file from a leftover.
        if (held) live.emplace(leftover, GENERIC_WRITE, 0);
        // Has to succeed in both cases: a temporary file that belongs to another run is no reason
        // to fail.
        ConvertPagesTo(dat_, ini_, pages_);
    }
    // Looked up after the live handle is closed, so the file is there because the run left it, not
    // because it is still held.
    EXPECT_EQ(std::filesystem::exists(leftover), held);
    EXPECT_EQ(ReadFile(pages_).value().find("[Partial"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(, LeftoverWin32, ::testing::Bool(),
                         [](const auto& test) { return test.param ? "HeldByALiveRun" : "OfARunThatIsGone"; });

}  // namespace
}  // namespace quimbalet
