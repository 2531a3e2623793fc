// quimbalet-cli: converts a page data file from the command line, for scripts and headless use.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "ConversionErrors.h"
#include "ConvertPages.h"
#include "SettingsReader.h"
#include "UsageTexts.h"
#include "platform/FileSystem.h"

#ifdef _WIN32
#include "platform/win32/Utf16.h"
#include "platform/win32/Win32Files.h"
#endif

namespace {

using quimbalet::cli::UsageTexts;

constexpr std::string_view ProgramName = "quimbalet-cli";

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

// The texts of the user's language: Japanese when the locale is Japanese, English otherwise.
const UsageTexts& TextsForLocale() {
#ifdef _WIN32
    const bool japanese = PRIMARYLANGID(::GetUserDefaultUILanguage()) == LANG_JAPANESE;
#else
    // The messages' locale as the C library would choose it: the first of these that is set.
    bool japanese = false;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0') continue;
        japanese = std::string_view(value).starts_with("ja");
        break;
    }
#endif
    return japanese ? quimbalet::cli::JapaneseTexts : quimbalet::cli::EnglishTexts;
}

// The pattern with each "%s" replaced by the next of `values`.
std::string Format(std::string_view pattern, std::initializer_list<std::string_view> values) {
    std::string text;
    auto value = values.begin();
    for (std::size_t at = 0;;) {
        const auto next = pattern.find("%s", at);
        if (next == std::string_view::npos || value == values.end()) return text.append(pattern.substr(at));
        text.append(pattern.substr(at, next - at)).append(*value++);
        at = next + 2;
    }
}

// A console shows the Japanese texts whatever its code page when they are written as UTF-16;
// output to a file or a pipe is UTF-8, as the messages are. Returns false when the text could
// not be written whole.
bool Write(std::FILE* stream, std::string_view text) {
#ifdef _WIN32
    HANDLE handle = ::GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode)) {
        std::fflush(stream);
        const std::wstring wide = quimbalet::win32::Utf16(text);
        DWORD written = 0;
        return ::WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) &&
               written == wide.size();
    }
#endif
    const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    return std::fflush(stream) == 0 && written;
}

class Messages {
public:
    explicit Messages(const UsageTexts& texts) : texts_(texts) {}

    const UsageTexts& Texts() const { return texts_; }

    // Standard output that cannot be written (a closed pipe, a full disk) is said on standard
    // error, when that can be written.
    bool Out(std::string_view text) const {
        if (Write(stdout, text)) return true;
        Err(std::string(ProgramName) + ": " + std::string(texts_.cannotWriteOutput) + "\n");
        return false;
    }
    void Err(std::string_view text) const { Write(stderr, text); }

    int UsageError(const std::string& message) const {
        Err(std::string(ProgramName) + ": " + message + "\n" + std::string(texts_.help));
        return 2;
    }

private:
    const UsageTexts& texts_;
};

// The settings file to read: the one given, or zuv.ini beside the page data file, found in any
// case as Windows would. It must exist as a file: without it every layout value would be 0.
std::filesystem::path SettingsFile(const Options& options) {
    if (options.ini) {
        // One that is there but cannot be looked at is left to the run, which says so.
        const auto type = quimbalet::TypeAt(*options.ini);
        if (type == quimbalet::EntryType::None || type == quimbalet::EntryType::Other)
            throw quimbalet::SettingsFileMissingError(*options.ini);
        return *options.ini;
    }
    const auto settings = quimbalet::FindSettingsBeside(options.dat);
    if (!settings.found) throw quimbalet::SettingsFileMissingError(settings.path);
    return settings.path;
}

// Takes the option at args[i], and its value, moving `i` past them; an exit status when the
// program ends there (help, version, wrong usage).
std::optional<int> TakeOption(const std::vector<std::string>& args, std::size_t& i, Options& options,
                              const Messages& messages) {
    const UsageTexts& texts = messages.Texts();
    const std::string_view arg = args[i];
    // The output is the whole job of these: not written, not done.
    if (arg == "--help" || arg == "-h") return messages.Out(texts.help) ? 0 : 1;
    if (arg == "--version") return messages.Out(std::string(ProgramName) + " " QUIMBALET_VERSION "\n") ? 0 : 1;
    if (arg == "--ini" || arg == "--out") {
        if (i + 1 >= args.size()) return messages.UsageError(Format(texts.needsPath, {arg}));
        (arg == "--ini" ? options.ini : options.out) = PathFromUtf8(args[++i]);
        return std::nullopt;
    }
    if (arg.starts_with("--ini=")) {
        options.ini = PathFromUtf8(arg.substr(6));
        return std::nullopt;
    }
    if (arg.starts_with("--out=")) {
        options.out = PathFromUtf8(arg.substr(6));
        return std::nullopt;
    }
    return messages.UsageError(Format(texts.unknownOption, {arg}));
}

// The options and the page data file the command line gives, or the exit status it ends with.
std::variant<Options, int> ParseArguments(const std::vector<std::string>& args, const Messages& messages) {
    const UsageTexts& texts = messages.Texts();
    Options options;
    bool haveDat = false;
    bool optionsEnded = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded && arg.size() > 1 && arg.front() == '-') {
            if (const auto status = TakeOption(args, i, options, messages)) return *status;
            continue;
        }
        if (haveDat) return messages.UsageError(std::string(texts.onlyOneDataFile));
        options.dat = PathFromUtf8(arg);
        haveDat = true;
    }
    if (!haveDat) return messages.UsageError(std::string(texts.noDataFile));
    return options;
}

int Convert(const Options& options, const Messages& messages) {
    try {
        const auto ini = SettingsFile(options);
        const auto out = options.out ? *options.out : quimbalet::DefaultPagesPath();
        const auto summary = quimbalet::ConvertPagesTo(options.dat, ini, out);
        // Converted, whether or not the line can be written.
        messages.Out(Format(messages.Texts().summary, {quimbalet::DisplayPath(out), std::to_string(summary.Pages),
                                                       std::to_string(summary.Buttons)}));
        return 0;
    } catch (const quimbalet::ConversionError& error) {
        messages.Err(std::string(error.what()) + "\n");
        return 1;
    }
}

// The exit status tells what became of the conversion: 0 converted, 1 failed, 2 wrong usage.
int Run(const std::vector<std::string>& args, const Messages& messages) {
    const auto parsed = ParseArguments(args, messages);
    if (const int* status = std::get_if<int>(&parsed)) return *status;
    return Convert(std::get<Options>(parsed), messages);
}

}  // namespace

#ifdef _WIN32
// Ctrl+C, Ctrl+Break, the console closed, the user logging off or the system shutting down end
// the run as the default handler would, but without a temporary file left behind and with the
// page file either as it was or, when the event came while it was being replaced, the whole
// new one. The system calls this on a thread of its own while the run goes on.
BOOL WINAPI EndOnConsoleEvent(DWORD) {
    quimbalet::win32::RemoveTemporaryFilesForExit();
    // Not ExitProcess: the run's thread is stopped where it stands, and nothing of the
    // program's own ending (buffered output, destructors) runs on a half-done run.
    ::TerminateProcess(::GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return TRUE;
}

// The UTF-16 arguments: the ANSI ones of main() lose every character outside the code page.
int wmain(int argc, wchar_t** argv) {
    ::SetConsoleCtrlHandler(EndOnConsoleEvent, TRUE);
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) args.push_back(quimbalet::win32::Utf8(argv[i]));
    return Run(args, Messages(TextsForLocale()));
}
#else
int main(int argc, char** argv) {
    // A closed output must not kill the program: a write that fails is reported instead.
    std::signal(SIGPIPE, SIG_IGN);
    return Run(std::vector<std::string>(argv, argv + argc), Messages(TextsForLocale()));
}
#endif
