// The main window's behaviour, driven through a fake view.
#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ConversionErrors.h"
#include "ConvertPages.h"
#include "MainWindowLogic.h"
#include "TemporaryFolder.h"
#include "WindowTexts.h"
#include "support/TempFolder.h"

namespace quimbalet::ui {
namespace {

using quimbalet::testsupport::TempFolder;
using quimbalet::testsupport::WriteFile;

// Records every call as one line, and answers the dialog from a queue of choices.
class FakeView : public MainWindowView {
public:
    void EnableConvert(bool enabled) override {
        convertEnabled = enabled;
        calls.push_back(enabled ? "EnableConvert" : "DisableConvert");
    }
    void EnableWindow(bool enabled) override {
        windowEnabled = enabled;
        calls.push_back(enabled ? "EnableWindow" : "DisableWindow");
    }
    // Takes the next queued answer, where nullopt stands for a cancelled dialog. front() on an
    // empty deque is undefined behaviour, so a test must queue one answer for each Browse() before
    // calling it.
    std::optional<std::filesystem::path> AskForPageDataFile(const std::filesystem::path& lastChoice) override {
        dialogOpenedOn.push_back(lastChoice);
        calls.push_back("AskForFile");
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
    // Writes a box as one string, for example "Box[quimbalet,error] text"; an icon other than
    // Error or Information adds nothing after the caption. A box shown while the window is
    // disabled gets an extra suffix, so a test comparing the exact call list fails if the window
    // is enabled again too late.
    void ShowBox(std::string_view text, std::string_view caption, BoxIcon icon) override {
        const char* kind = icon == BoxIcon::Error ? ",error] " : icon == BoxIcon::Information ? ",information] " : "] ";
        calls.push_back(std::string("Box[") + std::string(caption) + kind +
                        std::string(text) + (windowEnabled ? "" : " (window disabled!)"));
    }

    std::deque<std::optional<std::filesystem::path>> answers;
    std::vector<std::filesystem::path> dialogOpenedOn;
    std::vector<std::string> calls;
    // Empty until the logic first sets the button, so comparing it with false fails both when
    // Convert is enabled and when nobody has set it yet.
    std::optional<bool> convertEnabled;
    // Starts true so that a box shown without any earlier EnableWindow call, such as the temporary
    // folder notice, carries no suffix.
    bool windowEnabled = true;
};

class MainWindowLogicTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(folder / "with");
        std::filesystem::create_directory(folder / "without");
        std::filesystem::create_directory(folder / "folderini");
        // A folder bearing the settings file's name, so a check for mere existence would wrongly
        // accept it. The three folders thus give a settings file present, absent, and present only
        // as a folder.
        std::filesystem::create_directory(folder / "folderini" / "zuv.ini");
        for (auto sub : {"with", "without", "folderini"}) WriteFile(folder / sub / "zuv.dat", "");
        WriteFile(folder / "with" / "zuv.ini", "");
    }

    TempFolder folder;
    FakeView view;
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> runs;
    // Text of the error the fake run throws; while it is empty the run succeeds. Set it before
    // Convert().
    std::string failure;
    // Declared last because it is built from view, and its run callback uses view, runs and
    // failure through this. Members are constructed in declaration order, so those exist before
    // the logic does and outlive it.
    MainWindowLogic logic{view,
                          [this](const std::filesystem::path& dat, const std::filesystem::path& ini) {
                              // Recorded before the possible throw, so a failing run is counted as
                              // well.
                              runs.emplace_back(dat, ini);
                              EXPECT_FALSE(view.windowEnabled) << "the window must be disabled during a run";
                              if (!failure.empty()) throw std::runtime_error(failure);
                          },
                          "quimbalet"};
};

TEST_F(MainWindowLogicTest, StartsWithOnlyBrowseUsable) {
    logic.Start();
    EXPECT_EQ(view.convertEnabled, false);
    EXPECT_TRUE(logic.DatPath().empty());
    EXPECT_TRUE(logic.IniPath().empty());
}

TEST_F(MainWindowLogicTest, BrowseEnablesConvertOnlyWhenTheSettingsFileExists) {
    struct Case {
        const char* folder;
        bool convertEnabled;
    };
    // One logic object goes through all three choices, so the order matters: "with" turns Convert
    // on and "folderini" must turn it off again. The settings path is expected beside the page
    // data even where no such file exists.
    for (auto [sub, enabled] : {Case{"without", false}, Case{"with", true}, Case{"folderini", false}}) {
        SCOPED_TRACE(sub);
        view.answers.push_back(folder / sub / "zuv.dat");
        logic.Browse();
        EXPECT_EQ(logic.DatPath(), folder / sub / "zuv.dat");
        EXPECT_EQ(logic.IniPath(), folder / sub / "zuv.ini");
        EXPECT_EQ(view.convertEnabled, enabled);
    }
}

#ifndef _WIN32
// Files copied from Windows keep whatever case they had: the settings file is found as
// Windows finds it. (A Windows file system ignores case itself and cannot hold these folders.)
struct SettingsCase {
    const char* name;
    std::vector<std::string> entries;  // a trailing "/" makes a folder
    const char* found;                 // the settings file chosen; nullptr: none, Convert disabled
};

// GoogleTest finds this overload through the parameter's namespace and prints the case name in
// failure messages instead of the struct's raw bytes.
void PrintTo(const SettingsCase& c, std::ostream* out) { *out << c.name; }

// Adds a parameter to the existing fixture, so these cases reuse its fake view, recorded runs and
// temporary folder.
class SettingsFileLookup : public MainWindowLogicTest, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(SettingsFileLookup, ChoosesTheSettingsFileInAnyAsciiCase) {
    const auto& param = GetParam();
    const auto data = folder / "copied";
    std::filesystem::create_directory(data);
    WriteFile(data / "zuv.dat", "");
    for (const auto& entry : param.entries) {
        // Drops the marker before creating the folder: "ZUV.INI/" has 8 characters, and the first
        // 7 give "ZUV.INI".
        if (entry.ends_with('/')) {
            std::filesystem::create_directory(data / entry.substr(0, entry.size() - 1));
        } else {
            WriteFile(data / entry, "[Page]\r\n");
        }
    }
    view.answers.push_back(data / "zuv.dat");
    logic.Browse();
    EXPECT_EQ(view.convertEnabled, param.found != nullptr);
    // With no match the path falls back to the plain lower-case name beside the page data, so it
    // is never left empty after a choice.
    EXPECT_EQ(logic.IniPath(), data / (param.found ? param.found : "zuv.ini"));
    view.calls.clear();
    // Called even in the cases where Convert is disabled: the logic leaves it to the button to
    // prevent a run, and still passes on the path it chose.
    logic.Convert();
    // An ASSERT, since the next line would index an empty vector if no run had been made.
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].second, logic.IniPath());
}

// An exact "zuv.ini" wins even though "ZUV.INI" comes earlier in byte order. Without an exact
// match the lowest bytes win: "ZUV.ini" precedes "Zuv.Ini" because "U" (0x55) is below "u" (0x75),
// and both precede "zuv.INI" because "Z" (0x5A) is below "z" (0x7A).
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsFileLookup,
    ::testing::Values(SettingsCase{"Upper", {"ZUV.INI"}, "ZUV.INI"}, SettingsCase{"Mixed", {"Zuv.Ini"}, "Zuv.Ini"},
                      SettingsCase{"ExactNamePreferred", {"ZUV.INI", "zuv.ini", "Zuv.ini"}, "zuv.ini"},
                      SettingsCase{"FirstInByteOrder", {"zuv.INI", "Zuv.Ini", "ZUV.ini"}, "ZUV.ini"},
                      SettingsCase{"FolderDoesNotCount", {"ZUV.INI/"}, nullptr},
                      SettingsCase{"FileBesideFolders", {"zuv.ini/", "ZUV.INI/", "Zuv.ini"}, "Zuv.ini"},
                      SettingsCase{"OtherNamesDoNotCount", {"zuv.ini.bak", "xzuv.ini", "zuv_ini", "ZUV.IN"}, nullptr}),
    [](const auto& test) { return std::string(test.param.name); });
#endif

TEST_F(MainWindowLogicTest, CancelKeepsTheEarlierChoiceAndOpensOnIt) {
    view.answers = {folder / "with" / "zuv.dat", std::nullopt};
    logic.Browse();
    // Forgets the first choice's calls, so the list below shows that cancelling opens the dialog
    // and does not touch the Convert button.
    view.calls.clear();
    logic.Browse();
    EXPECT_EQ(logic.DatPath(), folder / "with" / "zuv.dat");
    EXPECT_EQ(view.convertEnabled, true);
    EXPECT_EQ(view.calls, std::vector<std::string>{"AskForFile"});
    EXPECT_EQ(view.dialogOpenedOn.back(), folder / "with" / "zuv.dat");
}

TEST_F(MainWindowLogicTest, DroppedFileActsAsAConfirmedBrowse) {
    // No answer is queued, so the drop has to take its path directly and not go through the
    // dialog.
    logic.DropFile(folder / "with" / "zuv.dat");
    EXPECT_EQ(logic.IniPath(), folder / "with" / "zuv.ini");
    EXPECT_EQ(view.convertEnabled, true);
    // A dropped folder or missing file is no choice at all.
    logic.DropFile(folder / "without");
    logic.DropFile(folder / "missing.dat");
    EXPECT_EQ(logic.DatPath(), folder / "with" / "zuv.dat");
}

TEST_F(MainWindowLogicTest, SuccessfulConvertShowsTheCompletionBoxWithTheWindowEnabled) {
    view.answers.push_back(folder / "with" / "zuv.dat");
    logic.Browse();
    view.calls.clear();
    logic.Convert();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].first, folder / "with" / "zuv.dat");
    EXPECT_EQ(runs[0].second, folder / "with" / "zuv.ini");
    // The run itself leaves no line in the list; its place between the first two calls is checked
    // inside the fixture's callback. The exact list also rules out any call that changes the
    // Convert button.
    EXPECT_EQ(view.calls, (std::vector<std::string>{"DisableWindow", "EnableWindow", "Box[Quimbalet] 完了です"}));
    EXPECT_EQ(view.convertEnabled, true) << "a run leaves Convert as it was";
}

TEST_F(MainWindowLogicTest, FailedConvertShowsTheCompletionBoxThenTheErrorReport) {
    failure = "ファイル /x/zuv.dat は開けません";
    // Nothing has been chosen here, so both paths are empty and the run is still attempted. The
    // completion box has a fixed caption, while the error box uses the title given to the
    // constructor, hence the different capitals.
    logic.Convert();
    EXPECT_EQ(view.calls, (std::vector<std::string>{"DisableWindow", "EnableWindow", "Box[Quimbalet] 完了です",
                                                    "Box[quimbalet,error] ファイル /x/zuv.dat は開けません."}));
}

// zuv.ini chosen as the page data lies beside itself, so Convert is offered (only the settings
// file's presence decides); the real run then refuses it with its own message, writing nothing.
TEST_F(MainWindowLogicTest, SettingsFileChosenAsThePageDataIsReportedAndNothingIsWritten) {
    const auto pages = folder / "pages.wbx";
    // A second logic on the same fake view, this time calling the real conversion. The fixture's
    // own logic stays idle, so runs is not filled in this test.
    MainWindowLogic real(
        view, [&](const auto& dat, const auto& ini) { ConvertPagesTo(dat, ini, pages); }, "quimbalet");
    view.answers.push_back(folder / "with" / "zuv.ini");
    real.Browse();
    EXPECT_EQ(real.IniPath(), folder / "with" / "zuv.ini");
    EXPECT_EQ(view.convertEnabled, true);
    view.calls.clear();
    real.Convert();
    // Built from the exception type itself, so the box is compared with the full current wording;
    // the search further down pins only the part that tells the user which file to choose.
    const std::string message = SettingsAsPageDataError(folder / "with" / "zuv.ini").what();
    EXPECT_EQ(view.calls, (std::vector<std::string>{"DisableWindow", "EnableWindow", "Box[Quimbalet] 完了です",
                                                    "Box[quimbalet,error] " + message + "."}));
    EXPECT_NE(message.find("zuv.dat を選んでください"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(pages));
}

// A program started from inside the temporary folder (a zip opened in Explorer) says so once
// its window is shown, and nothing else changes: the user may go on.
TEST_F(MainWindowLogicTest, StartInsideTheTemporaryFolderShowsTheNoticeOnce) {
    const std::string notice = "Box[Quimbalet,information] " + std::string(TemporaryFolderNotice);
    logic.Start();
    view.calls.clear();
    // The program lies two levels below the temporary folder, and that folder is given with a
    // trailing separator.
    logic.Shown({"C:\\Users\\Taro\\AppData\\Local\\Temp\\Temp1_q.zip\\Quimbalet-1.0.0",
                 "C:\\Users\\Taro\\AppData\\Local\\Temp\\"});
    EXPECT_EQ(view.calls, std::vector<std::string>{notice});
    EXPECT_EQ(view.convertEnabled, false);
    EXPECT_NE(TemporaryFolderNotice.find("1.26 のフォルダにコピー"), std::string_view::npos);

    view.calls.clear();
    // No notice is due when the program lies elsewhere, when the temporary folder is unknown, or
    // when the program's own folder is unknown.
    logic.Shown({"C:\\Program Files\\1.26", "C:\\Users\\Taro\\AppData\\Local\\Temp\\"});
    logic.Shown({"C:\\Program Files\\1.26", ""});
    logic.Shown({"", "C:\\Users\\Taro\\AppData\\Local\\Temp\\"});
    EXPECT_TRUE(view.calls.empty());
}

// The folder check compares full paths as Windows compares names, whole folder names only.
struct FolderCase {
    const char* program;
    const char* temporary;
    bool inside;
};

TEST(TemporaryFolderCheck, ComparesWholeFolderNamesIgnoringCaseAndSpelling) {
    // The temporary folder itself counts as inside. Paths are resolved before they are compared:
    // "Temp\..\Desktop" ends up beside Temp and is outside, while "Other\..\Temp" is Temp. "Temp2"
    // shares the leading characters but is a different name.
    const FolderCase cases[] = {
        {"C:\\Users\\Taro\\AppData\\Local\\Temp\\Temp1_q.zip\\Quimbalet-1.0.0", "C:\\Users\\Taro\\AppData\\Local\\Temp\\", true},
        {"C:\\Users\\Taro\\AppData\\Local\\Temp", "C:\\Users\\Taro\\AppData\\Local\\Temp\\", true},
        // Case: ASCII, full-width, Latin-1, Greek and Cyrillic letters of user names.
        {"c:\\users\\taro\\appdata\\local\\temp\\x", "C:\\USERS\\TARO\\AppData\\Local\\TEMP", true},
        {"C:\\Users\\ｔａｒｏ\\Temp\\x", "C:\\Users\\ＴＡＲＯ\\Temp", true},
        {"C:\\Users\\josé\\Temp\\x", "C:\\Users\\JOSÉ\\Temp", true},
        {"C:\\Users\\σοφία\\Temp\\x", "C:\\Users\\ΣΟΦΊΑ\\Temp", true},
        {"C:\\Users\\ςσ\\Temp\\x", "C:\\Users\\ΣΣ\\Temp", true},
        {"C:\\Users\\иван\\Temp\\x", "C:\\Users\\ИВАН\\Temp", true},
        {"C:\\Users\\太郎\\Temp\\x", "C:\\Users\\太郎\\Temp", true},
        {"C:\\Users\\太郎\\Temp\\x", "C:\\Users\\次郎\\Temp", false},
        // Spelling: separators of both kinds, repeated, trailing; "." and ".."; the \\?\ prefix.
        {"C:/Users/Taro/Temp/x", "C:\\Users\\Taro\\Temp", true},
        {"C:\\Users\\\\Taro\\.\\Temp\\\\x\\", "C:\\Users\\Taro\\Other\\..\\Temp\\", true},
        {"\\\\?\\C:\\Users\\Taro\\Temp\\x", "C:\\Users\\Taro\\Temp\\", true},
        {"\\\\?\\UNC\\server\\home\\Temp\\x", "\\\\server\\home\\Temp", true},
        {"C:\\Users\\Taro\\Temp\\..\\Desktop", "C:\\Users\\Taro\\Temp", false},
        // Whole names only: a folder whose name starts like the temporary folder's lies beside it.
        {"C:\\Users\\Taro\\Temp2\\x", "C:\\Users\\Taro\\Temp", false},
        {"C:\\Users\\Taro", "C:\\Users\\Taro\\Temp", false},
        {"D:\\Users\\Taro\\Temp\\x", "C:\\Users\\Taro\\Temp", false},
        {"\\\\server\\home\\Temp\\x", "\\server\\home\\Temp", false},
        // A temporary folder not known, or a whole drive, share or root, tells nothing.
        {"C:\\Users\\Taro\\Temp\\x", "", false},
        {"C:\\1.26", "C:\\", false},
        {"C:\\1.26", "C:", false},
        {"\\\\server\\share\\1.26", "\\\\server\\share\\", false},
        {"/opt/1.26", "/", false},
        {"/tmp/x", "/tmp", true},
        {"/tmpfiles/x", "/tmp/", false},
    };
    for (const auto& c : cases) {
        // Going through char8_t makes the path read the bytes as UTF-8. Built from plain char, a
        // path on Windows would be decoded in the system's narrow encoding and the non-ASCII names
        // would be garbled.
        EXPECT_EQ(LiesInTemporaryFolder(std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(c.program))),
                                        std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(c.temporary)))),
                  c.inside)
            << c.program << " in " << c.temporary;
    }
}

TEST(MainWindowTexts, ErrorTextGetsAFullStopWhenItsLastCharacterSortsAfterIt) {
    struct Case {
        std::string text, shown;
    };
    // The full stop is 0x2E. "c" (0x63) and "7" (0x37) lie above it and get one; "!" (0x21) and
    // ")" (0x29) lie below it, and a final full stop is equal, so those stay as they are. The
    // Japanese text ends in a byte above 0x7F, which must count as higher although a signed char
    // would make it negative. Empty text has no last character and stays empty.
    for (const auto& c : {Case{"メモリが足りません", "メモリが足りません."}, Case{"abc", "abc."},
                          Case{"done.", "done."}, Case{"error!", "error!"}, Case{"(x)", "(x)"},
                          Case{"code 7", "code 7."}, Case{"", ""}}) {
        EXPECT_EQ(WithFullStop(c.text), c.shown) << c.text;
    }
}

TEST(MainWindowTexts, ApplicationTitleIsTheExecutableNameUpToItsFirstDot) {
    EXPECT_EQ(ApplicationTitle("/opt/q/quimbalet"), "quimbalet");
    EXPECT_EQ(ApplicationTitle("C:/Tools/Quimbalet.exe"), "Quimbalet");
    // The folder part has to go first, or the cut would fall at the dot in "a.b". Of
    // "zuv.conv.exe" only "zuv" remains, where cutting at the last dot would leave "zuv.conv".
    EXPECT_EQ(ApplicationTitle("/a.b/zuv.conv.exe"), "zuv");
}

}  // namespace
}  // namespace quimbalet::ui
