// Whole conversion runs: what pages.wbx holds afterwards, updates in place, and failures.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <tuple>

#include "platform/AnsiCodePage.h"
#include "ConversionErrors.h"
#include "ConvertPages.h"
#include "PageDataBuilder.h"
#include "ProfileStore.h"
#include "SettingsReader.h"
#include "platform/FileSystem.h"
#include "support/TempFolder.h"
#include "support/Utf16File.h"
#ifdef _WIN32
#include "platform/win32/Win32Files.h"
#endif

namespace quimbalet {
namespace {

using namespace std::string_literals;
using pagedata::Button;
using pagedata::Page;
using pagedata::PageDataBuilder;
using testsupport::ReadFile;
using testsupport::TempFolder;
using testsupport::Utf16File;
using testsupport::WriteFile;

class ConvertPagesTest : public ::testing::Test {
protected:
    std::filesystem::path Dat() const { return folder / "zuv.dat"; }
    std::filesystem::path Ini() const { return folder / "zuv.ini"; }
    std::filesystem::path Pages() const { return folder / "pages.wbx"; }

    ConversionSummary Convert(const PageDataBuilder& data) {
        WriteFile(Dat(), data.Bytes());
        return ConvertPagesTo(Dat(), Ini(), Pages());
    }
    std::optional<std::string> Value(const std::string& section, const std::string& key) const {
        return ProfileStore(ReadFile(Pages()).value()).ReadString(section, key);
    }
    // Only the files the test made and the backup of a replaced page file: no temporary file
    // is left behind.
    void ExpectNoStrayFiles() const {
        for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
            const auto name = entry.path().filename().string();
            EXPECT_TRUE(name == "zuv.dat" || name == "zuv.ini" || name == "pages.wbx" || name == "pages.wbx.bak")
                << name;
        }
    }

    TempFolder folder;
};

Button MakeButton(const std::string& name, std::int32_t index) {
    Button button;
    button.texts = {name, "prog.exe", "-x", "C:\\w", "icon.ico", "other", "hint", "*.txt"};
    button.numbers = {index, 1, 2, 3, 4, 5};
    button.flags = {1, 0, 255, 0, 1, 2};
    return button;
}

TEST_F(ConvertPagesTest, WritesFileInfoPagesAndButtonsInOrder) {
    WriteFile(Ini(),
              "[Page]\r\nVertBtnCount=3\r\nHorzBtnCount=4\r\nBtnHeight=$20\r\nBtnWidth=0x30\r\nBtnLayout=1\r\n"
              "BtnType=2\r\nBtnIcon=-1\r\n[Btnbar]\r\nVertBtnCount=1\r\nHorzBtnCount=9\r\nBtnHeight=24\r\n");
    PageDataBuilder data;
    data.AddPage({"Bar", {MakeButton("b0", 0), MakeButton("b1", 1)}, 0})
        .AddPage({"Empty", {}, 0})
        .AddPage({"\x83\x79\x81\x5b\x83\x57", {MakeButton("\x95\x5c", 7)}, 0});
    const auto summary = Convert(data);
    EXPECT_EQ(summary.Pages, 3);
    EXPECT_EQ(summary.Buttons, 3);

    const std::string button0 =
        "Index=0\r\nUseIcon=1\r\nName=b0\r\nOtherPrograms=other\r\nParameter=-x\r\nWorkFolder=C:\\w\r\n"
        "IconPath=icon.ico\r\nIconIndex=1\r\nHint=hint\r\nKind=2\r\nShow=3\r\nEnumFiles=0\r\nEnumFilesExt=*.txt\r\n"
        "EnumFilesSortValue=2\r\nEnumFilesDownSort=255\r\nCount=5\r\nStopMouseHook=0\r\nConfirm=1\r\nImageID=0\r\n"
        "Priority=4\r\nProgramPath=prog.exe\r\n";
    auto buttonNamed = [&](std::string name, std::string index) {
        std::string text = button0;
        text.replace(text.find("Name=b0"), 7, "Name=" + name);
        text.replace(0, 7, "Index=" + index);
        return text;
    };
    const std::string pageLayout = "HorzCount=4\r\nBtnHeight=32\r\nBtnWidth=48\r\nBtnLayout=1\r\nBtnShowType=2\r\nBtnIcon=-1\r\n";
    EXPECT_EQ(ReadFile(Pages()),
              "[FileInfo]\r\nVersion=123\r\n"
              "[Static]\r\nVertCount=1\r\nPageName=Bar\r\nHorzCount=5\r\nBtnHeight=24\r\nBtnWidth=0\r\nBtnLayout=0\r\n"
              "BtnShowType=0\r\nBtnIcon=0\r\n"
              "[StaticButton0]\r\n" + button0 +
              "[StaticButton1]\r\n" + buttonNamed("b1", "1") +
              "[Page0]\r\nVertCount=3\r\nPageName=Empty\r\n" + pageLayout +
              "[Page1]\r\nVertCount=3\r\nPageName=\x83\x79\x81\x5b\x83\x57\r\n" + pageLayout +
              "[Page1Button0]\r\n" + buttonNamed("\x95\x5c", "7"));
    ExpectNoStrayFiles();
}

TEST_F(ConvertPagesTest, LayoutValuesFromTheSettingsFile) {
    struct Case {
        const char* name;
        std::string ini;  // empty: no settings file at all
        std::string staticHorz, pageHorz, pageVert;
    };
    const Case cases[] = {
        {"NoSettingsFile", "", "5", "0", "0"},
        {"EmptySections", "[Page]\r\n[Btnbar]\r\n", "5", "0", "0"},
        {"BarWidthIsAlwaysFive", "[Btnbar]\r\nHorzBtnCount=9\r\n[Page]\r\nHorzBtnCount=9\r\n", "5", "9", "0"},
        {"HexAndSigns", "[Page]\r\nHorzBtnCount=0x10\r\nVertBtnCount=-3\r\n", "5", "16", "-3"},
        {"DollarHex", "[page]\r\nhorzbtncount=$10\r\nVertBtnCount=12abc\r\n", "5", "16", "0"},
        {"Utf16", Utf16File(u"[Page]\r\nHorzBtnCount=0x10\r\n; \u4E02\r\nVertBtnCount=-3"), "5", "16", "-3"},
        {"Utf8MarkSkipped", "\xEF\xBB\xBF[Page]\r\nHorzBtnCount=7\r\n", "5", "7", "0"},
        {"Utf16BigEndianMarkIsNoMark", "\xFE\xFF[Page]\r\nHorzBtnCount=7\r\n", "5", "0", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(Ini());
        std::filesystem::remove(Pages());
        if (!c.ini.empty()) WriteFile(Ini(), c.ini);
        Convert(PageDataBuilder().AddPage({"s", {}, 0}).AddPage({"p", {}, 0}));
        EXPECT_EQ(Value("Static", "HorzCount"), c.staticHorz);
        EXPECT_EQ(Value("Page0", "HorzCount"), c.pageHorz);
        EXPECT_EQ(Value("Page0", "VertCount"), c.pageVert);
        EXPECT_EQ(Value("Static", "BtnIcon"), "0");
    }
}

// A file of this text as Windows stores it: in UTF-16 LE, or in the code page.
std::string StoredAs(bool utf16, std::u16string_view text) {
    if (utf16) return Utf16File(text);
    std::string bytes;
    AppendAnsi(text, bytes);
    return bytes;
}

// The settings file is read as Windows reads it, in the code page and in UTF-16: a header's
// name ends at its first "]" and needs none, vertical tabs are blanks, a ";" line and a line
// without "=" are no keys, and (in UTF-16) a name with a character outside the code page is
// no name of ours.
TEST_F(ConvertPagesTest, SettingsFileReadAsWindowsReadsIt) {
    struct Case {
        const char* name;
        std::u16string ini;
        std::string staticVert, pageVert, pageHorz;
        bool inCodePageToo = true;  // false: the text needs UTF-16
    };
    const Case cases[] = {
        {"HeaderNameEndsAtTheFirstBracket", u"[Page]]\r\nVertBtnCount=3\r\n[Btnbar]x]\r\nVertBtnCount=2\r\n", "2", "3", "0"},
        // Read as no header, [Page would give its values to [Btnbar] and so to Static.
        {"HeaderNeedsNoBracket", u"[Btnbar]\r\nHorzBtnCount=9\r\n[Page  \r\nVertBtnCount=3\r\nHorzBtnCount=4", "0", "3", "4"},
        {"VerticalTabsAreBlanks", u"\v[\vPage\v]\v\r\nVertBtnCount=\v3\v\r\n\vHorzBtnCount\v=4\r\n[Btnbar]\r\n\vVertBtnCount=2", "2",
         "3", "4"},
        {"CommentsAndLinesWithoutEqualsAreNoKeys", u"[Page]\r\n;VertBtnCount=3\r\nVertBtnCount\r\n \t;HorzBtnCount=5\r\nHorzBtnCount=4\r\n",
         "0", "0", "4"},
        {"NamesOutsideTheCodePageAreOthers",
         u"[Pag\u00E9]\r\nVertBtnCount=3\r\n[Btnb\u00E0r]\r\nVertBtnCount=2\r\n[Page]\r\nVertBtnC\u00F6unt=5\r\nHorzBtnCount=4\r\n", "0",
         "0", "4", false},
    };
    for (const auto& c : cases) {
        for (const bool utf16 : {false, true}) {
            if (!utf16 && !c.inCodePageToo) continue;
            SCOPED_TRACE(std::string(c.name) + (utf16 ? " in UTF-16" : " in the code page"));
            std::filesystem::remove(Pages());
            WriteFile(Ini(), StoredAs(utf16, c.ini));
            Convert(PageDataBuilder().AddPage({"s", {}, 0}).AddPage({"p", {}, 0}));
            EXPECT_EQ(Value("Static", "VertCount"), c.staticVert);
            EXPECT_EQ(Value("Page0", "VertCount"), c.pageVert);
            EXPECT_EQ(Value("Page0", "HorzCount"), c.pageHorz);
        }
    }
}

// The sections of the run of PageFileRulesData, as it writes them. Its texts are stored as
// Windows stores them: the page name "P" 83 loses its lead byte at the end, the button name
// "b" 81 20 "x" gets U+30FB (81 45) for the pair that is no character.
const std::u16string RulesFileInfo = u"[FileInfo]\r\nVersion=123\r\n";
const std::u16string RulesStatic =
    u"[Static]\r\nVertCount=1\r\nPageName=s\r\nHorzCount=5\r\nBtnHeight=0\r\nBtnWidth=0\r\nBtnLayout=0\r\nBtnShowType=0\r\n"
    u"BtnIcon=0\r\n";
const std::u16string RulesPage0Keys =
    u"VertCount=3\r\nPageName=P\r\nHorzCount=4\r\nBtnHeight=0\r\nBtnWidth=0\r\nBtnLayout=0\r\nBtnShowType=0\r\nBtnIcon=0\r\n";
const std::u16string RulesButtonName = u"b\u30FBx";

std::u16string RulesButtonKeys(std::u16string_view name) {
    return u"Index=0\r\nUseIcon=1\r\nName=" + std::u16string(name) +
           u"\r\nOtherPrograms=other\r\nParameter=-x\r\nWorkFolder=C:\\w\r\nIconPath=icon.ico\r\nIconIndex=1\r\n"
           u"Hint=hint\r\nKind=2\r\nShow=3\r\nEnumFiles=0\r\nEnumFilesExt=*.txt\r\nEnumFilesSortValue=2\r\n"
           u"EnumFilesDownSort=255\r\nCount=5\r\nStopMouseHook=0\r\nConfirm=1\r\nImageID=0\r\nPriority=4\r\n"
           u"ProgramPath=prog.exe\r\n";
}

// `text` with its first `from` made `to`.
std::u16string Edited(std::u16string text, std::u16string_view from, std::u16string_view to) {
    text.replace(text.find(from), from.size(), to);
    return text;
}

const std::u16string RulesNewFile = RulesFileInfo + RulesStatic + u"[Page0]\r\n" + RulesPage0Keys + u"[Page0Button0]\r\n" +
                                    RulesButtonKeys(RulesButtonName);

// An existing page file is updated by the rules Windows reads and writes it by, whichever way
// the run writes a section: whole when it is new, a page section key by key, a button section
// left as it reads, rewritten in place, or written key by key. Each case in the code page and
// in UTF-16, and a second run over the result leaves it as it is.
TEST_F(ConvertPagesTest, PageFileUpdatedByWindowsRules) {
    WriteFile(Ini(), "[Page]\r\nVertBtnCount=3\r\nHorzBtnCount=4\r\n[Btnbar]\r\nVertBtnCount=1\r\n");
    const auto data = PageDataBuilder().AddPage({"s", {}, 0}).AddPage({"P\x83", {MakeButton("b\x81 x", 0)}, 0});
    struct Case {
        const char* name;
        std::u16string before, after;
        bool inCodePageToo = true;  // false: the text needs UTF-16
    };
    const std::u16string oldButton = RulesButtonKeys(u"old"), newButton = RulesButtonKeys(RulesButtonName);
    const Case cases[] = {
        {"HeaderNameEndsAtTheFirstBracket", u"[Page0]]\r\nVertCount=9\r\n[Page0Button0]x]\r\n" + oldButton,
         u"[Page0]]\r\n" + RulesPage0Keys + u"[Page0Button0]x]\r\n" + newButton + RulesFileInfo + RulesStatic},
        // Read as no header, [Page0 would have Page0's keys written into [Static].
        {"HeaderNeedsNoBracket", u"[Static]\r\nVertCount=7\r\n[Page0\r\nVertCount=9\r\n[Page0Button0 \r\n" + newButton,
         RulesStatic + u"[Page0\r\n" + RulesPage0Keys + u"[Page0Button0 \r\n" + newButton + RulesFileInfo},
        // A line of blanks ends Page0; ImageID already reads 0 and keeps its bytes.
        {"VerticalTabsAreBlanks",
         u"\v[\vPage0\v]\v\r\nVertCount\v=\v9\r\n\v\r\n[Page0Button0]\r\n" +
             Edited(Edited(oldButton, u"Name=old", u"\vName\v=\vold\v"), u"ImageID=0", u"\vImageID\v=\v0\v"),
         u"\v[\vPage0\v]\v\r\n" + RulesPage0Keys + u"\v\r\n[Page0Button0]\r\n" + Edited(newButton, u"ImageID=0", u"\vImageID\v=\v0\v") +
             RulesFileInfo + RulesStatic},
        {"NewKeysGoAboveTheCommentsThatEndASection",
         u"[Page0]\r\nVertCount=9\r\n; page\r\n\r\n[Page0Button0]\r\n" + Edited(oldButton, u"ProgramPath=prog.exe\r\n", u" ;end=1\r\n"),
         u"[Page0]\r\n" + RulesPage0Keys + u"; page\r\n\r\n[Page0Button0]\r\n" + newButton + u" ;end=1\r\n" + RulesFileInfo +
             RulesStatic},
        {"LineWithoutEqualsIsNoKey", u"[Page0]\r\nPageName\r\n[Page0Button0]\r\nName\r\n",
         u"[Page0]\r\nPageName\r\n" + RulesPage0Keys + u"[Page0Button0]\r\nName\r\n" + newButton + RulesFileInfo + RulesStatic},
        {"Utf16MarkAlone", u"", u"\r\n" + RulesNewFile, false},
        // Names with a character outside the code page, which it would give as "?" or a
        // look-alike, are none of the run's.
        {"Utf16NamesOutsideTheCodePageAreOthers",
         u"[Stat\u00EDc]\r\nVertCount=7\r\n[Pag\u00E90]\r\nVertCount=9\r\n[Page0Button0]\r\n" + Edited(newButton, u"Name=", u"Nam\u00E9="),
         u"[Stat\u00EDc]\r\nVertCount=7\r\n[Pag\u00E90]\r\nVertCount=9\r\n[Page0Button0]\r\n" + Edited(newButton, u"Name=", u"Nam\u00E9=") +
             u"Name=" + RulesButtonName + u"\r\n" + RulesFileInfo + RulesStatic + u"[Page0]\r\n" + RulesPage0Keys,
         false},
    };
    // A new page file, streamed section by section, holds the texts as stored too.
    Convert(data);
    EXPECT_EQ(ReadFile(Pages()), StoredAs(false, RulesNewFile));
    for (const auto& c : cases) {
        for (const bool utf16 : {false, true}) {
            if (!utf16 && !c.inCodePageToo) continue;
            SCOPED_TRACE(std::string(c.name) + (utf16 ? " in UTF-16" : " in the code page"));
            WriteFile(Pages(), StoredAs(utf16, c.before));
            Convert(data);
            EXPECT_EQ(ReadFile(Pages()), StoredAs(utf16, c.after));
            Convert(data);
            EXPECT_EQ(ReadFile(Pages()), StoredAs(utf16, c.after));
        }
    }
}

TEST_F(ConvertPagesTest, SettingsFileThatIsAFolderReadsAsEmpty) {
    std::filesystem::create_directory(Ini());
    Convert(PageDataBuilder().AddPage({"s", {}, 0}));
    EXPECT_EQ(Value("Static", "HorzCount"), "5");
    EXPECT_EQ(Value("Static", "VertCount"), "0");
}

TEST_F(ConvertPagesTest, NoPagesGivesOnlyFileInfo) {
    Convert(PageDataBuilder().Filler(64));
    EXPECT_EQ(ReadFile(Pages()), "[FileInfo]\r\nVersion=123\r\n");
}

TEST_F(ConvertPagesTest, TextsEndAtTheirFirstZeroCrOrLf) {
    // A text must never add lines, keys or sections to the page file.
    Button forged = MakeButton("abc\0def"s, 0);
    forged.texts[1] = "prog.exe\r\n[Page0Button0]\r\nProgramPath=evil.exe";
    forged.texts[6] = "first line\nsecond";
    forged.texts[2] = "\rall gone";
    Convert(PageDataBuilder().AddPage({"bar\r\n[FileInfo]\r\nVersion=1", {forged}, 0}));

    ProfileStore pages(ReadFile(Pages()).value());
    EXPECT_EQ(pages.ReadString("Static", "PageName"), "bar");
    EXPECT_EQ(pages.ReadString("FileInfo", "Version"), "123");
    EXPECT_EQ(pages.ReadString("StaticButton0", "Name"), "abc");
    EXPECT_EQ(pages.ReadString("StaticButton0", "ProgramPath"), "prog.exe");
    EXPECT_EQ(pages.ReadString("StaticButton0", "Hint"), "first line");
    EXPECT_EQ(pages.ReadString("StaticButton0", "Parameter"), "");
    EXPECT_EQ(pages.ReadString("Page0Button0", "ProgramPath"), std::nullopt);
    const std::string text = ReadFile(Pages()).value();
    EXPECT_EQ(std::count(text.begin(), text.end(), '['), 3) << text;
}

// In an update the texts are cut on the reading thread, for the buttons it reads once the run
// has found the page file: more than it reads ahead at first. Texts that a write cuts or changes
// give the file a new page file of the same data gets.
TEST_F(ConvertPagesTest, UpdateCutsTextsAsANewFileDoes) {
    auto data = [](bool forged) {
        std::vector<Button> buttons;
        for (int number = 0; number < 2000; ++number) {
            Button button = MakeButton(std::string("b").append(std::to_string(number)), number);
            if (forged) {
                button.texts[0] = "name\0rest"s;
                button.texts[1] = "prog.exe\r\n[Page0Button0]\r\nProgramPath=evil.exe";
                button.texts[2] = "\x81 pair that is no character";
                button.texts[6] = std::string("hint\n").append(std::to_string(number));
                button.texts[7] = "lead byte at the end\x83";
            }
            buttons.push_back(button);
        }
        PageDataBuilder builder;
        for (std::size_t page = 0; page < buttons.size(); page += 25)
            builder.AddPage({"page", std::vector<Button>(buttons.begin() + static_cast<std::ptrdiff_t>(page),
                                                         buttons.begin() + static_cast<std::ptrdiff_t>(page + 25)),
                             0});
        return builder;
    };
    Convert(data(true));
    const std::string asNew = ReadFile(Pages()).value();
    std::filesystem::remove(Pages());
    Convert(data(false));
    Convert(data(true));
    EXPECT_TRUE(ReadFile(Pages()).value() == asNew);
    EXPECT_EQ(Value("Page78Button24", "ProgramPath"), "prog.exe");
    EXPECT_EQ(Value("Page78Button24", "Parameter"), "\x81\x45pair that is no character");
}

TEST_F(ConvertPagesTest, UpdatesAnExistingPageFileInPlace) {
    WriteFile(Pages(),
              "; kept comment\n[fileinfo]\nversion = 100\nAuthor=me\n\n"
              "[StaticButton0]\nname=old name\nImageID=7\nCustom=1\n\n"
              "[Other]\nKey=Value");
    Convert(PageDataBuilder().AddPage({"Bar", {MakeButton("new", 0)}, 0}));
    const std::string text = ReadFile(Pages()).value();
    // Replaced keys keep their place and spelling; new keys follow them in table order;
    // untouched lines stay byte for byte; new sections go to the end.
    const std::string expectedStart =
        "; kept comment\n[fileinfo]\nversion=123\r\nAuthor=me\n\n"
        "[StaticButton0]\nname=new\r\nImageID=0\r\nCustom=1\nIndex=0\r\nUseIcon=1\r\nOtherPrograms=other\r\n";
    EXPECT_EQ(text.substr(0, expectedStart.size()), expectedStart);
    EXPECT_NE(text.find("ProgramPath=prog.exe\r\n\n[Other]\nKey=Value\r\n[Static]\r\nVertCount=0\r\n"), std::string::npos)
        << text;
    ExpectNoStrayFiles();
}

TEST_F(ConvertPagesTest, UpdatesAPageFileInUtf16) {
    // Lines with characters the code page cannot hold, and the same run over the file in the
    // code page with stand-ins for them.
    const std::u16string lines = u"; STANDIN1\r\n[FileInfo]\r\nVersion=1\r\n[Mine]\nk=STANDIN2";
    auto withCharacters = [](const std::u16string& text) {
        std::u16string result;
        for (std::size_t start = 0;;) {
            const std::size_t found = text.find(u"STANDIN", start);
            result.append(text, start, found == std::u16string::npos ? found : found - start);
            if (found == std::u16string::npos) return result;
            result += text[found + 7] == u'1' ? u"\u4E02 \xD83D\xDE00" : u"\u00E9";
            start = found + 8;
        }
    };
    const auto data = PageDataBuilder()
                          .AddPage({"\x83\x63\x81\x5B\x83\x8B", {MakeButton("\x95\x5C", 0)}, 0})
                          .AddPage({"p", {MakeButton("b", 0)}, 0});
    WriteFile(Pages(), std::string(lines.begin(), lines.end()));
    Convert(data);
    std::u16string expected;
    AppendUtf16(ReadFile(Pages()).value(), expected);

    WriteFile(Pages(), Utf16File(withCharacters(lines)));
    Convert(data);
    const std::string converted = ReadFile(Pages()).value();
    EXPECT_EQ(converted, Utf16File(withCharacters(expected)));
    EXPECT_EQ(Value("Static", "PageName"), "\x83\x63\x81\x5B\x83\x8B");
    EXPECT_EQ(Value("StaticButton0", "Name"), "\x95\x5C");
    // A second run finds every section as it would write it.
    Convert(data);
    EXPECT_EQ(ReadFile(Pages()), converted);
    ExpectNoStrayFiles();
}

TEST_F(ConvertPagesTest, RunOverItsOwnPageFileChangesOnlyWhatDiffers) {
    auto data = [](const std::string& second) {
        return PageDataBuilder().AddPage({"s", {MakeButton("first", 0), MakeButton(second, 1)}, 0});
    };
    Convert(data("second"));
    const std::string first = ReadFile(Pages()).value();
    Convert(data("second"));
    EXPECT_EQ(ReadFile(Pages()), first);

    // A section that does not read exactly as the run would write it gets the placeholder and
    // value writes: the line spelt otherwise is written anew, the others keep their bytes.
    std::string edited = first;
    edited.replace(edited.find("Name=first\r\n"), 12, "Name = first\n");
    edited.replace(edited.find("Hint=hint\r\n"), 11, "Hint=hint\r\n; note\r\n");
    WriteFile(Pages(), edited);
    Convert(data("changed"));
    std::string expected = edited;
    expected.replace(expected.find("Name = first\n"), 13, "Name=first\r\n");
    expected.replace(expected.find("Name=second\r\n"), 13, "Name=changed\r\n");
    EXPECT_EQ(ReadFile(Pages()), expected);
}

TEST_F(ConvertPagesTest, SecondRunWithFewerPagesKeepsTheFirstRunsExtraSections) {
    Convert(PageDataBuilder()
                .AddPage({"s", {MakeButton("a", 0), MakeButton("b", 1)}, 0})
                .AddPage({"p0", {}, 0})
                .AddPage({"p1", {}, 0}));
    const std::string first = ReadFile(Pages()).value();
    Convert(PageDataBuilder().AddPage({"S", {MakeButton("A", 0)}, 0}));
    EXPECT_EQ(Value("StaticButton0", "Name"), "A");
    EXPECT_EQ(Value("StaticButton1", "Name"), "b");
    EXPECT_EQ(Value("Page1", "PageName"), "p1");
    EXPECT_EQ(ReadFile(Pages()).value().size(), first.size());
}

// A run over a page file that holds only some of the run's sections: those it holds are
// updated where they stand, and the others follow at its end in the run's order, held to the
// end of the run or written as it goes once it is past every section of the file it could
// write. However the file orders and spells them, each section is in it once.
struct SmallerPageFileCase {
    const char* name;
    std::function<std::string(const std::string& older)> pageFile;  // from the older run's file
    // The whole result expected, from the file a new run makes; nullopt: only what it reads as.
    std::function<std::optional<std::string>(const std::string& fresh)> expected;
    std::size_t ownSections = 0;  // sections of the file the run does not write
};

void PrintTo(const SmallerPageFileCase& test, std::ostream* out) { *out << test.name; }

class UpdateOfASmallerPageFile : public ConvertPagesTest, public ::testing::WithParamInterface<SmallerPageFileCase> {};

std::string InsertedBefore(std::string text, const std::string& before, const std::string& inserted) {
    return text.insert(text.find(before), inserted);
}

std::string AsciiUtf16File(const std::string& text) { return Utf16File(std::u16string(text.begin(), text.end())); }

TEST_P(UpdateOfASmallerPageFile, HoldsEverySectionOnceInItsPlace) {
    const auto run = [](const std::string& name) {
        return PageDataBuilder()
            .AddPage({"bar", {MakeButton(name + "0", 0), MakeButton(name + "1", 1)}, 0})
            .AddPage({"p0", {MakeButton(name + "2", 2), MakeButton(name + "3", 3)}, 0})
            .AddPage({"p1", {MakeButton(name + "4", 4)}, 0});
    };
    Convert(run("new"));
    const std::string fresh = ReadFile(Pages()).value();
    std::filesystem::remove(Pages());
    Convert(PageDataBuilder().AddPage({"bar", {MakeButton("old0", 0), MakeButton("old1", 1)}, 0}));
    const std::string older = ReadFile(Pages()).value();

    WriteFile(Pages(), GetParam().pageFile(older));
    Convert(run("new"));
    const std::string result = ReadFile(Pages()).value();
    if (const auto expected = GetParam().expected(fresh)) {
        EXPECT_EQ(result, *expected);
    }
    // Whatever the layout: every value of the run reads back, and no section is there twice.
    const ProfileStore written(result);
    std::string section;
    std::size_t sections = 0;
    for (std::size_t start = 0; start < fresh.size();) {
        const std::size_t end = fresh.find("\r\n", start);
        const std::string line = fresh.substr(start, end - start);
        start = end + 2;
        if (line.front() == '[') {
            section = line.substr(1, line.size() - 2);
            ++sections;
            continue;
        }
        const std::size_t equals = line.find('=');
        EXPECT_EQ(written.ReadString(section, line.substr(0, equals)), line.substr(equals + 1))
            << section << " " << line;
    }
    EXPECT_EQ(static_cast<std::size_t>(std::count(result.begin(), result.end(), '[')),
              sections + GetParam().ownSections)
        << result;
    ExpectNoStrayFiles();
}

INSTANTIATE_TEST_SUITE_P(
    , UpdateOfASmallerPageFile,
    ::testing::Values(
        SmallerPageFileCase{"OneRunsFileUnderALongerRun", [](const std::string& older) { return older; },
                            [](const std::string& fresh) { return fresh; }},
        SmallerPageFileCase{"LastLineWithoutLineEnd",
                            [](const std::string& older) { return older.substr(0, older.size() - 2); },
                            [](const std::string& fresh) { return fresh; }},
        SmallerPageFileCase{
            "SectionOfItsOwnAtTheEnd", [](const std::string& older) { return older + "[Mine]\r\nk=v\r\n"; },
            [](const std::string& fresh) { return InsertedBefore(fresh, "[Page0]", "[Mine]\r\nk=v\r\n"); }, 1},
        SmallerPageFileCase{
            "LaterSectionsFirst",
            [](const std::string& older) { return "[Page1]\r\nPageName=x\r\n[Page0Button1]\r\nName=y\r\n" + older; },
            [](const std::string&) { return std::nullopt; }},
        SmallerPageFileCase{"NamesInAnotherCase",
                            [](const std::string& older) {
                                std::string file = older;
                                for (auto at = file.find("[Static"); at != std::string::npos;
                                     at = file.find("[Static", at))
                                    file.replace(at, 7, "[STATIC");
                                return file + "[page1button0]\r\nName=z\r\n";
                            },
                            [](const std::string&) { return std::nullopt; }},
        SmallerPageFileCase{"NotTheRunsNames",
                            [](const std::string& older) {
                                return older + "[Page01]\r\nk=v\r\n[Page0Button]\r\nk=v\r\n[Page-1]\r\nk=v\r\n";
                            },
                            [](const std::string&) { return std::nullopt; }, 3},
        SmallerPageFileCase{"InUtf16", [](const std::string& older) { return AsciiUtf16File(older); },
                            [](const std::string& fresh) { return AsciiUtf16File(fresh); }}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(ConvertPagesTest, PageDataFileThatCannotBeOpenedLeavesThePageFileUntouched) {
    WriteFile(Pages(), "[Old]\nk=v\n");
    EXPECT_THROW(
        try { ConvertPagesTo(Dat(), Ini(), Pages()); } catch (const FileOpenError& error) {
            EXPECT_EQ(std::string(error.what()), "ファイル " + Dat().string() + " は開けません");
            throw;
        },
        FileOpenError);
    std::filesystem::create_directory(Dat());
    EXPECT_THROW(ConvertPagesTo(Dat(), Ini(), Pages()), FileOpenError);
    EXPECT_EQ(ReadFile(Pages()), "[Old]\nk=v\n");
}

// The settings file chosen as the page data (zuv.ini lies beside itself, so the window offers
// Convert): one file by its identity, whatever names lead to it, is refused before anything is
// opened, with a text that says which file to choose. A file merely named zuv.ini is no such case.
struct OneFileCase {
    const char* name;
    // Makes the page data's name lead to the settings file `ini`; returns that name.
    std::function<std::filesystem::path(const std::filesystem::path& ini)> pageData;
};

void PrintTo(const OneFileCase& c, std::ostream* out) { *out << c.name; }

class PageDataThatIsTheSettingsFile : public ConvertPagesTest, public ::testing::WithParamInterface<OneFileCase> {};

TEST_P(PageDataThatIsTheSettingsFile, IsRefusedAndNothingIsWritten) {
    WriteFile(Ini(), "[Page]\r\nHorzBtnCount=7\r\n");
    WriteFile(Pages(), "[Old]\r\nk=v\r\n");
    const auto data = GetParam().pageData(Ini());
    try {
        ConvertPagesTo(data, Ini(), Pages());
        ADD_FAILURE() << "no failure";
    } catch (const SettingsAsPageDataError& error) {
        EXPECT_EQ(std::string(error.what()), "ファイル " + DisplayPath(data) +
                                                 " は設定ファイルと同じファイルです。ページデータには zuv.dat "
                                                 "を選んでください");
    }
    EXPECT_EQ(ReadFile(Pages()), "[Old]\r\nk=v\r\n");
    EXPECT_EQ(ReadFile(Ini()), "[Page]\r\nHorzBtnCount=7\r\n");
    EXPECT_FALSE(std::filesystem::exists(folder / "pages.wbx.bak"));
    ExpectNoStrayFiles();
}

INSTANTIATE_TEST_SUITE_P(
    , PageDataThatIsTheSettingsFile,
    ::testing::Values(OneFileCase{"ItsOwnName", [](const auto& ini) { return ini; }},
                      OneFileCase{"HardLink",
                                  [](const auto& ini) {
                                      std::filesystem::create_hard_link(ini, ini.parent_path() / "zuv.dat");
                                      return ini.parent_path() / "zuv.dat";
                                  }},
#ifdef _WIN32
                      // Windows finds a name in any case: ZUV.INI is zuv.ini.
                      OneFileCase{"NameInAnotherCase", [](const auto& ini) { return ini.parent_path() / "ZUV.INI"; }}
#else
                      OneFileCase{"SymbolicLink",
                                  [](const auto& ini) {
                                      std::filesystem::create_symlink("zuv.ini", ini.parent_path() / "zuv.dat");
                                      return ini.parent_path() / "zuv.dat";
                                  }}
#endif
                      ),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(ConvertPagesTest, PageDataNamedZuvIniBesideAnotherSettingsFileConverts) {
    WriteFile(Ini(), "[Page]\r\nHorzBtnCount=7\r\n");
    std::filesystem::create_directory(folder / "copied");
    const auto data = folder / "copied" / "zuv.ini";
    WriteFile(data, PageDataBuilder().AddPage({"s", {}, 0}).AddPage({"p", {}, 0}).Bytes());
    const auto summary = ConvertPagesTo(data, Ini(), Pages());
    EXPECT_EQ(summary.Pages, 2);
    EXPECT_EQ(Value("Page0", "HorzCount"), "7");
}

#ifndef _WIN32  // Windows share modes have tests of their own.
TEST_F(ConvertPagesTest, PageDataFileIsOpenedUnshared) {
    WriteFile(Dat(), PageDataBuilder().AddPage({"s", {}, 0}).Bytes());
    {
        // Another program holds the file: our open fails.
        int other = ::open(Dat().c_str(), O_RDONLY);
        ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
        EXPECT_THROW(ConvertPagesTo(Dat(), Ini(), Pages()), FileOpenError);
        ::close(other);
    }
    {
        // We hold the file: another opener that asks for it is shut out.
        UnsharedInputFile ours(Dat());
        int other = ::open(Dat().c_str(), O_RDONLY);
        EXPECT_NE(::flock(other, LOCK_SH | LOCK_NB), 0);
        ::close(other);
    }
    EXPECT_NO_THROW(ConvertPagesTo(Dat(), Ini(), Pages()));
}
#endif

#ifdef _WIN32
// A settings file that another program holds without sharing reading fails the run before
// anything is written, instead of reading as zeros. (Linux: tests of an unreadable file run
// as another user, with the page file safety tests.)
TEST_F(ConvertPagesTest, SettingsFileHeldByAnotherProgramFailsAndWritesNothing) {
    WriteFile(Dat(), PageDataBuilder().AddPage({"s", {}, 0}).AddPage({"p", {}, 0}).Bytes());
    WriteFile(Ini(), "[Page]\r\nHorzBtnCount=7\r\n");
    WriteFile(Pages(), "[Old]\r\nk=v\r\n");
    const HANDLE held = ::CreateFileW(Ini().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    try {
        ConvertPagesTo(Dat(), Ini(), Pages());
        ADD_FAILURE() << "no failure";
    } catch (const FileOpenError& error) {
        EXPECT_EQ(std::string(error.what()), "ファイル " + Ini().string() + " は開けません");
    }
    ::CloseHandle(held);
    EXPECT_EQ(ReadFile(Pages()), "[Old]\r\nk=v\r\n");
    ExpectNoStrayFiles();
    // Once it is let go, the same run converts.
    ConvertPagesTo(Dat(), Ini(), Pages());
    EXPECT_EQ(Value("Page0", "HorzCount"), "7");
}
#endif

// ---- The settings file beside the page data file, found and read as a run finds and reads it,
// in a folder of a short path and in one past MAX_PATH (Windows hands such paths to the system in
// the "\\?\" form; Wine enforces no limit, so this shows that the calls take them, and
// win32/FileSystemWin32Test.cpp shows the form). A file that is there but cannot be read fails;
// nothing there reads as zeros.

struct SettingsPlace {
    const char* name;
    // Makes what stands at `settings` (zuv.ini in the folder); returns what must live while the
    // settings are read (another program's handle), or nothing.
    std::function<std::shared_ptr<void>(const std::filesystem::path& settings)> setUp;
    bool found;                          // FindSettingsBeside() finds a file
    std::optional<std::int32_t> count;   // HorzBtnCount read; nullopt: FileOpenError
};

void PrintTo(const SettingsPlace& place, std::ostream* out) { *out << place.name; }

const std::string SevenAcross = "[Page]\r\nHorzBtnCount=7\r\n";

#ifdef _WIN32
// Another program's handle on `file`, shared as `share` says.
std::shared_ptr<void> HeldBy(const std::filesystem::path& file, DWORD share) {
    HANDLE handle = ::CreateFileW(win32::SystemPath(file).c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE);
    return std::shared_ptr<void>(handle, [](HANDLE held) { ::CloseHandle(held); });
}
#endif

const SettingsPlace SettingsPlaces[] = {
    {"File", [](const auto& at) { WriteFile(at, SevenAcross); return nullptr; }, true, 7},
    {"NameInCapitals",
     [](const auto& at) {
         WriteFile(at.parent_path() / "ZUV.INI", SevenAcross);
         return nullptr;
     },
     true, 7},
    {"Missing", [](const auto&) { return nullptr; }, false, 0},
    {"FolderOfThatName", [](const auto& at) { std::filesystem::create_directory(at); return nullptr; }, false, 0},
#ifdef _WIN32
    {"HeldByAProgramThatLetsOthersRead",
     [](const auto& at) {
         WriteFile(at, SevenAcross);
         return HeldBy(at, FILE_SHARE_READ | FILE_SHARE_WRITE);
     },
     true, 7},
    {"HeldByAProgramThatSharesNothing",
     [](const auto& at) {
         WriteFile(at, SevenAcross);
         return HeldBy(at, 0);
     },
     true, std::nullopt},
#else
    {"LinkToAFile",
     [](const auto& at) {
         WriteFile(at.parent_path() / "real.ini", SevenAcross);
         std::filesystem::create_symlink("real.ini", at);
         return nullptr;
     },
     true, 7},
    {"LinkToNothing", [](const auto& at) { std::filesystem::create_symlink("gone.ini", at); return nullptr; }, false, 0},
    {"Fifo", [](const auto& at) { ::mkfifo(at.c_str(), 0666); return nullptr; }, false, 0},
#endif
};

class SettingsFileBesideThePageData : public ::testing::TestWithParam<std::tuple<SettingsPlace, bool>> {};

TEST_P(SettingsFileBesideThePageData, IsFoundAndReadOrFailsTheRun) {
    const auto& [place, deep] = GetParam();
    TempFolder folder;
    auto data = folder.path() / std::filesystem::path(u8"データ");
    if (deep) data = data / std::string(120, 'a') / std::string(120, 'b');
    std::filesystem::create_directories(data);
    const auto keep = place.setUp(data / "zuv.ini");
    const auto beside = FindSettingsBeside(data / "zuv.dat");
    EXPECT_EQ(beside.found, place.found);
    try {
        const auto values = ReadLayoutValues(LoadSettings(beside.path), "Page");
        EXPECT_EQ(std::optional(values.HorzBtnCount), place.count);
    } catch (const FileOpenError& error) {
        EXPECT_EQ(place.count, std::nullopt) << error.what();
        EXPECT_EQ(std::string(error.what()), "ファイル " + DisplayPath(beside.path) + " は開けません");
    }
}

INSTANTIATE_TEST_SUITE_P(, SettingsFileBesideThePageData,
                         ::testing::Combine(::testing::ValuesIn(SettingsPlaces), ::testing::Bool()),
                         [](const auto& test) {
                             return std::string(std::get<0>(test.param).name) +
                                    (std::get<1>(test.param) ? "PastMaxPath" : "");
                         });

TEST_F(ConvertPagesTest, PageFileThatCannotBeWrittenFailsAndStaysAsItWas) {
    WriteFile(Dat(), PageDataBuilder().AddPage({"s", {}, 0}).Bytes());
    // As root, read-only bits do not stop a write: a missing folder and a folder in the
    // file's place do.
    const auto missing = folder / "missing" / "pages.wbx";
    try {
        ConvertPagesTo(Dat(), Ini(), missing);
        ADD_FAILURE() << "no failure";
    } catch (const FileWriteError& error) {
        EXPECT_EQ(std::string(error.what()), missing.string() + " に書き込めません");
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "missing"));

    std::filesystem::create_directory(Pages());
    WriteFile(Pages() / "inside", "x");
    EXPECT_THROW(ConvertPagesTo(Dat(), Ini(), Pages()), FileWriteError);
    EXPECT_EQ(ReadFile(Pages() / "inside"), "x");
    std::filesystem::remove_all(Pages());
    ExpectNoStrayFiles();
}

TEST_F(ConvertPagesTest, DamagedFileKeepsWhatWasConvertedBeforeTheDamage) {
    WriteFile(Pages(), "[Old]\r\nk=v\r\n");
    PageDataBuilder data;
    data.AddPage({"good", {MakeButton("kept", 0)}, 0});
    const auto damageAt = static_cast<std::int64_t>(data.Size()) + 4;
    data.Raw("PGDT").Int32(-5);
    WriteFile(Dat(), data.Bytes());
    try {
        ConvertPagesTo(Dat(), Ini(), Pages());
        ADD_FAILURE() << "no failure";
    } catch (const DamagedFileError& error) {
        EXPECT_EQ(error.offset(), damageAt);
        EXPECT_EQ(std::string(error.what()),
                  "ファイル " + Dat().string() + " は壊れています（位置 " + std::to_string(damageAt) + "）");
    }
    EXPECT_EQ(Value("Old", "k"), "v");
    EXPECT_EQ(Value("StaticButton0", "Name"), "kept");
    ExpectNoStrayFiles();
}

TEST(DefaultPagesPath, IsBesideTheRunningExecutable) {
    const auto path = DefaultPagesPath();
    EXPECT_EQ(path.filename(), "pages.wbx");
    EXPECT_EQ(path.parent_path(), ExecutablePath().parent_path());
    EXPECT_TRUE(std::filesystem::exists(path.parent_path() / ExecutablePath().filename()));
}

}  // namespace
}  // namespace quimbalet
