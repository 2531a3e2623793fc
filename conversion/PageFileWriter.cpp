// Writer of the page file; see PageFileWriter.h.
#include "PageFileWriter.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <string>

#include "ConversionErrors.h"
#include "PageFileKeys.h"
#include "ProfileText.h"

namespace quimbalet {

namespace {

constexpr std::string_view VersionKey = "Version";
constexpr std::int32_t PageFileVersion = 123;

// What each key of a button section holds before its value: texts nothing, numbers 0.
constexpr auto ButtonPlaceholders = [] {
    std::array<WrittenText, ButtonKeys.size()> placeholders;
    for (std::size_t key = 0; key < placeholders.size(); ++key)
        placeholders[key] = key < FirstNumberPlaceholder ? WrittenText() : WrittenText::Zero();
    return placeholders;
}();

// Whether `text` is a number as the run writes one (std::to_string of a non-negative int), and
// which.
std::optional<std::int64_t> RunNumber(std::string_view text) {
    if (text.empty() || text.size() > 10 || (text.size() > 1 && text.front() == '0')) return std::nullopt;
    std::int64_t number = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + (c - '0');
    }
    if (number > INT32_MAX) return std::nullopt;
    return number;
}

// Whether `name` starts with `prefix` in any ASCII case, as section names match; if so, the rest.
std::optional<std::string_view> AfterPrefix(std::string_view name, std::string_view prefix) {
    if (name.size() < prefix.size() || !SameName(name.substr(0, prefix.size()), prefix)) return std::nullopt;
    return name.substr(prefix.size());
}

}  // namespace

PageFileWriter::RunPlace PageFileWriter::RunPlaceOf(std::string_view name) {
    if (SameName(name, FileInfoSection)) return {0, -1};
    // Static and its buttons, then Page0, its buttons, Page1 …
    std::int64_t page = 0;
    std::optional<std::string_view> rest = AfterPrefix(name, StaticSection);
    if (rest) {
        page = 1;
    } else if ((rest = AfterPrefix(name, PageSectionPrefix))) {
        const std::size_t digits = std::min(rest->find_first_not_of("0123456789"), rest->size());
        const auto number = RunNumber(rest->substr(0, digits));
        if (!number) return NoRunPlace;
        page = *number + 2;
        rest->remove_prefix(digits);
    } else {
        return NoRunPlace;
    }
    if (rest->empty()) return {page, -1};
    const auto button = AfterPrefix(*rest, ButtonSectionInfix);
    const auto number = button ? RunNumber(*button) : std::nullopt;
    if (!number) return NoRunPlace;
    return {page, *number};
}

PageFileWriter::PageFileWriter(std::filesystem::path pagesPath) : path_(std::move(pagesPath)) {}

namespace {

// The previous file as a source of bytes, read through the replacement that holds it locked, once.
class PreviousPageFile final : public ByteSource {
public:
    PreviousPageFile(ReplacementFile& file, const std::filesystem::path& path) : file_(file), path_(path) {}

    std::int64_t Size() const override { return file_.PreviousSize(); }
    std::size_t ReadAt(std::int64_t offset, char* buffer, std::size_t count) override {
        try {
            return file_.ReadPrevious(offset, buffer, count);
        } catch (const FileWriteError&) {
            throw PageFileReadError(path_);
        }
    }

private:
    ReplacementFile& file_;
    const std::filesystem::path& path_;
};

// The bytes of a section streamed into a file in UTF-16: its text converted once.
std::string_view InUtf16(std::string_view text, std::u16string& units) {
    const std::u16string_view converted = profile::InUnits(text, units);
    return std::string_view(reinterpret_cast<const char*>(converted.data()), converted.size() * sizeof(char16_t));
}

}  // namespace

template <typename Step>
void PageFileWriter::Run(OnFailure onFailure, Step&& step) {
    if (failed_) throw FileWriteError(path_);
    try {
        step();
    } catch (const std::length_error&) {
        // A previous file too large for the store's places, kept in 32 bits, is one we cannot
        // update.
        Abandon();
        throw FileWriteError(path_);
    } catch (...) {
        if (onFailure == OnFailure::ChangeNothing) Abandon();
        throw;
    }
}

void PageFileWriter::OpenPageFile() {
    if (replacement_) return;
    Run(OnFailure::ChangeNothing, [&] {
        replacement_ = std::make_unique<ReplacementFile>(path_);
        if (!replacement_->HasPrevious()) return;
        PreviousPageFile previous(*replacement_, path_);
        store_.emplace(previous);
        utf16_ = store_->IsUtf16();
        // The sections the run is past go out as it goes.
        store_->BeginWriteOut([this](const char* data, std::size_t size) { replacement_->Write(data, size); });
    });
}

void PageFileWriter::Abandon() noexcept {
    store_.reset();
    replacement_.reset();
    failed_ = true;
}

PageFileWriter::RunPlace PageFileWriter::LastWritable() {
    if (!lastWritable_) {
        lastWritable_ = NoRunPlace;
        store_->ForEachSectionName(
            [&](std::string_view name) { lastWritable_ = std::max(*lastWritable_, RunPlaceOf(name)); });
    }
    return *lastWritable_;
}

void PageFileWriter::WriteSection(std::string_view section, std::span<const std::string_view> keys,
                                  std::span<const WrittenText> firsts, std::span<const WrittenText> lasts) {
    OpenPageFile();
    if (!store_) {
        // The run's sections still to come are all new (always, in a new file), each written
        // once: made as the writes would make them, and streamed.
        Run(OnFailure::ChangeNothing, [&] {
            sectionText_.clear();
            ProfileStore::AppendNewSection(section, keys, lasts, sectionText_);
            const std::string_view bytes = utf16_ ? InUtf16(sectionText_, streamedUnits_) : sectionText_;
            replacement_->Write(bytes.data(), bytes.size());
        });
        return;
    }
    Run(OnFailure::KeepWritten, [&] { store_->WriteSection(section, keys, firsts, lasts); });
    Run(OnFailure::ChangeNothing, [&] {
        // The sections of the file the run is past go out (asked only of those between the last
        // handed out and this one: seldom any). Past the last section of the file that the run
        // could write, every section still to come is new: the file is written out, and the
        // rest streamed.
        std::optional<RunPlace> place;
        store_->WriteOutDone([&](std::string_view name) {
            if (!place) place = RunPlaceOf(section);
            return RunPlaceOf(name) <= *place;
        });
        if (RunPlaceOf(section) > LastWritable()) StreamTheRest();
    });
}

void PageFileWriter::StreamTheRest() {
    store_->EndWriteOut();
    store_.reset();
}

void PageFileWriter::WriteFileInfo() {
    std::array<char, 12> digits;
    const std::array<std::string_view, 1> keys = {VersionKey};
    const std::array<WrittenText, 1> values = {WrittenText::Decimal(PageFileVersion, digits)};
    WriteSection(FileInfoSection, keys, values, values);
}

void PageFileWriter::WritePageSection(std::string_view section, std::string_view name, const TLayoutValues& values) {
    std::array<std::array<char, 12>, PageKeys.size()> numbers;
    std::array<WrittenText, PageKeys.size()> texts;
    std::string nameBuffer;
    for (std::size_t slot = 0; slot < PageKeys.size(); ++slot) {
        texts[slot] = slot == PageNameKey ? WrittenText::Of(name, nameBuffer)
                                          : WrittenText::Decimal(values.*LayoutSlots[slot], numbers[slot]);
    }
    WriteSection(section, PageKeys, texts, texts);
}

void PageFileWriter::WriteButtonSection(std::string_view pageSection, int buttonNo, const TButtonRecord& record,
                                        const std::optional<WrittenTexts>& written) {
    std::string& section = buttonSection_;
    section.assign(pageSection).append(ButtonSectionInfix).append(std::to_string(buttonNo));

    std::array<WrittenText, ButtonKeys.size()> finals;
    finals.fill(WrittenText::Zero());  // ImageID keeps its placeholder
    for (std::size_t slot = 0; slot < record.Texts.size(); ++slot) {
        finals[ButtonTextKeys[slot]] =
            written ? (*written)[slot] : WrittenText::Of(record.Texts[slot], textBuffers_[slot]);
    }
    std::array<std::array<char, 12>, ButtonNumberKeys.size()> numbers;
    for (std::size_t slot = 0; slot < numbers.size(); ++slot) {
        const std::int32_t number =
            slot < record.Numbers.size() ? record.Numbers[slot] : record.Flags[slot - record.Numbers.size()];
        finals[ButtonNumberKeys[slot]] = WrittenText::Decimal(number, numbers[slot]);
    }
    // Every key gets its placeholder, then its value: in a new section that gives the final
    // values in table order, and in the file's section a line keeps its bytes only when it
    // already held both.
    WriteSection(section, ButtonKeys, ButtonPlaceholders, finals);
}

WrittenTexts PageFileWriter::PrepareTexts(TButtonRecord& record) {
    WrittenTexts written;
    std::string buffer;
    for (std::size_t slot = 0; slot < record.Texts.size(); ++slot) {
        std::string& text = record.Texts[slot];
        written[slot] = WrittenText::Of(text, buffer).CopiedTo(text);
    }
    return written;
}

void PageFileWriter::Release() {
    if (!replacement_) return;
    // A page file the run left as it was read stays as it is, without a backup: the replacement
    // goes uncommitted, which removes its temporary file.
    if (store_ && !store_->Changed()) return Abandon();
    if (store_) Run(OnFailure::ChangeNothing, [&] { StreamTheRest(); });
    const auto replacement = std::move(replacement_);
    replacement->Commit();
}

}  // namespace quimbalet
