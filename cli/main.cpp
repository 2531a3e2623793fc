// quimbalet-cli: converts a page data file from the command line, for scripts and headless use.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

#include "ConversionErrors.h"
#include "ConvertPages.h"

namespace {

constexpr std::string_view Usage =
    "Usage: quimbalet-cli [--ini PATH] [--out PATH] ZUV_DAT\n"
    "Converts a version 2β page data file (zuv.dat) into a version 1.26 page file (pages.wbx).\n"
    "\n"
    "  --ini PATH   settings file to read (default: zuv.ini beside ZUV_DAT)\n"
    "  --out PATH   page file to create or update (default: pages.wbx beside this program)\n"
    "  --help       show this help and exit\n"
    "  --version    show the version and exit\n"
    "\n"
    "Exit status: 0 converted, 1 the conversion failed, 2 wrong usage.\n";

struct Options {
    std::filesystem::path dat;
    std::optional<std::filesystem::path> ini;
    std::optional<std::filesystem::path> out;
};

// Arguments and messages are UTF-8 here. A path is made from its UTF-8 bytes: on Windows that
// gives the UTF-16 name the user typed, elsewhere the bytes stay as they are.
std::filesystem::path PathFromUtf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

#ifdef _WIN32
std::wstring Utf16(std::string_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    std::wstring wide(static_cast<std::size_t>(::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0)), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), static_cast<int>(wide.size()));
    return wide;
}

std::string Utf8(const wchar_t* text) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
    if (size > 1) ::WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), size, nullptr, nullptr);
    return narrow;
}
#endif

// A console shows the Japanese texts whatever its code page when they are written as UTF-16;
// output to a file or a pipe is UTF-8, as the messages are.
void Write(std::FILE* stream, std::string_view text) {
#ifdef _WIN32
    HANDLE handle = ::GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode)) {
        std::fflush(stream);
        const std::wstring wide = Utf16(text);
        DWORD written = 0;
        ::WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
#endif
    std::fwrite(text.data(), 1, text.size(), stream);
}

int UsageError(const std::string& message) {
    Write(stderr, "quimbalet-cli: " + message + "\n" + std::string(Usage));
    return 2;
}

int Run(const std::vector<std::string>& args) {
    Options options;
    bool haveDat = false;
    bool optionsEnded = false;
    const int argc = static_cast<int>(args.size());
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = args[i];
        if (!optionsEnded && arg.size() > 1 && arg.front() == '-') {
            if (arg == "--") {
                optionsEnded = true;
            } else if (arg == "--help" || arg == "-h") {
                Write(stdout, Usage);
                return 0;
            } else if (arg == "--version") {
                Write(stdout, "quimbalet-cli " QUIMBALET_VERSION "\n");
                return 0;
            } else if (arg == "--ini" || arg == "--out") {
                if (i + 1 >= argc) return UsageError(std::string(arg) + " needs a path");
                (arg == "--ini" ? options.ini : options.out) = PathFromUtf8(args[++i]);
            } else if (arg.starts_with("--ini=")) {
                options.ini = PathFromUtf8(arg.substr(6));
            } else if (arg.starts_with("--out=")) {
                options.out = PathFromUtf8(arg.substr(6));
            } else {
                return UsageError("unknown option " + std::string(arg));
            }
            continue;
        }
        if (haveDat) return UsageError("only one page data file can be converted at a time");
        options.dat = PathFromUtf8(arg);
        haveDat = true;
    }
    if (!haveDat) return UsageError("no page data file given");

    const auto ini = options.ini.value_or(options.dat.parent_path() / "zuv.ini");
    const auto out = options.out.value_or(quimbalet::DefaultPagesPath());
    try {
        const auto summary = quimbalet::ConvertPagesTo(options.dat, ini, out);
        Write(stdout, quimbalet::DisplayPath(out) + ": " + std::to_string(summary.Pages) + " pages, " +
                          std::to_string(summary.Buttons) + " buttons\n");
        return 0;
    } catch (const quimbalet::ConversionError& error) {
        Write(stderr, std::string(error.what()) + "\n");
        return 1;
    }
}

}  // namespace

#ifdef _WIN32
// The UTF-16 arguments: the ANSI ones of main() lose every character outside the code page.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(Utf8(argv[i]));
    return Run(args);
}
#else
int main(int argc, char** argv) { return Run(std::vector<std::string>(argv, argv + argc)); }
#endif
