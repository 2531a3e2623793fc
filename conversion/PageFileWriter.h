// Writer of the page file (pages.wbx): the "FileInfo" section, page sections and button sections.
//
// The page file is updated in place: an existing file is read first, and keys the run does
// not write keep their values. Writes go to an in-memory copy; Release() puts the whole
// result on disk at once by replacing the file atomically, so the file on disk is always
// either the previous one or a complete result. From the first write on, the existing file is
// held locked and read through that lock; what Release() replaces is kept as "<name>.bak", and
// a result equal to the existing file replaces nothing (see ReplacementFile).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ButtonRecord.h"
#include "LayoutValues.h"
#include "ProfileStore.h"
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
    // table order, then the record's texts and numbers over them.
    void WriteButtonSection(std::string_view pageSection, int buttonNo, const TButtonRecord& record);

    // Puts everything written so far on disk and ends the binding. Throws FileWriteError
    // when the file cannot be written; the file on disk then stays as it was.
    void Release();

private:
    // Opens the page file at the first write (which proves it can be written), locks it and
    // reads what it holds; later calls give the same contents.
    ProfileStore& OpenPageFile();

    std::filesystem::path path_;
    std::unique_ptr<ReplacementFile> replacement_;
    std::optional<ProfileStore> store_;
    std::string buttonSection_;  // kept to spare an allocation per button
};

}  // namespace quimbalet
