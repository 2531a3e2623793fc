// The command-line converter as scripts use it: exit status, output line, error texts.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "PageDataBuilder.h"
#include "support/TempFolder.h"

namespace quimbalet {
namespace {

using pagedata::Button;
using pagedata::PageDataBuilder;
using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;

struct Result {
    int status;
    std::string out, err;
};

std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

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

    Result Run(const std::string& arguments) const {
        const auto errPath = folder / "stderr";
        const std::string command = Quoted(Program().string()) + " " + arguments + " 2>" + Quoted(errPath.string());
        FILE* pipe = ::popen(command.c_str(), "r");
        std::string out;
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
        const int status = ::pclose(pipe);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out, ReadFile(errPath)};
    }

    TempFolder folder;
};

TEST_F(CliTest, ConvertsBesideItselfWithTheSettingsFileBesideTheData) {
    const auto result = Run(Quoted((folder / "data" / "zuv.dat").string()));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, (folder / "bin" / "pages.wbx").string() + ": 2 pages, 2 buttons\n");
    EXPECT_EQ(result.err, "");
    EXPECT_NE(ReadFile(folder / "bin" / "pages.wbx").find("[Page0]\r\nVertCount=0\r\nPageName=p\r\nHorzCount=7\r\n"),
              std::string::npos);
}

TEST_F(CliTest, IniAndOutOptionsChooseTheFiles) {
    const auto out = folder / "out.wbx";
    for (const std::string& options : {"--ini " + Quoted((folder / "other.ini").string()) + " --out " + Quoted(out.string()),
                                       "--ini=" + Quoted((folder / "other.ini").string()) + " --out=" + Quoted(out.string())}) {
        std::filesystem::remove(out);
        const auto result = Run(options + " " + Quoted((folder / "data" / "zuv.dat").string()));
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_NE(ReadFile(out).find("HorzCount=3\r\n"), std::string::npos);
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

}  // namespace
}  // namespace quimbalet
