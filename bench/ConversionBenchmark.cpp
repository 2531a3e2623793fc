// quimbalet-bench: in-process timings of the conversion core on page data of 1,000, 10,000
// and 100,000 buttons: the reader alone, the page file's writes into the profile store alone,
// whole runs into a new page file and into an existing one of the same size, and a plain copy
// of the output beside them; and the update of an existing page file in the store, in the code
// page and in UTF-16.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/AnsiCodePage.h"
#include "BenchPageData.h"
#include "ConvertPages.h"
#include "MemoryByteSource.h"
#include "PageDataReader.h"
#include "PageFileKeys.h"
#include "ProfileStore.h"

namespace {

using namespace quimbalet;

// The benchmarks' files live beside the working folder's, on the disk the page file goes to.
const std::filesystem::path& Folder() {
    static const std::filesystem::path folder = [] {
        auto path = std::filesystem::temp_directory_path() / ("quimbalet-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        return path;
    }();
    return folder;
}

struct Input {
    std::string bytes;
    std::filesystem::path dat, ini;
};

const Input& InputOf(int buttons) {
    static std::map<int, Input> inputs;
    auto found = inputs.find(buttons);
    if (found != inputs.end()) return found->second;
    Input input;
    input.bytes = bench::MakeBenchPageData(buttons);
    input.dat = Folder() / ("zuv-" + std::to_string(buttons) + ".dat");
    input.ini = Folder() / "zuv.ini";
    std::ofstream(input.dat, std::ios::binary).write(input.bytes.data(), static_cast<std::streamsize>(input.bytes.size()));
    std::ofstream(input.ini, std::ios::binary) << bench::BenchSettings();
    return inputs.emplace(buttons, std::move(input)).first->second;
}

void SetCounters(benchmark::State& state, double inputBytes, double outputBytes) {
    state.counters["buttons"] = static_cast<double>(state.range(0));
    state.counters["in_MB/s"] = benchmark::Counter(inputBytes / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    if (outputBytes > 0)
        state.counters["out_MB/s"] = benchmark::Counter(outputBytes / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// Reading alone: every header and record, from memory.
void ReadPageData(benchmark::State& state) {
    const Input& input = InputOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        MemoryByteSource source(input.bytes);
        PageDataReader reader(source, input.dat);
        TButtonRecord record;
        while (auto header = reader.ReadPageHeader()) {
            if (!header->HasButtons) {
                reader.SkipPage(*header);
                continue;
            }
            while (!reader.ReadButtonRecord(*header, record)) benchmark::DoNotOptimize(record);
        }
    }
    SetCounters(state, static_cast<double>(input.bytes.size()), 0);
}

// The button sections' writes alone into the in-memory profile store, and the file's bytes
// made from it, three ways:
// - KeyByKey: each key written on its own, placeholders first, then the values: the order the
//   page file's format asks for, as one write of a profile function after another would do it;
// - NewSections: each section added whole, as the writer does for a section the file lacks;
// - UpdateSections: each key given its placeholder, then its value, in the page file made
//   before (its text is copied into the store outside the timing), as the writer does for a
//   section the file has.
enum class StoreWrites { KeyByKey, NewSections, UpdateSections };

struct ButtonSection {
    std::string name;
    std::array<std::string, ButtonKeys.size()> finals;
};

std::vector<ButtonSection> ButtonSections(const Input& input) {
    std::vector<ButtonSection> sections;
    MemoryByteSource source(input.bytes);
    PageDataReader reader(source, input.dat);
    int page = -1;
    TButtonRecord record;
    while (auto header = reader.ReadPageHeader()) {
        const std::string pageSection = page < 0 ? "Static" : "Page" + std::to_string(page);
        ++page;
        for (int button = 0; header->HasButtons; ++button) {
            const bool last = reader.ReadButtonRecord(*header, record);
            ButtonSection& section = sections.emplace_back();
            section.name = pageSection + "Button" + std::to_string(button);
            section.finals.fill("0");
            for (std::size_t slot = 0; slot < record.Texts.size(); ++slot)
                section.finals[ButtonTextKeys[slot]] = record.Texts[slot];
            for (std::size_t slot = 0; slot < ButtonNumberKeys.size(); ++slot) {
                section.finals[ButtonNumberKeys[slot]] = std::to_string(
                    slot < record.Numbers.size() ? record.Numbers[slot] : record.Flags[slot - record.Numbers.size()]);
            }
            if (last) break;
        }
    }
    return sections;
}

// The page file a run makes of the sections, as a new file.
std::string PageFileText(const std::vector<ButtonSection>& sections) {
    std::string text;
    std::array<WrittenText, ButtonKeys.size()> finals;
    std::array<std::string, ButtonKeys.size()> buffers;
    for (const ButtonSection& section : sections) {
        for (std::size_t key = 0; key < ButtonKeys.size(); ++key)
            finals[key] = WrittenText::Of(section.finals[key], buffers[key]);
        ProfileStore::AppendNewSection(section.name, ButtonKeys, finals, text);
    }
    return text;
}

// The file's bytes as the store hands them out at the end of a run: their count.
std::size_t HandOut(ProfileStore& store) {
    std::size_t output = 0;
    store.BeginWriteOut([&output](const char*, std::size_t size) { output += size; });
    store.EndWriteOut();
    return output;
}

void WriteButtons(ProfileStore& store, const std::vector<ButtonSection>& sections, StoreWrites way) {
    std::array<WrittenText, ButtonKeys.size()> finals, placeholders;
    std::array<std::string, ButtonKeys.size()> buffers;
    for (std::size_t key = 0; key < ButtonKeys.size(); ++key)
        placeholders[key] = key < FirstNumberPlaceholder ? WrittenText() : WrittenText::Zero();
    for (const ButtonSection& section : sections) {
        // Each value cut as the writer cuts it.
        for (std::size_t key = 0; key < ButtonKeys.size(); ++key)
            finals[key] = WrittenText::Of(section.finals[key], buffers[key]);
        switch (way) {
            case StoreWrites::KeyByKey:
                for (const auto& values : {placeholders, finals}) {
                    for (std::size_t key = 0; key < ButtonKeys.size(); ++key) {
                        const std::span<const std::string_view> keys(&ButtonKeys[key], 1);
                        const std::span<const WrittenText> value(&values[key], 1);
                        store.WriteSection(section.name, keys, value, value);
                    }
                }
                break;
            case StoreWrites::NewSections:
                store.WriteSection(section.name, ButtonKeys, finals, finals);
                break;
            case StoreWrites::UpdateSections:
                store.WriteSection(section.name, ButtonKeys, placeholders, finals);
                break;
        }
    }
}

void WriteProfileStore(benchmark::State& state, StoreWrites way) {
    const Input& input = InputOf(static_cast<int>(state.range(0)));
    const std::vector<ButtonSection> sections = ButtonSections(input);
    std::string before;
    if (way == StoreWrites::UpdateSections) before = PageFileText(sections);
    std::size_t output = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto store = std::make_unique<ProfileStore>(before);
        state.ResumeTiming();
        WriteButtons(*store, sections, way);
        output = HandOut(*store);
        benchmark::DoNotOptimize(output);
        store.reset();
    }
    SetCounters(state, static_cast<double>(input.bytes.size()), static_cast<double>(output));
}
void StoreKeyByKey(benchmark::State& state) { WriteProfileStore(state, StoreWrites::KeyByKey); }
void StoreNewSections(benchmark::State& state) { WriteProfileStore(state, StoreWrites::NewSections); }
void StoreUpdateSections(benchmark::State& state) { WriteProfileStore(state, StoreWrites::UpdateSections); }

// The same text in a file in UTF-16.
std::string InUtf16(const std::string& text) {
    std::u16string units;
    AppendUtf16(text, units);
    std::string file = "\xFF\xFE";
    for (const char16_t unit : units) file += {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
    return file;
}

// An existing page file read into the store, every button section updated as a second run
// does, and the file put back: stored in the code page, and in UTF-16.
void UpdateStoredFile(benchmark::State& state, bool utf16) {
    const Input& input = InputOf(static_cast<int>(state.range(0)));
    const std::vector<ButtonSection> sections = ButtonSections(input);
    std::string before = PageFileText(sections);
    if (utf16) before = InUtf16(before);
    std::size_t output = 0;
    for (auto _ : state) {
        MemoryByteSource file(before);
        ProfileStore store(file);
        WriteButtons(store, sections, StoreWrites::UpdateSections);
        output = HandOut(store);
        benchmark::DoNotOptimize(output);
    }
    SetCounters(state, static_cast<double>(before.size()), static_cast<double>(output));
}
void UpdateStoredFileInCodePage(benchmark::State& state) { UpdateStoredFile(state, false); }

// The same page file only read into the store, and its sections found.
void LoadStoredFile(benchmark::State& state, bool utf16) {
    const Input& input = InputOf(static_cast<int>(state.range(0)));
    std::string before = PageFileText(ButtonSections(input));
    if (utf16) before = InUtf16(before);
    for (auto _ : state) {
        MemoryByteSource file(before);
        ProfileStore store(file);
        benchmark::DoNotOptimize(store.IsUtf16());
    }
    SetCounters(state, static_cast<double>(before.size()), static_cast<double>(before.size()));
}
void LoadStoredFileInCodePage(benchmark::State& state) { LoadStoredFile(state, false); }
void LoadStoredFileInUtf16(benchmark::State& state) { LoadStoredFile(state, true); }
void UpdateStoredFileInUtf16(benchmark::State& state) { UpdateStoredFile(state, true); }

// A whole run into a new page file: open, read, write, fsync, rename.
void ConvertIntoNewFile(benchmark::State& state) {
    const Input& input = InputOf(static_cast<int>(state.range(0)));
    const auto pages = Folder() / "new.wbx";
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(pages);
        state.ResumeTiming();
        ConvertPagesTo(input.dat, input.ini, pages);
    }
    SetCounters(state, static_cast<double>(input.bytes.size()), static_cast<double>(std::filesystem::file_size(pages)));
}

// A whole run into the page file it made before: every key is found and its value kept.
void UpdateSameSizeFile(benchmark::State& state) {
    const Input& input = InputOf(static_cast<int>(state.range(0)));
    const auto pages = Folder() / "update.wbx";
    ConvertPagesTo(input.dat, input.ini, pages);
    for (auto _ : state) ConvertPagesTo(input.dat, input.ini, pages);
    SetCounters(state, static_cast<double>(input.bytes.size()), static_cast<double>(std::filesystem::file_size(pages)));
}

// The baseline: copying the output's bytes into a new file. (A durable copy is timed as a
// whole command, dd with conv=fsync, by the runner: in-process, an fsync here waits for the
// journal to commit the previous iteration's unlink, about 50 ms whatever the size.)
void CopyOutput(benchmark::State& state) {
    const Input& input = InputOf(static_cast<int>(state.range(0)));
    const auto pages = Folder() / "copied-from.wbx";
    const auto copy = Folder() / "copy.wbx";
    ConvertPagesTo(input.dat, input.ini, pages);
    std::vector<char> buffer(1 << 16);
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(copy);
        state.ResumeTiming();
        const int from = ::open(pages.c_str(), O_RDONLY);
        const int to = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        for (ssize_t got; (got = ::read(from, buffer.data(), buffer.size())) > 0;) {
            if (::write(to, buffer.data(), static_cast<std::size_t>(got)) != got) state.SkipWithError("write failed");
        }
        ::close(to);
        ::close(from);
    }
    const double bytes = static_cast<double>(std::filesystem::file_size(pages));
    SetCounters(state, bytes, bytes);
}

// A crafted file: sections whose names differ only in bytes one bit 5 apart that are no letters
// ("@" and "`"), loaded into the store. Its time must grow with the count as any file's does,
// not with its square (an index that folded bit 5 of every byte put them all in one chain).
void LoadCraftedNames(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    std::string file;
    for (int i = 0; i < count; ++i) {
        std::string name(16, '@');
        for (int bit = 0; bit < 16; ++bit)
            if (i & (1 << bit)) name[static_cast<std::size_t>(bit)] = '`';
        file += "[" + name + "]\r\nk=1\r\n";
    }
    for (auto _ : state) {
        ProfileStore store(file);
        benchmark::DoNotOptimize(store.Changed());
    }
    state.counters["sections"] = count;
    SetCounters(state, static_cast<double>(file.size()), 0);
}

void Sizes(benchmark::internal::Benchmark* benchmark) {
    benchmark->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(ReadPageData)->Apply(Sizes);
BENCHMARK(StoreKeyByKey)->Apply(Sizes);
BENCHMARK(StoreNewSections)->Apply(Sizes);
BENCHMARK(StoreUpdateSections)->Apply(Sizes);
BENCHMARK(UpdateStoredFileInCodePage)->Apply(Sizes);
BENCHMARK(UpdateStoredFileInUtf16)->Apply(Sizes);
BENCHMARK(LoadStoredFileInCodePage)->Apply(Sizes);
BENCHMARK(LoadStoredFileInUtf16)->Apply(Sizes);
BENCHMARK(ConvertIntoNewFile)->Apply(Sizes);
BENCHMARK(UpdateSameSizeFile)->Apply(Sizes);
BENCHMARK(CopyOutput)->Apply(Sizes);
BENCHMARK(LoadCraftedNames)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(Folder(), ignored);
    return 0;
}
