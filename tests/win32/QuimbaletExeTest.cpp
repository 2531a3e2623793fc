// Quimbalet.exe as a user meets it: started from a folder with a Japanese name, driven through
// its window messages (Browse with the open-file dialog, Convert, the boxes, the keyboard), with
// other programs holding its files.
#include <gtest/gtest.h>

#include <windows.h>

#include <array>
#include <cwctype>
#include <optional>
#include <string>
#include <vector>

#include "ConversionErrors.h"
#include "ConvertPages.h"
#include "PageDataBuilder.h"
#include "ProgramDriver.h"
#include "MainForm.h"
#include "WindowTexts.h"
#include "platform/FileSystem.h"
#include "platform/win32/Utf16.h"
#include "support/TempFolder.h"

namespace quimbalet {
namespace {

using quimbalet::win32::Utf16;
using quimbalet::win32::Utf8;
using testsupport::ReadFile;
using testsupport::TempFolder;
using testsupport::WriteFile;
using testsupport::win32::BoxContent;
using testsupport::win32::ComboItems;
using testsupport::win32::FileNameBox;
using testsupport::win32::FileTypeBox;
using testsupport::win32::PressDialogButton;
using testsupport::win32::ProgramDriver;
using testsupport::win32::ReadBox;
using testsupport::win32::WindowText;
using ui::win32::Button1Id;
using ui::win32::Button2Id;

// Another program's exclusive handle on a file.
class HeldOpen {
public:
    // Share mode 0 refuses other attempts to open the file while this handle lives. OPEN_EXISTING
    // never creates the file, so a wrong path leaves INVALID_HANDLE_VALUE, and the tests assert
    // IsOpen() before they rely on the hold.
    explicit HeldOpen(const std::filesystem::path& path)
        : handle_(::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)) {}
    ~HeldOpen() {
        // CreateFileW reports failure as INVALID_HANDLE_VALUE, not as null.
        if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    }
    // A copy would close the same handle a second time.
    HeldOpen(const HeldOpen&) = delete;
    HeldOpen& operator=(const HeldOpen&) = delete;
    bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

// The temporary folder of the programs a test starts: GetTempPathW reads TMP, then TEMP. The
// test's own values come back afterwards.
class TemporaryFolderOfPrograms {
public:
    explicit TemporaryFolderOfPrograms(const std::wstring& folder) {
        for (std::size_t i = 0; i < Names.size(); ++i) {
            wchar_t value[32768];
            const DWORD length = ::GetEnvironmentVariableW(Names[i], value, 32768);
            if (length > 0 && length < 32768) saved_[i] = std::wstring(value, length);
            ::SetEnvironmentVariableW(Names[i], folder.c_str());
        }
    }
    ~TemporaryFolderOfPrograms() {
        for (std::size_t i = 0; i < Names.size(); ++i) {
            ::SetEnvironmentVariableW(Names[i], saved_[i] ? saved_[i]->c_str() : nullptr);
        }
    }
    TemporaryFolderOfPrograms(const TemporaryFolderOfPrograms&) = delete;
    TemporaryFolderOfPrograms& operator=(const TemporaryFolderOfPrograms&) = delete;

private:
    static constexpr std::array<const wchar_t*, 2> Names = {L"TMP", L"TEMP"};
    std::array<std::optional<std::wstring>, 2> saved_;
};

class QuimbaletExe : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's folders lie in the test's temporary folder; the program is started as if
        // from anywhere else: from a folder beside it whose name starts as its own does.
        std::filesystem::create_directories(elsewhere_);
        temporaryFolder_.emplace(elsewhere_.wstring());
        std::filesystem::create_directories(programFolder_);
        std::filesystem::create_directories(dataFolder_);
        std::filesystem::create_directories(noSettingsFolder_);
        std::filesystem::copy_file(ExecutableFolder() / L"Quimbalet.exe", Program());

        // Shift-JIS texts, among them trail bytes 0x5C ("\") and 0x5B/0x5D, which must reach the
        // page file unchanged.
        pagedata::Button tool;
        tool.texts = {"\x83\x5C\x83\x74\x83\x67", "C:\\\x83\x5C\x83\x74\x83\x67\\run.exe", "/x", "C:\\", "",
                      "", "\x83\x71\x83\x93\x83\x67[\x81\x5B]", ".txt"};
        tool.numbers = {1, 2, 3, 4, 5, 6};
        tool.flags = {1, 0, 255, 0, 1, 7};
        pagedata::Page bar{"\x83\x6F\x81\x5B", {tool, tool}, 0};
        pagedata::Page second{"\x83\x79\x81\x5B\x83\x57\x82\x51", {tool}, 0};
        pagedata::Page empty{"\x8B\xF3", {}, 0};
        pagedata::PageDataBuilder builder;
        builder.AddPage(bar).AddPage(second).AddPage(empty);
        WriteFile(Dat(), builder.Bytes());
        WriteFile(dataFolder_ / "zuv.ini", "[Page]\r\nVertBtnCount=4\r\nHorzBtnCount=9\r\n[Btnbar]\r\nBtnIcon=$10\r\n");
        WriteFile(noSettingsFolder_ / "zuv.dat", builder.Bytes());
    }

    std::filesystem::path Program() const { return programFolder_ / L"Quimbalet.exe"; }
    std::filesystem::path Dat() const { return dataFolder_ / "zuv.dat"; }
    std::filesystem::path PagesFile() const { return programFolder_ / "pages.wbx"; }

    // What the core writes for the same inputs into a new page file.
    std::string ExpectedPages() const {
        // Kept outside programFolder_, whose entries one test counts. The conversion runs in the
        // test process and opens both inputs itself, so call this only after any HeldOpen on them
        // has ended.
        const auto expected = folder_.path() / "expected.wbx";
        ConvertPagesTo(Dat(), dataFolder_ / "zuv.ini", expected);
        return ReadFile(expected).value();
    }

    // Browse: the open-file dialog, given `file` as if typed, confirmed.
    static void Browse(ProgramDriver& program, const std::filesystem::path& file) {
        // Browse returns with the dialog gone and the program reading messages again, so callers
        // may check at once whether Convert is enabled.
        program.Click(Button2Id);
        HWND dialog = program.WaitForFileDialog();
        ::SendMessageW(FileNameBox(dialog), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(file.c_str()));
        // The WM_SETTEXT above is sent, not posted: it returns after the box has taken the name,
        // so OK cannot overtake it.
        PressDialogButton(dialog, IDOK);
        program.WaitUntilGone(dialog);
    }

    static void ExpectCompletionBox(ProgramDriver& program) {
        // This caption is fixed: HeldInput runs the program under another file name and still
        // finds the box by "Quimbalet". The error box's caption follows the file name instead.
        HWND box = program.WaitForBox(L"Quimbalet");
        const BoxContent content = ReadBox(box);
        EXPECT_EQ(content.text, L"完了です");
        EXPECT_FALSE(content.hasIcon);
        PressDialogButton(box, IDOK);
        // On a failed run the error box comes after this one, so this box has to be gone before
        // the caller goes on.
        program.WaitUntilGone(box);
    }

    static void ExpectErrorBox(ProgramDriver& program, const std::wstring& caption, const std::wstring& text) {
        // The caption tells the boxes apart only where the program has been renamed; otherwise
        // both say "Quimbalet", and the text and icon make the difference.
        HWND box = program.WaitForBox(caption);
        const BoxContent content = ReadBox(box);
        EXPECT_EQ(content.text, text);
        EXPECT_TRUE(content.hasIcon);
        PressDialogButton(box, IDOK);
        program.WaitUntilGone(box);
    }

    TempFolder folder_;
    const std::filesystem::path elsewhere_ = folder_.path() / L"新しい";
    std::optional<TemporaryFolderOfPrograms> temporaryFolder_;
    const std::filesystem::path programFolder_ = folder_.path() / L"新しいユーザー" / L"ｺﾝﾊﾞﾀ";
    const std::filesystem::path dataFolder_ = folder_.path() / L"データ（2β）";
    const std::filesystem::path noSettingsFolder_ = folder_.path() / L"設定なし";
};

TEST_F(QuimbaletExe, BrowseThenConvertWritesThePageFileBesideTheProgram) {
    ProgramDriver program(Program(), folder_.path());
    EXPECT_FALSE(::IsWindowEnabled(program.Control(Button1Id))) << "at start only Browse can be used";
    EXPECT_TRUE(::IsWindowEnabled(program.Control(Button2Id)));

    Browse(program, Dat());
    // An ASSERT, because without an enabled Convert there is no point in waiting for the
    // completion box below.
    ASSERT_TRUE(::IsWindowEnabled(program.Control(Button1Id)));
    program.Click(Button1Id);
    ExpectCompletionBox(program);
    EXPECT_TRUE(::IsWindowEnabled(program.MainWindow()));
    EXPECT_TRUE(::IsWindowEnabled(program.Control(Button1Id))) << "a run leaves Convert as it was";
    EXPECT_EQ(ReadFile(PagesFile()), ExpectedPages());
    EXPECT_FALSE(std::filesystem::exists(folder_.path() / "pages.wbx")) << "not in the current folder";
    EXPECT_FALSE(std::filesystem::exists(dataFolder_ / "pages.wbx")) << "not beside the page data file";
    // Close() waits for the process to end, so this also shows that the run left nothing that
    // keeps the program alive.
    EXPECT_EQ(program.Close(), 0u);
}

// Started from inside the temporary folder, as Explorer starts the program in a zip it has not
// extracted, the window says so in a box over it; once the box is closed the window works as
// ever. Started from anywhere else, nothing shows. The temporary folder as the system gives it,
// and as a user's settings may spell it: in 8.3 names, in another case.
struct StartCase {
    const char* name;
    enum { SystemFolder, ShortNamesUpperCase, Beside } temporary;
    bool notice;
};

void PrintTo(const StartCase& c, std::ostream* out) { *out << c.name; }

class StartFolder : public QuimbaletExe, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartFolder, NoticeOnlyInsideTheTemporaryFolder) {
    switch (GetParam().temporary) {
        case StartCase::SystemFolder:
            temporaryFolder_.reset();
            ASSERT_EQ(folder_.path().parent_path(), (std::filesystem::temp_directory_path() / L"x").parent_path());
            break;
        case StartCase::ShortNamesUpperCase: {
            std::wstring shortName(32768, L'\0');
            shortName.resize(::GetShortPathNameW(folder_.path().c_str(), shortName.data(), 32768));
            ASSERT_FALSE(shortName.empty());
            for (wchar_t& c : shortName) c = static_cast<wchar_t>(::towupper(c));
            temporaryFolder_.emplace(shortName);
            break;
        }
        case StartCase::Beside:
            break;  // as SetUp left it
    }
    ProgramDriver program(Program(), folder_.path());
    if (GetParam().notice) {
        HWND box = program.WaitForBox(L"Quimbalet");
        const BoxContent content = ReadBox(box);
        EXPECT_EQ(content.text, Utf16(ui::TemporaryFolderNotice));
        EXPECT_TRUE(content.hasIcon);
        EXPECT_TRUE(::IsWindowVisible(program.MainWindow())) << "the box comes over the window";
        PressDialogButton(box, IDOK);
        program.WaitUntilGone(box);
    } else {
        // The first message the program takes, it takes in its window's loop or in the box's.
        program.PostMarker();
        program.WaitForMarker();
        EXPECT_TRUE(program.Dialogs().empty());
    }
    EXPECT_FALSE(::IsWindowEnabled(program.Control(Button1Id)));
    Browse(program, Dat());
    program.Click(Button1Id);
    ExpectCompletionBox(program);
    EXPECT_EQ(ReadFile(PagesFile()), ExpectedPages());
    EXPECT_EQ(program.Close(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, StartFolder,
                         ::testing::Values(StartCase{"SystemTemporaryFolder", StartCase::SystemFolder, true},
                                           StartCase{"ShortNamesInUpperCase", StartCase::ShortNamesUpperCase, true},
                                           StartCase{"FolderBesideNamedAlike", StartCase::Beside, false}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(QuimbaletExe, DialogOffersItsFiltersAndOpensOnTheLastChoice) {
    ProgramDriver program(Program(), folder_.path());
    program.Click(Button2Id);
    HWND dialog = program.WaitForFileDialog();
    EXPECT_EQ(ComboItems(FileTypeBox(dialog)), (std::vector<std::wstring>{L"*.dat", L"すべてのファイル"}));
    // Index 0 is the "*.dat" entry of the list just compared.
    EXPECT_EQ(::SendMessageW(FileTypeBox(dialog), CB_GETCURSEL, 0, 0), 0);
    PressDialogButton(dialog, IDCANCEL);
    program.WaitUntilGone(dialog);
    // Cancelling before anything was chosen leaves Convert disabled; further down, cancelling
    // after a choice leaves it enabled.
    EXPECT_FALSE(::IsWindowEnabled(program.Control(Button1Id)));

    Browse(program, Dat());
    program.Click(Button2Id);
    dialog = program.WaitForFileDialog();
    const std::wstring shown = WindowText(FileNameBox(dialog));
    // The dialog may show the bare name or the whole path; either proves that it remembers the
    // choice.
    EXPECT_TRUE(shown == L"zuv.dat" || shown == Dat().wstring()) << Utf8(shown);
    // Cancelling keeps the earlier choice: Convert stays enabled and converts it.
    PressDialogButton(dialog, IDCANCEL);
    program.WaitUntilGone(dialog);
    EXPECT_TRUE(::IsWindowEnabled(program.Control(Button1Id)));
    program.Click(Button1Id);
    ExpectCompletionBox(program);
    EXPECT_EQ(ReadFile(PagesFile()), ExpectedPages());
}

TEST_F(QuimbaletExe, ConvertIsOfferedOnlyWhereTheSettingsFileLies) {
    ProgramDriver program(Program(), folder_.path());
    // The order without, with, without settings matters: the last step shows that a new choice
    // also disables Convert again, not just that it can enable it.
    Browse(program, noSettingsFolder_ / "zuv.dat");
    EXPECT_FALSE(::IsWindowEnabled(program.Control(Button1Id)));
    Browse(program, Dat());
    EXPECT_TRUE(::IsWindowEnabled(program.Control(Button1Id)));
    Browse(program, noSettingsFolder_ / "zuv.dat");
    EXPECT_FALSE(::IsWindowEnabled(program.Control(Button1Id)));
}

// Either input held by another program that shares nothing: the page data file, or the settings
// file, which must not read as zeros. The run fails before the page file is written.
class HeldInput : public QuimbaletExe, public ::testing::WithParamInterface<bool> {};

TEST_P(HeldInput, GivesTheCompletionBoxThenTheErrorBox) {
    // True holds the page data file, false the settings file; the name function of the
    // instantiation below must agree with this.
    const auto held = GetParam() ? Dat() : dataFolder_ / "zuv.ini";
    // The error box's caption is the program's file name up to its first ".".
    const auto renamed = programFolder_ / L"ｺﾝﾊﾞﾀ.v1.exe";
    // Renamed before the start, within the same folder, so PagesFile() is still the right place to
    // look. The caption loses everything from the first ".", both ".v1" and ".exe", which leaves
    // "ｺﾝﾊﾞﾀ".
    std::filesystem::rename(Program(), renamed);
    ProgramDriver program(renamed, folder_.path());
    // The choice is made while both files are still free, so that the hold meets the run and not
    // the dialog.
    Browse(program, Dat());
    {
        // The block ends the hold: its closing brace closes the handle, and the second Convert
        // finds the file free.
        HeldOpen other(held);
        ASSERT_TRUE(other.IsOpen());
        program.Click(Button1Id);
        // The completion box comes even when the run fails; the error box follows once it is
        // dismissed.
        ExpectCompletionBox(program);
        ExpectErrorBox(program, L"ｺﾝﾊﾞﾀ", L"ファイル " + held.wstring() + L" は開けません.");
    }
    EXPECT_TRUE(::IsWindowEnabled(program.MainWindow())) << "the window stays usable";
    EXPECT_FALSE(std::filesystem::exists(PagesFile()));
    // Once the other program lets go, the same choice converts.
    program.Click(Button1Id);
    ExpectCompletionBox(program);
    EXPECT_EQ(ReadFile(PagesFile()), ExpectedPages());
}

// The names replace the parameter's value in the test names; gtest needs them unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(, HeldInput, ::testing::Bool(),
                         [](const auto& test) { return test.param ? "PageDataFile" : "SettingsFile"; });

// zuv.ini chosen as the page data lies beside itself, so Convert is offered; the run then says
// to choose zuv.dat instead of that the file cannot be opened, and writes nothing.
TEST_F(QuimbaletExe, SettingsFileChosenAsThePageDataGivesItsOwnMessage) {
    const auto settings = dataFolder_ / "zuv.ini";
    ProgramDriver program(Program(), folder_.path());
    Browse(program, settings);
    ASSERT_TRUE(::IsWindowEnabled(program.Control(Button1Id)));
    program.Click(Button1Id);
    ExpectCompletionBox(program);
    ExpectErrorBox(program, L"Quimbalet", Utf16(SettingsAsPageDataError(settings).what()) + L".");
    EXPECT_TRUE(::IsWindowEnabled(program.MainWindow())) << "the window stays usable";
    EXPECT_FALSE(std::filesystem::exists(PagesFile()));
    // The right choice then converts.
    Browse(program, Dat());
    program.Click(Button1Id);
    ExpectCompletionBox(program);
    EXPECT_EQ(ReadFile(PagesFile()), ExpectedPages());
}

TEST_F(QuimbaletExe, HeldPageFileGivesTheWriteErrorAndStaysAsItWas) {
    // The file must exist beforehand, both for HeldOpen to open it and to show that a failed write
    // leaves its content alone.
    WriteFile(PagesFile(), "[Mine]\r\nkeep=1\r\n");
    ProgramDriver program(Program(), folder_.path());
    Browse(program, Dat());
    {
        HeldOpen other(PagesFile());
        ASSERT_TRUE(other.IsOpen());
        program.Click(Button1Id);
        ExpectCompletionBox(program);
        ExpectErrorBox(program, L"Quimbalet", PagesFile().wstring() + L" に書き込めません.");
    }
    // Read after the block, since the exclusive handle would have shut out this read too.
    EXPECT_EQ(ReadFile(PagesFile()), "[Mine]\r\nkeep=1\r\n");
    // The two entries are Quimbalet.exe, copied by SetUp, and pages.wbx, written above.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(programFolder_), {}), 2) << "no temporary file left";
}

TEST_F(QuimbaletExe, InputQueuedDuringARunIsDropped) {
    ProgramDriver program(Program(), folder_.path());
    Browse(program, Dat());
    // A click on Browse and a key press that arrive while the run blocks the window. The run is
    // quick: the thread waits until all of it is queued behind Convert.
    HWND browse = program.Control(Button2Id);
    // From here to Resume() messages may only be posted: a sent one would wait for the suspended
    // thread and never return. The Browse handle is fetched beforehand.
    program.Pause();
    // Convert goes first, so that the mouse and key messages behind it arrive during its run.
    program.Click(Button1Id);
    ::PostMessageW(browse, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    ::PostMessageW(browse, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    program.PostKey(browse, VK_SPACE);
    // Posted last: once its trace shows, the click and the key before it have been handled or
    // dropped.
    program.PostMarker();
    program.Resume();
    HWND box = program.WaitForBox(L"Quimbalet");
    // Waited for while the box is still open, so the check below sees what became of the queued
    // input.
    program.WaitForMarker();
    EXPECT_EQ(program.Dialogs(), std::vector<HWND>{box}) << "a dropped click must not open the file dialog";
    PressDialogButton(box, IDOK);
    program.WaitUntilGone(box);
    // A second marker after the box has gone catches input that was merely put off until the main
    // window was enabled again.
    program.PostMarker();
    program.WaitForMarker();
    EXPECT_TRUE(program.Dialogs().empty());
}

TEST_F(QuimbaletExe, KeysWorkAsInADialogButEscDoesNotClose) {
    ProgramDriver program(Program(), folder_.path());
    HWND browse = program.Control(Button2Id);
    // Dialog key handling turns Esc into an IDCANCEL command, which must not end this window.
    // Nothing visible follows, so the marker shows when the key has been dealt with.
    program.PostKey(browse, VK_ESCAPE);
    program.PostMarker();
    program.WaitForMarker();
    EXPECT_TRUE(program.Running());
    EXPECT_TRUE(::IsWindowVisible(program.MainWindow()));

    // Enter presses the default button, Browse.
    program.PostKey(browse, VK_RETURN);
    HWND dialog = program.WaitForFileDialog();
    PressDialogButton(dialog, IDCANCEL);
    program.WaitUntilGone(dialog);

    // The access keys: Alt+B browses, Alt+C converts.
    program.PostKey(browse, L'b', true);
    dialog = program.WaitForFileDialog();
    ::SendMessageW(FileNameBox(dialog), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(Dat().c_str()));
    PressDialogButton(dialog, IDOK);
    program.WaitUntilGone(dialog);
    // This relies on the choice made through Alt+B just above; without it Convert would be
    // disabled.
    program.PostKey(browse, L'c', true);
    ExpectCompletionBox(program);
    EXPECT_EQ(program.Close(), 0u);
}

TEST_F(QuimbaletExe, WindowAsItsLayoutGivesIt) {
    ProgramDriver program(Program(), folder_.path());
    HWND window = program.MainWindow();
    EXPECT_EQ(WindowText(window), Utf16(ui::WindowCaption));
    RECT outer{}, client{};
    ::GetWindowRect(window, &outer);
    ::GetClientRect(window, &client);
    // At the 96 dpi of the test display.
    EXPECT_EQ(outer.left, ui::WindowLeft);
    EXPECT_EQ(outer.top, ui::WindowTop);
    // A client rectangle starts at 0,0, so right and bottom are its width and height.
    EXPECT_EQ(client.right, ui::ClientWidth);
    EXPECT_EQ(client.bottom, ui::ClientHeight);
    const LONG style = ::GetWindowLongW(window, GWL_STYLE);
    // WS_CAPTION is made of two bits, so the masked value is compared with the whole mask; a test
    // for nonzero would pass with one of them.
    EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU), WS_CAPTION | WS_SYSMENU);
    EXPECT_EQ(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME), 0);
    EXPECT_TRUE(::GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_DLGMODALFRAME);

    for (std::size_t i = 0; i < ui::Controls.size(); ++i) {
        const auto& control = ui::Controls[i];
        SCOPED_TRACE(std::string(control.name));
        const bool button = control.kind == ui::ControlKind::PushButton;
        // A label's id is FirstLabelId plus its index in the whole Controls table, buttons
        // included: a label at index 3 has FirstLabelId + 3. Reordering the table changes the ids
        // expected here.
        HWND child = program.Control(button ? (control.name == "Button1" ? Button1Id : Button2Id)
                                            : ui::win32::FirstLabelId + static_cast<int>(i));
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(WindowText(child), Utf16(control.text));
        // GetWindowRect gives screen coordinates; mapping the rectangle as two points from the
        // screen (null) to the window makes them client coordinates, as in the table.
        RECT place{};
        ::GetWindowRect(child, &place);
        ::MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&place), 2);
        EXPECT_EQ(place.left, control.left);
        EXPECT_EQ(place.top, control.top);
        if (button) {
            EXPECT_EQ(place.right - place.left, control.width);
            EXPECT_EQ(place.bottom - place.top, control.height);
        } else {
            // Sized to its text, and inside the window.
            EXPECT_GT(place.right - place.left, control.width / 2);
            EXPECT_LE(place.right, client.right);
        }
    }
    // Convert comes first in the tab order, Browse is the default button.
    EXPECT_EQ(::GetNextWindow(program.Control(Button1Id), GW_HWNDNEXT), program.Control(Button2Id));
    // GW_CHILD gives the first child in Z order, which is also the tab order. With the line above,
    // Convert is first and Browse directly after it.
    EXPECT_EQ(::GetWindow(window, GW_CHILD), program.Control(Button1Id));
    // The low word holds the id; the high word carries a flag that there is one.
    EXPECT_EQ(LOWORD(::SendMessageW(window, DM_GETDEFID, 0, 0)), Button2Id);
}

// What Windows reads from the file itself: the icon Explorer shows, and the manifest that asks
// for the current common controls and per-monitor DPI (and for no UTF-8 code page).
TEST(QuimbaletExeResources, IconAndManifest) {
    const auto program = ExecutableFolder() / L"Quimbalet.exe";
    // Mapped as data, so resources can be read without running any of the program's code.
    HMODULE image = ::LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(image, nullptr);
    for (int size : {16, 32, 48, 256}) {
        HANDLE icon = ::LoadImageW(image, MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, 0);
        EXPECT_NE(icon, nullptr) << size;
        ICONINFO info{};
        BITMAP colour{};
        // GetIconInfo creates two bitmaps that belong to the caller, so both are deleted below
        // besides the icon itself.
        ASSERT_TRUE(::GetIconInfo(static_cast<HICON>(icon), &info));
        ::GetObjectW(info.hbmColor, sizeof colour, &colour);
        EXPECT_EQ(colour.bmWidth, size) << "an image drawn for this size";
        ::DeleteObject(info.hbmColor);
        ::DeleteObject(info.hbmMask);
        ::DestroyIcon(static_cast<HICON>(icon));
    }

    // Icon and manifest can share the number 1 because resources are looked up by type and name
    // together.
    HRSRC found = ::FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
    ASSERT_NE(found, nullptr);
    // Resource bytes have no terminating zero, so the length must come from SizeofResource.
    const std::string manifest(static_cast<const char*>(::LockResource(::LoadResource(image, found))),
                               ::SizeofResource(image, found));
    EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos);
    EXPECT_NE(manifest.find(">PerMonitorV2, PerMonitor</dpiAwareness>"), std::string::npos);
    EXPECT_EQ(manifest.find("activeCodePage"), std::string::npos);
    ::FreeLibrary(image);
}

// Each program shipped carries the project's version, in the numbers and the texts Explorer
// shows and in its manifest, and the licence's copyright line (Properties, Details, Copyright);
// it asks to run with the user's own rights, and may be given paths over 260 characters.
struct ShippedProgram {
    const char* testName;
    const wchar_t* file;
    const wchar_t* description;  // the file description, in Japanese as the block is declared
};

class ShippedProgramResources : public ::testing::TestWithParam<ShippedProgram> {};

// Looks up one text, such as "FileVersion", in the block named in the path; that block name must
// match the one in the program's version resource. The value points into `version`, and returning
// a wstring copies it out.
std::wstring VersionText(const std::vector<char>& version, const wchar_t* key) {
    wchar_t* value = nullptr;
    UINT length = 0;
    const std::wstring path = std::wstring(L"\\StringFileInfo\\041104B0\\") + key;
    // A missing text comes back as "(none)", so the comparison fails with a readable message
    // instead of reading through a null pointer.
    if (!::VerQueryValueW(version.data(), path.c_str(), reinterpret_cast<void**>(&value), &length)) return L"(none)";
    return value;
}

TEST_P(ShippedProgramResources, ProjectVersionAndManifest) {
    const auto program = ExecutableFolder() / GetParam().file;
    const DWORD size = ::GetFileVersionInfoSizeW(program.c_str(), nullptr);
    ASSERT_GT(size, 0u) << "no version information";
    std::vector<char> version(size);
    ASSERT_TRUE(::GetFileVersionInfoW(program.c_str(), 0, size, version.data()));
    EXPECT_EQ(VersionText(version, L"OriginalFilename"), GetParam().file);
    EXPECT_EQ(VersionText(version, L"FileDescription"), GetParam().description);
    EXPECT_EQ(VersionText(version, L"FileVersion"), L"" QUIMBALET_VERSION);
    EXPECT_EQ(VersionText(version, L"ProductVersion"), L"" QUIMBALET_VERSION);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueW(version.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    const std::wstring numbers = std::to_wstring(HIWORD(fixed->dwFileVersionMS)) + L"." +
                                 std::to_wstring(LOWORD(fixed->dwFileVersionMS)) + L"." +
                                 std::to_wstring(HIWORD(fixed->dwFileVersionLS));
    EXPECT_EQ(numbers, L"" QUIMBALET_VERSION);

    // The licence as shipped, beside the tests.
    const std::string licence = ReadFile(ExecutableFolder() / L"LICENSE.txt").value();
    const auto copyright = licence.find("\nCopyright ");
    ASSERT_NE(copyright, std::string::npos) << "no copyright line in the licence";
    const std::string line = licence.substr(copyright + 1, licence.find_first_of("\r\n", copyright + 1) - copyright - 1);
    EXPECT_EQ(VersionText(version, L"LegalCopyright"), Utf16(line));

    HMODULE image = ::LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(image, nullptr);
    HRSRC found = ::FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
    ASSERT_NE(found, nullptr) << "no manifest";
    const std::string manifest(static_cast<const char*>(::LockResource(::LoadResource(image, found))),
                               ::SizeofResource(image, found));
    ::FreeLibrary(image);
    EXPECT_NE(manifest.find("version=\"" QUIMBALET_VERSION ".0\""), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true<"),
              std::string::npos)
        << manifest;
}

INSTANTIATE_TEST_SUITE_P(Programs, ShippedProgramResources,
                         ::testing::Values(ShippedProgram{"Window", L"Quimbalet.exe", L"zuv 2β → 1.26 ページ変換ソフト"},
                                           ShippedProgram{"CommandLine", L"quimbalet-cli.exe",
                                                          L"zuv 2β → 1.26 ページ変換ソフト（コマンドライン版）"}),
                         [](const ::testing::TestParamInfo<ShippedProgram>& info) { return std::string(info.param.testName); });

}  // namespace
}  // namespace quimbalet
