// The command-line converter as scripts use it: exit status, output line, error texts.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "PageDataBuilder.h"
#include "support/TempFolder.h"

namespace quimbalet {
namespace {

using pagedata::Button;
using pagedata::PageDataBuilder;
using testsupport::ReadFile;
using testsupport::TempFolder;
using testsupport::WriteFile;

struct Result {
    int status;
    std::string out, err;
};

std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Where the program's standard output goes.
enum class Sink {
    Pipe,        // a pipe the test reads
    ClosedPipe,  // a pipe whose reader is gone
    FullDevice,  // /dev/full: every write fails as on a full disk
};

// The environment that decides the language: none of the locale variables is inherited.
constexpr const char* CleanLocale = "env -u LC_ALL -u LC_MESSAGES -u LANG";

class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A copy of the program in a folder of its own: its default output goes beside it.
        std::filesystem::create_directory(folder / "bin");
        std::filesystem::copy_file(QUIMBALET_CLI, Program());
        std::filesystem::create_directory(folder / "data");
        Button button;
        button.texts[0] = "b";
        WriteFile(folder / "data" / "zuv.dat", PageDataBuilder().AddPage({"s", {button, button}, 0}).AddPage({"p", {}, 0}).Bytes());
        WriteFile(folder / "data" / "zuv.ini", "[Page]\r\nHorzBtnCount=7\r\n");
        WriteFile(folder / "other.ini", "[Page]\r\nHorzBtnCount=3\r\n");
    }

    std::filesystem::path Program() const { return folder / "bin" / "quimbalet-cli"; }

    // Runs the program with `arguments` (shell words) and the locale `environment` ("VAR=value ...").
    Result Run(const std::string& arguments, const std::string& environment = "LC_ALL=C", Sink sink = Sink::Pipe) const {
        const auto errPath = folder / "stderr";
        const std::string command = std::string(CleanLocale) + " " + environment + " " + Quoted(Program().string()) + " " +
                                    arguments + " 2>" + Quoted(errPath.string()) + (sink == Sink::FullDevice ? " >/dev/full" : "");
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
        if (sink == Sink::ClosedPipe) ::close(fds[0]);
        const pid_t child = ::fork();
        if (child == 0) {
            ::dup2(fds[1], 1);
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string out;
        if (sink != Sink::ClosedPipe) {
            char buffer[4096];
            for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
            ::close(fds[0]);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), out, ReadFile(errPath).value()};
    }

    // The entries of the program's folder: the program and what the runs wrote there.
    std::vector<std::string> ProgramFolder() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder / "bin")) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempFolder folder;
};

TEST_F(CliTest, ConvertsBesideItselfWithTheSettingsFileBesideTheData) {
    const auto result = Run(Quoted((folder / "data" / "zuv.dat").string()));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, (folder / "bin" / "pages.wbx").string() + ": 2 pages, 2 buttons\n");
    EXPECT_EQ(result.err, "");
    EXPECT_NE(ReadFile(folder / "bin" / "pages.wbx").value().find("[Page0]\r\nVertCount=0\r\nPageName=p\r\nHorzCount=7\r\n"),
              std::string::npos);
}

TEST_F(CliTest, IniAndOutOptionsChooseTheFiles) {
    const auto out = folder / "out.wbx";
    for (const std::string& options : {"--ini " + Quoted((folder / "other.ini").string()) + " --out " + Quoted(out.string()),
                                       "--ini=" + Quoted((folder / "other.ini").string()) + " --out=" + Quoted(out.string())}) {
        std::filesystem::remove(out);
        const auto result = Run(options + " " + Quoted((folder / "data" / "zuv.dat").string()));
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_NE(ReadFile(out).value().find("HorzCount=3\r\n"), std::string::npos);
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "bin" / "pages.wbx"));
}

TEST_F(CliTest, FailurePrintsItsTextAndExitsWithOne) {
    const auto missing = folder / "data" / "none.dat";
    const auto result = Run(Quoted(missing.string()));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "ファイル " + missing.string() + " は開けません\n");
}

// The settings file given as the page data, found beside itself or named by --ini, is refused
// with the message that says to choose zuv.dat; nothing is written.
TEST_F(CliTest, SettingsFileAsThePageDataFailsWithItsOwnMessage) {
    const auto dat = folder / "data" / "zuv.dat";
    const auto ini = folder / "data" / "zuv.ini";
    struct Case {
        std::string arguments;
        std::filesystem::path named;
    };
    for (const auto& c : {Case{Quoted(ini.string()), ini}, Case{"--ini " + Quoted(dat.string()) + " " + Quoted(dat.string()), dat}}) {
        SCOPED_TRACE(c.arguments);
        const auto result = Run(c.arguments);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "ファイル " + c.named.string() +
                                  " は設定ファイルと同じファイルです。ページデータには zuv.dat を選んでください\n");
        EXPECT_EQ(ProgramFolder(), std::vector<std::string>{"quimbalet-cli"});
    }
    EXPECT_EQ(ReadFile(ini), "[Page]\r\nHorzBtnCount=7\r\n");
}

TEST_F(CliTest, UsageErrorsExitWithTwo) {
    for (const std::string arguments : {"", "--bogus x.dat", "--ini", "a.dat b.dat"}) {
        const auto result = Run(arguments);
        EXPECT_EQ(result.status, 2) << arguments;
        EXPECT_NE(result.err.find("Usage: quimbalet-cli"), std::string::npos) << arguments;
    }
}

TEST_F(CliTest, HelpAndVersion) {
    auto help = Run("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: quimbalet-cli [--ini PATH] [--out PATH] ZUV_DAT\n", 0), 0u);
    auto version = Run("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "quimbalet-cli " QUIMBALET_VERSION "\n");
}

TEST_F(CliTest, FindsTheSettingsFileAndAnExistingPageFileInAnyCase) {
    // Files copied from Windows keep whatever case they had.
    std::filesystem::create_directory(folder / "copied");
    std::filesystem::copy_file(folder / "data" / "zuv.dat", folder / "copied" / "ZUV.DAT");
    WriteFile(folder / "copied" / "ZUV.INI", "[Page]\r\nHorzBtnCount=9\r\n");
    WriteFile(folder / "bin" / "PAGES.WBX", "[Old]\r\nkey=value\r\n");
    const auto result = Run(Quoted((folder / "copied" / "ZUV.DAT").string()));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, (folder / "bin" / "PAGES.WBX").string() + ": 2 pages, 2 buttons\n");
    const std::string pages = ReadFile(folder / "bin" / "PAGES.WBX").value();
    EXPECT_EQ(pages.rfind("[Old]\r\nkey=value\r\n", 0), 0u) << "updated in place";
    EXPECT_NE(pages.find("[Page0]\r\nVertCount=0\r\nPageName=p\r\nHorzCount=9\r\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(folder / "bin" / "pages.wbx"));
}

TEST_F(CliTest, WithoutItsOwnFolderWritesNothingIntoTheCurrentOne) {
    // Without /proc the program cannot find where it lies: a mount namespace of its own hides it.
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' runtime in the program needs /proc itself";
#endif
    if (std::system("unshare -m sh -c 'mount -t tmpfs none /proc' 2>/dev/null") != 0) {
        GTEST_SKIP() << "cannot hide /proc from the program here (unshare needs root and mount namespaces)";
    }
    const std::string hideProc = "LC_ALL=C unshare -m sh -c 'mount -t tmpfs none /proc && cd \"" +
                                 (folder / "data").string() + "\" && exec \"$0\" \"$@\"'";
    const auto result = Run("zuv.dat", hideProc);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "このプログラムのフォルダが分かりません\n");
    EXPECT_FALSE(std::filesystem::exists(folder / "data" / "pages.wbx"));
    EXPECT_EQ(ProgramFolder(), std::vector<std::string>{"quimbalet-cli"});
}

// Without its settings file a run would convert with every layout value 0: it fails instead,
// and writes nothing.
struct MissingSettingsCase {
    const char* name;
    const char* options;   // before the page data file; {} stands for the test's folder
    const char* dataDir;   // the page data file's folder, under the test's folder
    const char* reported;  // the settings file named, under the test's folder
};

void PrintTo(const MissingSettingsCase& c, std::ostream* out) { *out << c.name; }

class CliMissingSettings : public CliTest, public ::testing::WithParamInterface<MissingSettingsCase> {};

TEST_P(CliMissingSettings, FailsWithoutWritingAnything) {
    const auto& param = GetParam();
    for (const char* dir : {"bare", "folderini", "folderini/zuv.ini", "folderini/ZUV.INI", "data/dir.ini"}) {
        std::filesystem::create_directories(folder / dir);
    }
    for (const char* dir : {"bare", "folderini"}) std::filesystem::copy_file(folder / "data" / "zuv.dat", folder / dir / "zuv.dat");
    WriteFile(folder / "bare" / "zuv.ini.bak", "[Page]\r\n");
    std::string options = param.options;
    if (auto at = options.find("{}"); at != std::string::npos) options.replace(at, 2, folder.path().string());

    const auto result = Run(options + " " + Quoted((folder / param.dataDir / "zuv.dat").string()));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "設定ファイル " + (folder / param.reported).string() + " がありません\n");
    EXPECT_EQ(ProgramFolder(), std::vector<std::string>{"quimbalet-cli"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliMissingSettings,
    ::testing::Values(MissingSettingsCase{"GivenButMissing", "--ini {}/data/zuv.ni", "data", "data/zuv.ni"},
                      MissingSettingsCase{"GivenWithEqualsButMissing", "--ini={}/typo.ini", "data", "typo.ini"},
                      MissingSettingsCase{"GivenAsAFolder", "--ini {}/data/dir.ini", "data", "data/dir.ini"},
                      MissingSettingsCase{"DefaultMissing", "", "bare", "bare/zuv.ini"},
                      MissingSettingsCase{"DefaultOnlyFolders", "", "folderini", "folderini/zuv.ini"}),
    [](const auto& test) { return std::string(test.param.name); });

// The exit status tells what became of the conversion; output that cannot be written is said
// on standard error. For --help and --version the output is the whole job.
struct OutputCase {
    const char* name;
    const char* arguments;  // {} stands for the page data file
    const char* environment;
    Sink sink;
    int status;
    const char* err;  // standard error: all of it when it ends a line, else how it starts
    bool converted;
};

void PrintTo(const OutputCase& c, std::ostream* out) { *out << c.name; }

class CliOutput : public CliTest, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(CliOutput, StatusTellsTheOutcomeAndAnUnwritableOutputIsSaid) {
    const auto& param = GetParam();
    std::string arguments = param.arguments;
    if (auto at = arguments.find("{}"); at != std::string::npos) arguments.replace(at, 2, Quoted((folder / "data" / "zuv.dat").string()));
    const auto result = Run(arguments, param.environment, param.sink);
    EXPECT_EQ(result.status, param.status) << result.err;
    if (std::string_view(param.err).ends_with('\n')) {
        EXPECT_EQ(result.err, param.err);
    } else {
        EXPECT_EQ(result.err.rfind(param.err, 0), 0u) << result.err;
    }
    EXPECT_EQ(std::filesystem::exists(folder / "bin" / "pages.wbx"), param.converted);
}

constexpr const char* CannotWrite = "quimbalet-cli: cannot write to standard output\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, CliOutput,
    ::testing::Values(
        OutputCase{"ConvertedIntoClosedPipe", "{}", "LC_ALL=C", Sink::ClosedPipe, 0, CannotWrite, true},
        OutputCase{"ConvertedIntoFullDevice", "{}", "LC_ALL=C", Sink::FullDevice, 0, CannotWrite, true},
        OutputCase{"ConvertedIntoFullDeviceInJapanese", "{}", "LC_ALL=ja_JP.UTF-8", Sink::FullDevice, 0,
                   "quimbalet-cli: 標準出力に書き込めません\n", true},
        OutputCase{"FailedIntoClosedPipe", "{}.missing", "LC_ALL=C", Sink::ClosedPipe, 1, "ファイル ", false},
        OutputCase{"WrongUsageIntoFullDevice", "--bogus {}", "LC_ALL=C", Sink::FullDevice, 2,
                   "quimbalet-cli: unknown option --bogus\nUsage:", false},
        OutputCase{"HelpIntoClosedPipe", "--help", "LC_ALL=C", Sink::ClosedPipe, 1, CannotWrite, false},
        OutputCase{"HelpIntoFullDevice", "--help", "LC_ALL=C", Sink::FullDevice, 1, CannotWrite, false},
        OutputCase{"VersionIntoClosedPipe", "--version", "LC_ALL=C", Sink::ClosedPipe, 1, CannotWrite, false},
        OutputCase{"VersionIntoFullDevice", "--version", "LC_ALL=C", Sink::FullDevice, 1, CannotWrite, false}),
    [](const auto& test) { return std::string(test.param.name); });

// The columns a line takes in a console. East Asian wide characters take two; so does every
// other character past the Latin and combining ones (Greek "β" among them), as a Japanese
// console draws them, except the half-width katakana.
std::size_t DisplayColumns(std::string_view line) {
    std::size_t columns = 0;
    for (std::size_t at = 0; at < line.size();) {
        const auto lead = static_cast<unsigned char>(line[at]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t c = length == 1 ? lead : lead & (0x3F >> (length - 1));
        for (std::size_t i = 1; i < length && at + i < line.size(); ++i) c = (c << 6) | (line[at + i] & 0x3F);
        columns += c >= 0x370 && !(c >= 0xFF61 && c <= 0xFF9F) ? 2 : 1;
        at += length;
    }
    return columns;
}

TEST(CliDisplayColumns, CountsWideCharactersTwice) {
    EXPECT_EQ(DisplayColumns("--ini PATH"), 10u);
    EXPECT_EQ(DisplayColumns("使い方: 2β"), 11u);
    EXPECT_EQ(DisplayColumns("ｺﾝﾊﾞﾀ"), 5u);
    EXPECT_EQ(DisplayColumns("é𠀋"), 3u);
}

// The help and the usage are in the user's language: Japanese when the first of LC_ALL,
// LC_MESSAGES and LANG that is set and not empty starts with "ja". So is the line that says
// what a run wrote. Every line of the help fits an 80-column console without wrapping.
struct LanguageCase {
    const char* name;
    const char* environment;
    bool japanese;
};

void PrintTo(const LanguageCase& c, std::ostream* out) { *out << c.name; }

class CliLanguage : public CliTest, public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(CliLanguage, HelpUsageAndRunInTheLocalesLanguage) {
    const auto& param = GetParam();
    const auto help = Run("--help", param.environment);
    EXPECT_EQ(help.status, 0);
    const std::string usage = param.japanese ? "使い方: quimbalet-cli [--ini パス] [--out パス] ZUV_DAT\n"
                                             : "Usage: quimbalet-cli [--ini PATH] [--out PATH] ZUV_DAT\n";
    EXPECT_EQ(help.out.rfind(usage, 0), 0u) << help.out;
    // What a run does to an existing page file, and what the exit status tells.
    EXPECT_NE(help.out.find("\"pages.wbx.bak\""), std::string::npos);
    EXPECT_NE(help.out.find(param.japanese ? "その場で更新" : "updated in place"), std::string::npos);
    EXPECT_NE(help.out.find(param.japanese ? "--version は、表示が書き込めなかったときは 1" : "cannot be written gives 1"),
              std::string::npos);
    // Its last paragraph: the project's address as CMake has it, or that there is none yet.
    const std::string homepage = QUIMBALET_HOMEPAGE_URL;
    const std::string contact = !homepage.empty() ? homepage
                                : param.japanese  ? "まだ連絡先のページがありません"
                                                  : "has no web address yet";
    const auto lastParagraph = help.out.rfind("\n\n");
    ASSERT_NE(lastParagraph, std::string::npos);
    EXPECT_NE(help.out.find(contact, lastParagraph), std::string::npos) << help.out;
    for (std::size_t at = 0, end; (end = help.out.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = help.out.substr(at, end - at);
        EXPECT_LE(DisplayColumns(line), 79u) << line;
    }
    EXPECT_TRUE(help.out.ends_with('\n'));

    const auto wrong = Run("--ini", param.environment);
    EXPECT_EQ(wrong.status, 2);
    EXPECT_EQ(wrong.err, (param.japanese ? "quimbalet-cli: --ini にはパスが要ります\n" : "quimbalet-cli: --ini needs a path\n") +
                             help.out);

    const auto pages = folder / "bin" / "pages.wbx";
    const auto converted = Run(Quoted((folder / "data" / "zuv.dat").string()), param.environment);
    EXPECT_EQ(converted.status, 0) << converted.err;
    EXPECT_EQ(converted.out, param.japanese ? pages.string() + " に 2 ページ、2 個のボタンを書き込みました\n"
                                            : pages.string() + ": 2 pages, 2 buttons\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliLanguage,
    ::testing::Values(LanguageCase{"NoneSet", "", false}, LanguageCase{"C", "LC_ALL=C", false},
                      LanguageCase{"AllJapanese", "LC_ALL=ja_JP.UTF-8", true},
                      LanguageCase{"AllEnglishBeforeLang", "LC_ALL=en_US.UTF-8 LANG=ja_JP.UTF-8", false},
                      LanguageCase{"MessagesBeforeLang", "LC_MESSAGES=ja_JP.eucJP LANG=en_US.UTF-8", true},
                      LanguageCase{"EmptyOnesSkipped", "LC_ALL= LC_MESSAGES= LANG=ja", true},
                      LanguageCase{"LangEnglish", "LANG=en_GB.UTF-8", false}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace quimbalet
