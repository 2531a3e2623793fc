// The Windows file services as a run meets them: share modes, other programs holding the files,
// Japanese folder names, and the page file replaced only as a whole.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "ConversionErrors.h"
#include "ConvertPages.h"
#include "PageDataBuilder.h"
#include "platform/FileSystem.h"
#include "support/TempFolder.h"

namespace quimbalet {
namespace {

using quimbalet::testing::ReadFile;
using quimbalet::testing::TempFolder;
using quimbalet::testing::WriteFile;

// Another program's handle on a file, opened with the given share mode.
class OtherProgramHandle {
public:
    OtherProgramHandle(const std::filesystem::path& path, DWORD access, DWORD share)
        : handle_(::CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~OtherProgramHandle() {
        if (IsOpen()) ::CloseHandle(handle_);
    }
    OtherProgramHandle(const OtherProgramHandle&) = delete;
    OtherProgramHandle& operator=(const OtherProgramHandle&) = delete;
    bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

std::string Utf8(const std::filesystem::path& path) { return DisplayPath(path); }

struct Holder {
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

void PrintTo(const Holder& holder, std::ostream* out) { *out << holder.name; }

class HeldFile : public ::testing::TestWithParam<Holder> {
protected:
    void SetUp() override {
        std::filesystem::create_directory(folder_.path() / L"変換テスト");
        std::filesystem::create_directory(folder_.path() / L"変換テスト" / L"データ");
    }
    std::filesystem::path Japanese(const wchar_t* name) const { return folder_.path() / L"変換テスト" / L"データ" / name; }

    TempFolder folder_;
};

TEST_P(HeldFile, OurOpenOfThePageDataFileFailsWithItsPathAsTheUserKnowsIt) {
    const auto dat = Japanese(L"zuv.dat");
    WriteFile(dat, "PGDT");
    OtherProgramHandle other(dat, GetParam().access, GetParam().share);
    ASSERT_TRUE(other.IsOpen());
    try {
        UnsharedInputFile file(dat);
        FAIL() << "opened a file another program holds";
    } catch (const FileOpenError& error) {
        EXPECT_EQ(error.what(), "ファイル " + Utf8(dat) + " は開けません");
    }
}

TEST_P(HeldFile, ReplacingAHeldPageFileFailsAndLeavesItAsItWas) {
    const auto target = Japanese(L"pages.wbx");
    WriteFile(target, "[Old]\r\nk=v\r\n");
    {
        OtherProgramHandle other(target, GetParam().access, GetParam().share);
        ASSERT_TRUE(other.IsOpen());
        try {
            ReplacementFile replacement(target);
            replacement.Write("[New]\r\n", 7);
            replacement.Commit();
            FAIL() << "replaced a file another program holds";
        } catch (const FileWriteError& error) {
            EXPECT_EQ(error.what(), Utf8(target) + " に書き込めません");
        }
    }
    EXPECT_EQ(ReadFile(target), "[Old]\r\nk=v\r\n");
    // Nothing of the attempt is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.parent_path()), {}), 1);
}

INSTANTIATE_TEST_SUITE_P(ByOtherPrograms, HeldFile, ::testing::ValuesIn(Holders),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UnsharedInputFileWin32, ShutsOutEveryOtherOpenerWhileItLasts) {
    TempFolder folder;
    const auto dat = folder / "zuv.dat";
    WriteFile(dat, "abcdef");
    {
        UnsharedInputFile file(dat);
        for (const auto& holder : Holders) {
            OtherProgramHandle other(dat, holder.access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
            EXPECT_FALSE(other.IsOpen()) << holder.name;
            EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << holder.name;
        }
        char bytes[8] = {};
        EXPECT_EQ(file.Size(), 6);
        EXPECT_EQ(file.ReadAt(2, bytes, sizeof bytes), 4u);
        EXPECT_EQ(std::string(bytes, 4), "cdef");
    }
    OtherProgramHandle afterwards(dat, GENERIC_READ, 0);
    EXPECT_TRUE(afterwards.IsOpen());
}

TEST(UnsharedInputFileWin32, MissingFileAndFolderAreNotOpened) {
    TempFolder folder;
    std::filesystem::create_directory(folder / "zuv.dat");
    for (const std::filesystem::path& path : {folder / "zuv.dat", folder.path() / L"無い.dat"}) {
        EXPECT_THROW(UnsharedInputFile{path}, FileOpenError) << Utf8(path);
    }
}

TEST(ExecutableWin32, PathIsTheRunningModulesFullPath) {
    wchar_t module[MAX_PATH * 4];
    const DWORD length = ::GetModuleFileNameW(nullptr, module, static_cast<DWORD>(std::size(module)));
    ASSERT_GT(length, 0u);
    EXPECT_EQ(ExecutablePath(), std::filesystem::path(std::wstring(module, length)));
    EXPECT_TRUE(ExecutablePath().is_absolute());
    EXPECT_EQ(ExecutableFolder(), ExecutablePath().parent_path());
    EXPECT_EQ(DefaultPagesPath(), ExecutableFolder() / L"pages.wbx");
}

TEST(ReplacementFileWin32, CommitPutsTheWholeNewFileInPlaceAndNothingElse) {
    TempFolder folder;
    const auto target = folder.path() / L"ページ.wbx";
    for (const std::string& content : {std::string("first\r\n"), std::string(200000, 'x'), std::string("\0\x82\xA0", 3)}) {
        ReplacementFile replacement(target);
        replacement.Write(content.data(), content.size());
        replacement.Commit();
        EXPECT_EQ(ReadFile(target), content);
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

TEST(ReplacementFileWin32, UncommittedOrUnwritableLeavesNoTrace) {
    TempFolder folder;
    const auto target = folder / "pages.wbx";
    WriteFile(target, "old");
    {
        ReplacementFile replacement(target);
        replacement.Write("new", 3);
    }
    EXPECT_EQ(ReadFile(target), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);

    EXPECT_THROW(ReplacementFile{folder.path() / L"無いフォルダ" / "pages.wbx"}, FileWriteError);
    std::filesystem::create_directory(folder / "folder.wbx");
    EXPECT_THROW(ReplacementFile{folder / "folder.wbx"}, FileWriteError);
}

// A whole run in a Japanese folder, with either file held by another program.
class HeldRun : public HeldFile {
protected:
    void SetUp() override {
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
    EXPECT_EQ(ReadFile(pages_), "[Mine]\r\nkeep=1\r\n");
    ConvertPagesTo(dat_, ini_, pages_);
    EXPECT_EQ(ReadFile(pages_).substr(0, 16), "[Mine]\r\nkeep=1\r\n");
    EXPECT_NE(ReadFile(pages_).find("PageName=\x83\x79\x81\x5B\x83\x57\r\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(ByOtherPrograms, HeldRun, ::testing::ValuesIn(Holders),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quimbalet
