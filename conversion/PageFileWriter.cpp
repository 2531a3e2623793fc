// Writer of the page file; see PageFileWriter.h.
#include "PageFileWriter.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <string>

#include "ConversionErrors.h"
#include "PageFileKeys.h"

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

// The previous file as a source of bytes, read through the replacement that holds it locked:
// the store reads it in pieces, and again as the run writes its sections and as the result is
// written out. Should it lose bytes it gave before (cut short by a program that takes no lock),
// or grow to where lines cannot be measured in 32 bits, it cannot be written.
class PreviousPageFile final : public ByteSource {
public:
    PreviousPageFile(ReplacementFile& file, const std::filesystem::path& path) : file_(file), path_(path) {}

    std::int64_t Size() const override { return file_.PreviousSize(); }
    std::size_t ReadAt(std::int64_t offset, char* buffer, std::size_t count) override {
        const std::size_t got = file_.ReadPrevious(offset, buffer, count);
        const std::int64_t end = offset + static_cast<std::int64_t>(got);
        if ((got == 0 && offset < seen_) || end >= std::int64_t{UINT32_MAX}) throw FileWriteError(path_);
        seen_ = std::max(seen_, end);
        return got;
    }

private:
    ReplacementFile& file_;
    const std::filesystem::path& path_;
    std::int64_t seen_ = 0;  // the end of the bytes read so far
};

}  // namespace

void PageFileWriter::OpenPageFile() {
    if (failed_) throw FileWriteError(path_);
    if (replacement_) return;
    try {
        replacement_ = std::make_unique<ReplacementFile>(path_);
        if (!replacement_->HasPrevious()) return;
        previous_ = std::make_unique<PreviousPageFile>(*replacement_, path_);
        store_.emplace(*previous_);
        // The sections the run is past go out as it goes (a failure comes out of the store's
        // write, which ends the binding).
        store_->BeginWriteOut([this](const char* data, std::size_t size) { replacement_->Write(data, size); });
    } catch (const std::length_error&) {
        // Too large for the store's places, kept in 32 bits: a file we cannot read whole
        // counts as one we cannot write.
        Abandon();
        throw FileWriteError(path_);
    } catch (...) {
        // An existing file we could not read whole has nothing in the store: writing the result
        // out would replace it with the run's sections alone.
        Abandon();
        throw;
    }
}

template <typename Write>
void PageFileWriter::EndingOnFailure(Write&& write) {
    try {
        write();
    } catch (const FileWriteError&) {
        Abandon();
        throw;
    }
}

void PageFileWriter::Abandon() noexcept {
    store_.reset();  // which may read through previous_, which reads through replacement_
    previous_.reset();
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

void PageFileWriter::StreamTheRest() {
    try {
        store_->EndWriteOut();
    } catch (...) {
        // Part of the existing file written out is no result to keep.
        Abandon();
        throw;
    }
    store_.reset();
}

void PageFileWriter::WriteOutPast(std::string_view section) {
    // Asked only of sections between the last handed out and this one: seldom any.
    std::optional<RunPlace> place;
    try {
        // The run writes its sections in order, each once.
        store_->WriteOutDone([&](std::string_view name) {
            if (!place) place = RunPlaceOf(section);
            return RunPlaceOf(name) <= *place;
        });
    } catch (...) {
        // Whatever failed, the result holds part of what the store handed out: no result to
        // keep, even where the sections converted would be kept otherwise (memory running out).
        Abandon();
        throw;
    }
}

void PageFileWriter::Stream(std::string_view bytes) {
    try {
        replacement_->Write(bytes.data(), bytes.size());
    } catch (...) {
        // The temporary file goes with the replacement; the page file stays as it was.
        Abandon();
        throw;
    }
}

bool PageFileWriter::WriteNewSection(std::string_view section, std::span<const std::string_view> keys,
                                     std::span<const WrittenText> values) {
    OpenPageFile();
    if (store_) {
        if (!store_->WriteNewSection(section, keys, values)) return false;
        WriteOutPast(section);
        // Past the last section of the existing file that the run could write, every section
        // still to come is new as well: the file is written out, and the rest streamed.
        if (!store_->IsUtf16() && RunPlaceOf(section) > LastWritable()) StreamTheRest();
        return true;
    }
    // The run's sections still to come are all new (always, in a new file), each written once.
    sectionText_.clear();
    ProfileStore::AppendNewSection(section, keys, values, sectionText_);
    Stream(sectionText_);
    return true;
}

void PageFileWriter::WriteKeys(std::string_view section, std::span<const std::string_view> keys,
                               std::span<const WrittenText> values) {
    if (WriteNewSection(section, keys, values)) return;
    for (std::size_t i = 0; i < keys.size(); ++i) store_->WriteString(section, keys[i], values[i].View());
    WriteOutPast(section);
}

void PageFileWriter::WriteFileInfo() {
    std::array<char, 12> digits;
    const std::array<std::string_view, 1> keys = {VersionKey};
    const std::array<WrittenText, 1> values = {WrittenText::Decimal(PageFileVersion, digits)};
    EndingOnFailure([&] { WriteKeys(FileInfoSection, keys, values); });
}

void PageFileWriter::WritePageSection(std::string_view section, std::string_view name, const TLayoutValues& values) {
    std::array<std::array<char, 12>, PageKeys.size()> numbers;
    std::array<WrittenText, PageKeys.size()> texts;
    std::string nameBuffer;
    for (std::size_t slot = 0; slot < PageKeys.size(); ++slot) {
        texts[slot] = slot == PageNameKey ? WrittenText::Of(name, nameBuffer)
                                          : WrittenText::Decimal(values.*LayoutSlots[slot], numbers[slot]);
    }
    EndingOnFailure([&] { WriteKeys(section, PageKeys, texts); });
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

    EndingOnFailure([&] {
        // In a new section the placeholders would only be replaced where they stand: the final
        // values in table order give the same bytes, and the section is added in one piece.
        if (WriteNewSection(section, ButtonKeys, finals)) return;
        ProfileStore& store = *store_;

        // Every key gets its placeholder, then its value: keys the section lacks are added in
        // table order, and a line keeps its bytes only when it already held both. A section
        // laid out as the table is (the usual page file) is written line by line in place,
        // where the lines that already read so keep their bytes.
        if (!store.WriteSectionInTurn(section, ButtonKeys, ButtonPlaceholders, finals)) {
            for (std::size_t key = 0; key < ButtonKeys.size(); ++key) {
                store.WriteInTurn(section, ButtonKeys[key], ButtonPlaceholders[key].View(), finals[key].View());
            }
        }
        WriteOutPast(section);
    });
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
    if (store_) StreamTheRest();
    previous_.reset();
    const auto replacement = std::move(replacement_);
    replacement->Commit();
}

}  // namespace quimbalet
