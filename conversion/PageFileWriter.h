// Writer of the page file (pages.wbx): the "FileInfo" section, page sections and button sections.
//
// Each section is written once in a run. A page file that does not exist yet is written as the
// run goes: every section is formatted in a small reused buffer and goes straight to the new
// file, so nothing the size of the output is held. An existing page file is updated: the profile
// store reads it whole, once, keys the run does not write keep their values, and the run's
// writes go to the store. The sections the run is past (by the order of the run's sections,
// PageFileKeys.h) go out to the new file as the run goes, so that an update holds little more
// than the existing file. Sections the file lacks go to its end; once the run is past the last
// section of the file it could write, the store is written out and the sections still to come
// are streamed like those of a new file (in UTF-16 when the file is). The run writes its
// sections in that order.
// Either way the result goes to a temporary file that Release() puts in the page file's place
// in one step, so the file on disk is always either the previous one or a complete result.
// From the first write on, the existing file is held locked; what Release() replaces is kept as
// "<name>.bak", and a result equal to the existing file replaces nothing (see ReplacementFile).
//
// What a failure leaves, by the step it comes in (the commit's own steps are those of
// docs/commit-protocol.md):
//
// | Step                                              | Failure             | What it leaves          |
// |---------------------------------------------------|---------------------|-------------------------|
// | opening the page file, reading the existing one   | any                 | nothing changed         |
// | a write into the store                            | memory running out  | the sections written so |
// |                                                   |                     | far, once Release()     |
// | handing bytes to the new file (a section streamed,| any                 | nothing changed         |
// | the store's sections handed out)                  |                     |                         |
//
// "Nothing changed" ends the binding: every later write fails, and Release() puts nothing in
// place. A read of the existing file that fails is PageFileReadError; any other failure of the
// page file is FileWriteError.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "ButtonRecord.h"
#include "LayoutValues.h"
#include "ProfileStore.h"
#include "WrittenText.h"
#include "platform/ReplacementFile.h"

namespace quimbalet {

class PageFileWriter {
public:
    // Binds the writer to the file; nothing is read or written yet.
    explicit PageFileWriter(std::filesystem::path pagesPath);

    // "Version" = 123 in "FileInfo".
    void WriteFileInfo();
    // The eight keys of PageKeys: PageName as a text, the others from `values`.
    void WritePageSection(std::string_view section, std::string_view name, const TLayoutValues& values);
    // Section <pageSection>Button<buttonNo>: all 21 keys of ButtonKeys as placeholders, in
    // table order, then the record's texts and numbers over them. `written`: the record's texts
    // as PrepareTexts() gave them, if it was called on it.
    void WriteButtonSection(std::string_view pageSection, int buttonNo, const TButtonRecord& record,
                            const std::optional<WrittenTexts>& written = std::nullopt);
    // Brings the record's texts into the form a write gives them, within the record, which
    // WriteButtonSection then does not work out again: done ahead, on the thread that reads
    // the page data, whenever that thread is ahead of the run.
    static WrittenTexts PrepareTexts(TButtonRecord& record);

    // Puts everything written so far on disk and ends the binding. Throws FileWriteError
    // when the file cannot be written; the file on disk then stays as it was. After a failure
    // that changes nothing (the table above), puts nothing in place. A writer that ends
    // without Release() puts nothing in place either.
    void Release();

private:
    // The steps of the table above, each run by Run() with what its failure leaves.
    enum class OnFailure { KeepWritten, ChangeNothing };
    template <typename Step>
    void Run(OnFailure onFailure, Step&& step);
    // Opens the page file at the first write (which proves it can be written), locks it and,
    // when it exists, reads it into the store; later calls do nothing.
    void OpenPageFile();
    // For each i in turn, writes firsts[i] and then lasts[i] to keys[i] in the section: streamed
    // when the run's sections still to come are all new, into the store otherwise.
    void WriteSection(std::string_view section, std::span<const std::string_view> keys,
                      std::span<const WrittenText> firsts, std::span<const WrittenText> lasts);
    // Ends the binding without putting anything in place; every later write fails.
    void Abandon() noexcept;
    // Writes out the existing file as the store holds it; what the run writes next is streamed.
    void StreamTheRest();

    // Where a section comes in the run's order (FileInfo, Static, StaticButton0 …, Page0,
    // Page0Button0 …, Page1 …): the page (FileInfo 0, Static 1, Page<n> n + 2) and the button
    // (-1 for the page's own section). Names the run never writes come nowhere.
    using RunPlace = std::pair<std::int64_t, std::int64_t>;
    static constexpr RunPlace NoRunPlace{-1, -1};
    static RunPlace RunPlaceOf(std::string_view name);
    // The last place of a section the existing file holds, found when first asked.
    RunPlace LastWritable();

    std::filesystem::path path_;
    std::unique_ptr<ReplacementFile> replacement_;
    std::optional<ProfileStore> store_;  // an existing page file; none while streaming
    bool utf16_ = false;                 // the existing page file is in UTF-16
    std::optional<RunPlace> lastWritable_;
    bool failed_ = false;
    std::string buttonSection_;               // kept to spare an allocation per button
    std::array<std::string, 8> textBuffers_;  // for texts the code page round trip changes
    std::string sectionText_;                 // the streamed section, kept to spare an allocation per section
    std::u16string streamedUnits_;            // the same in UTF-16
};

}  // namespace quimbalet
