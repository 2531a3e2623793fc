// A conversion run; see ConvertPages.h.
#include "ConvertPages.h"

#include <exception>
#include <new>
#include <string>

#include "ConversionErrors.h"
#include "FolderLookup.h"
#include "PageDataReadAhead.h"
#include "PageDataReader.h"
#include "PageFileKeys.h"
#include "PageFileWriter.h"
#include "SettingsReader.h"
#include "platform/FileSystem.h"

namespace quimbalet {

namespace {

constexpr std::string_view PagesFileName = "pages.wbx";
// Version 1.26 shows the first page, the button bar, five buttons wide.
constexpr std::int32_t StaticHorzCount = 5;

void ConvertAllPages(PageDataReader& reader, PageFileWriter& writer, const TLayoutValues& pageValues,
                     const TLayoutValues& barValues, ConversionSummary& summary) {
    // The page data is read ahead while the sections are written; what the reader throws
    // comes here after every page and button read before it. Whenever the reading thread is
    // ahead, it takes on the texts' preparation.
    PageDataReadAhead pageData(reader, PageFileWriter::PrepareTexts);
    writer.WriteFileInfo();
    std::string section;
    int buttonNo = 0;
    for (;;) {
        const PageDataItem& item = pageData.Next();
        if (item.kind == PageDataItem::Kind::End) break;
        if (item.kind == PageDataItem::Kind::Button) {
            writer.WriteButtonSection(section, buttonNo++, item.record, item.written);
            ++summary.Buttons;
            continue;
        }
        // The first page is the button bar, "Static"; the others are Page0, Page1, …
        const bool isFirst = summary.Pages == 0;
        section =
            isFirst ? std::string(StaticSection) : std::string(PageSectionPrefix) + std::to_string(summary.Pages - 1);
        writer.WritePageSection(section, item.header.Name, isFirst ? barValues : pageValues);
        ++summary.Pages;
        buttonNo = 0;
    }
}

}  // namespace

std::filesystem::path DefaultPagesPath() { return InFolder(ExecutableFolder(), PagesFileName, EntryKind::Any); }

void ConvertPages(const std::filesystem::path& DatPath, const std::filesystem::path& IniPath) {
    ConvertPagesTo(DatPath, IniPath, DefaultPagesPath());
}

ConversionSummary ConvertPagesTo(const std::filesystem::path& datPath, const std::filesystem::path& iniPath,
                                 const std::filesystem::path& pagesPath) {
    ConversionSummary summary;
    try {
        // One file as both inputs is the settings file chosen as the page data: its text would be
        // read as page data (on Windows it could not even be read as settings while the page
        // data is held unshared). The user is told to choose zuv.dat.
        if (IsSameFile(datPath, iniPath)) throw SettingsAsPageDataError(datPath);
        if (IsSameFile(pagesPath, datPath) || IsSameFile(pagesPath, iniPath)) throw InputAsOutputError(pagesPath);
        UnsharedInputFile datFile(datPath);
        TLayoutValues pageValues, barValues;
        {
            const ProfileStore settings = LoadSettings(iniPath);
            pageValues = ReadLayoutValues(settings, "Page");
            barValues = ReadLayoutValues(settings, "Btnbar");
        }
        barValues.HorzBtnCount = StaticHorzCount;

        PageDataReader reader(datFile, datPath);
        PageFileWriter writer(pagesPath);
        std::exception_ptr failure;
        try {
            ConvertAllPages(reader, writer, pageValues, barValues, summary);
        } catch (const FileReadError&) {
            throw;  // a read error is no damage: nothing of the run is put in place
        } catch (...) {
            // What was converted before the failure stays (a damaged page data file, memory
            // running out), and the failure is reported after it.
            failure = std::current_exception();
        }
        // A program that takes no lock may have written into the page data during the run: the
        // result could mix two versions of it (a damage may be that change). Should the release
        // fail, the write failure is the one to report: the user must not believe the sections
        // were kept.
        if (!datFile.Unchanged()) throw SourceChangedError(datPath);
        writer.Release();
        if (failure) std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        throw OutOfMemoryError();
    }
    return summary;
}

}  // namespace quimbalet
