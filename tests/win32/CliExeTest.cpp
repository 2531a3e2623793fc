// quimbalet-cli.exe on Windows: Japanese paths in its arguments (UTF-16), its messages as UTF-8
// when its output goes to a pipe.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "ConvertPages.h"
#include "PageDataBuilder.h"
#include "Utf16.h"
#include "platform/FileSystem.h"
#include "support/TempFolder.h"

namespace quimbalet::testing::win32 {
namespace {

struct Outcome {
    DWORD exitCode = 0;
    std::string out;  // standard output and standard error, as bytes
};

// Runs `commandLine` with its output into a pipe and returns what it wrote.
Outcome RunProgram(std::wstring commandLine) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) throw std::runtime_error("CreatePipe failed");
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process{};
    const BOOL started = ::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                          nullptr, nullptr, &startup, &process);
    ::CloseHandle(writeEnd);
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

    // The page file goes beside the program by default.
    Outcome done = RunProgram(Quoted(program) + L" " + Quoted(data / "zuv.dat"));
    EXPECT_EQ(done.exitCode, 0u) << done.out;
    EXPECT_EQ(done.out, ui::win32::Utf8(programFolder.wstring()) + "\\pages.wbx: 2 pages, 1 buttons\r\n");
    const auto expected = folder.path() / "expected.wbx";
    ConvertPagesTo(data / "zuv.dat", data / "zuv.ini", expected);
    EXPECT_EQ(ReadFile(programFolder / "pages.wbx"), ReadFile(expected));

    Outcome failed = RunProgram(Quoted(program) + L" --out=" + Quoted(data / L"出力.wbx") + L" " + Quoted(data / L"無い.dat"));
    EXPECT_EQ(failed.exitCode, 1u);
    EXPECT_EQ(failed.out, "ファイル " + ui::win32::Utf8((data / L"無い.dat").wstring()) + " は開けません\r\n");
}

}  // namespace
}  // namespace quimbalet::testing::win32
