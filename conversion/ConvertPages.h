// A conversion run: version 2β's page data file and settings file into version 1.26's page file.
#pragma once

#include <filesystem>

namespace quimbalet {

struct ConversionSummary {
    int Pages = 0;    // page sections written, "Static" included
    int Buttons = 0;  // button sections written
};

// "pages.wbx" in the folder of the running executable: an existing file of that name in any
// ASCII case, as Windows would find it, or else that exact name. Throws ExecutableFolderError
// when the folder cannot be found.
std::filesystem::path DefaultPagesPath();

// Converts into DefaultPagesPath().
void ConvertPages(const std::filesystem::path& DatPath, const std::filesystem::path& IniPath);

// Converts into the page file at `pagesPath`, created or updated in place. Throws
// ConversionError with the text of the step that failed; every section written before the
// failure is then on disk, and a page data file that cannot be opened, or a settings file that
// is there but cannot be read, leaves the page file untouched (a missing settings file reads
// as all zeros). Refused before anything is read or written: a page data file that is the
// settings file itself (SettingsAsPageDataError), and a page file that is one of the two inputs
// (InputAsOutputError).
ConversionSummary ConvertPagesTo(const std::filesystem::path& datPath, const std::filesystem::path& iniPath,
                                 const std::filesystem::path& pagesPath);

}  // namespace quimbalet
