// quimbalet-cli: converts a page data file from the command line, for scripts and headless use.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

int UsageError(const std::string& message) {
    std::fprintf(stderr, "quimbalet-cli: %s\n%.*s", message.c_str(), static_cast<int>(Usage.size()), Usage.data());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    bool haveDat = false;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (!optionsEnded && arg.size() > 1 && arg.front() == '-') {
            if (arg == "--") {
                optionsEnded = true;
            } else if (arg == "--help" || arg == "-h") {
                std::fwrite(Usage.data(), 1, Usage.size(), stdout);
                return 0;
            } else if (arg == "--version") {
                std::printf("quimbalet-cli %s\n", QUIMBALET_VERSION);
                return 0;
            } else if (arg == "--ini" || arg == "--out") {
                if (i + 1 >= argc) return UsageError(std::string(arg) + " needs a path");
                (arg == "--ini" ? options.ini : options.out) = std::filesystem::path(argv[++i]);
            } else if (arg.starts_with("--ini=")) {
                options.ini = std::filesystem::path(arg.substr(6));
            } else if (arg.starts_with("--out=")) {
                options.out = std::filesystem::path(arg.substr(6));
            } else {
                return UsageError("unknown option " + std::string(arg));
            }
            continue;
        }
        if (haveDat) return UsageError("only one page data file can be converted at a time");
        options.dat = std::filesystem::path(arg);
        haveDat = true;
    }
    if (!haveDat) return UsageError("no page data file given");

    const auto ini = options.ini.value_or(options.dat.parent_path() / "zuv.ini");
    const auto out = options.out.value_or(quimbalet::DefaultPagesPath());
    try {
        const auto summary = quimbalet::ConvertPagesTo(options.dat, ini, out);
        std::printf("%s: %d pages, %d buttons\n", quimbalet::DisplayPath(out).c_str(), summary.Pages, summary.Buttons);
        return 0;
    } catch (const quimbalet::ConversionError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
