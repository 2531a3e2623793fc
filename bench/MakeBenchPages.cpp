// make-bench-pages: writes a large zuv.dat (and its zuv.ini) with a given number of buttons;
// with --changed, the variant whose every button differs from the plain one at the same size.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string_view>

#include "BenchPageData.h"
#include "PageDataBuilder.h"

int main(int argc, char** argv) {
    const bool changed = argc == 4 && std::string_view(argv[3]) == "--changed";
    if ((argc != 3 && !changed) || std::atoi(argv[2]) < 0) {
        std::fprintf(stderr, "Usage: make-bench-pages FOLDER BUTTONS [--changed]\n");
        return 2;
    }
    try {
        const std::filesystem::path folder = argv[1];
        std::filesystem::create_directories(folder);
        const auto bytes = quimbalet::bench::MakeBenchPageData(std::atoi(argv[2]), changed);
        quimbalet::pagedata::WriteFile((folder / "zuv.dat").string(), bytes);
        quimbalet::pagedata::WriteFile((folder / "zuv.ini").string(), quimbalet::bench::BenchSettings());
        std::printf("%s %zu\n", (folder / "zuv.dat").string().c_str(), bytes.size());
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make-bench-pages: %s\n", error.what());
        return 1;
    }
}
