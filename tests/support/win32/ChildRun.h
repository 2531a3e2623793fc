// This test program started again as a child, to run one test of it (usually a DISABLED_ one
// that ends the process part way) with variables added to its environment. The child's output
// goes nowhere; its exit code is the result.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/FileSystem.h"

namespace quimbalet::testsupport {

// The value of an environment variable; empty when it is not set.
inline std::wstring Variable(const wchar_t* name) {
    std::wstring value(::GetEnvironmentVariableW(name, nullptr, 0), L'\0');
    value.resize(::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size())));
    return value;
}

// Runs the test named `test` ("Suite.Name") in a child with `variables` set; its exit code, or
// ~0u when it could not be started.
inline DWORD RunChildTest(const std::wstring& test,
                          const std::vector<std::pair<std::wstring, std::wstring>>& variables) {
    for (const auto& [name, value] : variables) ::SetEnvironmentVariableW(name.c_str(), value.c_str());
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE nowhere =
        ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    std::wstring commandLine =
        L"\"" + ExecutablePath().wstring() + L"\" --gtest_filter=" + test + L" --gtest_also_run_disabled_tests";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = startup.hStdError = nowhere;
    PROCESS_INFORMATION process{};
    DWORD exitCode = ~0u;
    if (::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                         &startup, &process)) {
        ::WaitForSingleObject(process.hProcess, INFINITE);
        ::GetExitCodeProcess(process.hProcess, &exitCode);
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
    }
    if (nowhere != INVALID_HANDLE_VALUE) ::CloseHandle(nowhere);
    for (const auto& [name, value] : variables) ::SetEnvironmentVariableW(name.c_str(), nullptr);
    return exitCode;
}

}  // namespace quimbalet::testsupport
