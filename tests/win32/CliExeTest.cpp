// quimbalet-cli.exe on Windows: Japanese paths in its arguments (UTF-16), its messages as UTF-8
// when its output goes to a pipe, its settings file required, an output it cannot write, its
// help and its line about a run in the user's language (the tests run with a Japanese locale),
// folders past MAX_PATH.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "ConvertPages.h"
#include "PageDataBuilder.h"
#include "platform/FileSystem.h"
#include "platform/win32/Utf16.h"
#include "support/TempFolder.h"

namespace quimbalet {
namespace {

using testsupport::ReadFile;
using testsupport::TempFolder;
using testsupport::WriteFile;

struct Outcome {
    DWORD exitCode = 0;
    std::string out;  // standard output and standard error, as bytes
    std::string err;  // standard error alone when standard output went nowhere
};

// Runs `commandLine` with its output into a pipe and returns what it wrote. With
// `closedOutput`, standard output is a pipe whose reader is gone, and standard error a pipe
// of its own.
Outcome RunProgram(std::wstring commandLine, bool closedOutput = false) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) throw std::runtime_error("CreatePipe failed");
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    HANDLE deadRead = nullptr, deadWrite = nullptr;
    if (closedOutput) {
        if (!::CreatePipe(&deadRead, &deadWrite, &inherit, 0)) throw std::runtime_error("CreatePipe failed");
        ::CloseHandle(deadRead);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = closedOutput ? deadWrite : writeEnd;
    startup.hStdError = writeEnd;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process{};
    const BOOL started = ::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                          nullptr, nullptr, &startup, &process);
    ::CloseHandle(writeEnd);
    if (closedOutput) ::CloseHandle(deadWrite);
    if (!started) {
        ::CloseHandle(readEnd);
        throw std::runtime_error("cannot start the program");
    }
    Outcome outcome;
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) outcome.out.append(buffer, got);
    ::WaitForSingleObject(process.hProcess, INFINITE);
    ::GetExitCodeProcess(process.hProcess, &outcome.exitCode);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    ::CloseHandle(readEnd);
    if (closedOutput) outcome.err = std::move(outcome.out);
    return outcome;
}

std::wstring Quoted(const std::filesystem::path& path) { return L"\"" + path.wstring() + L"\""; }

TEST(QuimbaletCliExe, ConvertsFromJapaneseFoldersAndReportsInUtf8) {
    TempFolder folder;
    const auto data = folder.path() / L"データ ２β";
    const auto programFolder = folder.path() / L"ツール";
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(programFolder);
    const auto program = programFolder / L"quimbalet-cli.exe";
    std::filesystem::copy_file(ExecutableFolder() / L"quimbalet-cli.exe", program);
    pagedata::PageDataBuilder builder;
    builder.AddPage({"\x83\x5C\x83\x74\x83\x67", {pagedata::Button{}}, 0}).AddPage({"\x95\xB6", {}, 0});
    WriteFile(data / "zuv.dat", builder.Bytes());
    WriteFile(data / "zuv.ini", "[Page]\r\nHorzBtnCount=6\r\n");

    // The page file goes beside the program by default.
    Outcome done = RunProgram(Quoted(program) + L" " + Quoted(data / "zuv.dat"));
    EXPECT_EQ(done.exitCode, 0u) << done.out;
    EXPECT_EQ(done.out,
              quimbalet::win32::Utf8(programFolder.wstring()) + "\\pages.wbx に 2 ページ、1 個のボタンを書き込みました\r\n");
    const auto expected = folder.path() / "expected.wbx";
    ConvertPagesTo(data / "zuv.dat", data / "zuv.ini", expected);
    EXPECT_EQ(ReadFile(programFolder / "pages.wbx"), ReadFile(expected));

    Outcome failed = RunProgram(Quoted(program) + L" --out=" + Quoted(data / L"出力.wbx") + L" " + Quoted(data / L"無い.dat"));
    EXPECT_EQ(failed.exitCode, 1u);
    EXPECT_EQ(failed.out, "ファイル " + quimbalet::win32::Utf8((data / L"無い.dat").wstring()) + " は開けません\r\n");
}

class QuimbaletCliExeRun : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(programFolder);
        std::filesystem::create_directories(data);
        std::filesystem::copy_file(ExecutableFolder() / L"quimbalet-cli.exe", program);
        WriteFile(data / "zuv.dat", pagedata::PageDataBuilder().AddPage({"s", {pagedata::Button{}}, 0}).Bytes());
    }

    TempFolder folder;
    std::filesystem::path programFolder = folder.path() / L"ツール";
    std::filesystem::path program = programFolder / L"quimbalet-cli.exe";
    std::filesystem::path data = folder.path() / L"データ";
};

TEST_F(QuimbaletCliExeRun, MissingSettingsFileFailsWithoutWritingAnything) {
    std::filesystem::create_directories(data / L"フォルダ.ini");
    struct Case {
        std::wstring options;
        std::filesystem::path reported;
    };
    for (const auto& [options, reported] : {Case{L"", data / L"zuv.ini"},
                                            Case{L"--ini " + Quoted(data / L"設定.ini"), data / L"設定.ini"},
                                            Case{L"--ini=" + Quoted(data / L"フォルダ.ini"), data / L"フォルダ.ini"}}) {
        SCOPED_TRACE(quimbalet::win32::Utf8(options));
        const Outcome outcome = RunProgram(Quoted(program) + L" " + options + L" " + Quoted(data / "zuv.dat"));
        EXPECT_EQ(outcome.exitCode, 1u);
        EXPECT_EQ(outcome.out, "設定ファイル " + quimbalet::win32::Utf8(reported.wstring()) + " がありません\r\n");
        EXPECT_FALSE(std::filesystem::exists(programFolder / "pages.wbx"));
    }
}

// A settings file another program holds without sharing reading fails the run, naming it,
// instead of reading as zeros; nothing is written.
TEST_F(QuimbaletCliExeRun, HeldSettingsFileFailsWithoutWritingAnything) {
    const auto settings = data / "zuv.ini";
    WriteFile(settings, "[Page]\r\nHorzBtnCount=7\r\n");
    const HANDLE held = ::CreateFileW(settings.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const Outcome outcome = RunProgram(Quoted(program) + L" " + Quoted(data / "zuv.dat"));
    ::CloseHandle(held);
    EXPECT_EQ(outcome.exitCode, 1u);
    EXPECT_EQ(outcome.out, "ファイル " + quimbalet::win32::Utf8(settings.wstring()) + " は開けません\r\n");
    EXPECT_FALSE(std::filesystem::exists(programFolder / "pages.wbx"));
}

// The settings file given as the page data, here under its name in capitals (one file to
// Windows), is refused with the message that says to choose zuv.dat; nothing is written.
TEST_F(QuimbaletCliExeRun, SettingsFileAsThePageDataFailsWithItsOwnMessage) {
    WriteFile(data / "zuv.ini", "[Page]\r\nHorzBtnCount=7\r\n");
    const Outcome outcome = RunProgram(Quoted(program) + L" " + Quoted(data / "ZUV.INI"));
    EXPECT_EQ(outcome.exitCode, 1u);
    EXPECT_EQ(outcome.out, "ファイル " + quimbalet::win32::Utf8((data / "ZUV.INI").wstring()) +
                               " は設定ファイルと同じファイルです。ページデータには zuv.dat を選んでください\r\n");
    EXPECT_FALSE(std::filesystem::exists(programFolder / "pages.wbx"));
}

TEST_F(QuimbaletCliExeRun, OutputThatCannotBeWrittenIsSaidAndTheStatusTellsTheOutcome) {
    WriteFile(data / "ZUV.INI", "[Page]\r\n");
    const std::string cannotWrite = "quimbalet-cli: 標準出力に書き込めません\r\n";
    const Outcome converted = RunProgram(Quoted(program) + L" " + Quoted(data / "zuv.dat"), true);
    EXPECT_EQ(converted.exitCode, 0u);
    EXPECT_EQ(converted.err, cannotWrite);
    EXPECT_TRUE(std::filesystem::exists(programFolder / "pages.wbx"));
    for (const wchar_t* option : {L"--help", L"--version"}) {
        const Outcome outcome = RunProgram(Quoted(program) + L" " + option, true);
        EXPECT_EQ(outcome.exitCode, 1u) << quimbalet::win32::Utf8(option);
        EXPECT_EQ(outcome.err, cannotWrite) << quimbalet::win32::Utf8(option);
    }
}

// The data and the page file in folders whose paths are over 260 characters (the program
// itself cannot be started from one): the settings file found in another case, the page file
// written and then replaced with a backup.
TEST(QuimbaletCliExe, ConvertsInFoldersPastMaxPath) {
    TempFolder folder;
    const auto deep = folder.path() / std::wstring(110, L'長') / std::wstring(110, L'x');
    const auto data = deep / L"データ";
    const auto output = deep / L"出力";
    ASSERT_GT(data.native().size(), 260u);
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(output);
    const auto program = folder.path() / L"quimbalet-cli.exe";
    std::filesystem::copy_file(ExecutableFolder() / L"quimbalet-cli.exe", program);
    WriteFile(data / "zuv.dat", pagedata::PageDataBuilder().AddPage({"s", {pagedata::Button{}}, 0}).Bytes());
    WriteFile(data / "ZUV.INI", "[Page]\r\nHorzBtnCount=6\r\n");
    const auto expected = folder.path() / "expected.wbx";
    ConvertPagesTo(data / "zuv.dat", data / "ZUV.INI", expected);
    const auto pages = output / "pages.wbx";
    for (int run = 0; run < 2; ++run) {
        const Outcome done = RunProgram(Quoted(program) + L" --out " + Quoted(pages) + L" " + Quoted(data / "zuv.dat"));
        EXPECT_EQ(done.exitCode, 0u) << done.out;
        EXPECT_EQ(done.out, quimbalet::win32::Utf8(pages.wstring()) + " に 1 ページ、1 個のボタンを書き込みました\r\n");
        // The second time, the user's own section of the previous page file stays.
        EXPECT_EQ(ReadFile(pages), (run == 0 ? "" : "[Mine]\r\n") + ReadFile(expected).value());
        if (run == 0) WriteFile(pages, "[Mine]\r\n");
    }
    EXPECT_EQ(ReadFile(output / "pages.wbx.bak"), "[Mine]\r\n");
}

TEST_F(QuimbaletCliExeRun, HelpIsInJapaneseForAJapaneseUser) {
    const Outcome help = RunProgram(Quoted(program) + L" --help");
    EXPECT_EQ(help.exitCode, 0u);
    EXPECT_EQ(help.out.rfind("使い方: quimbalet-cli [--ini パス] [--out パス] ZUV_DAT\r\n", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("\"pages.wbx.bak\""), std::string::npos);
}

}  // namespace
}  // namespace quimbalet
