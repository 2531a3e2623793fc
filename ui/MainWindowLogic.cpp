// The main window's behaviour; see MainWindowLogic.h.
#include "MainWindowLogic.h"

#include <exception>
#include <system_error>

#include "SettingsReader.h"
#include "TemporaryFolder.h"
#include "WindowTexts.h"
#include "platform/FileSystem.h"

namespace quimbalet::ui {

std::string ApplicationTitle(const std::filesystem::path& executable) {
    auto name = executable.filename().u8string();
    std::string title(name.begin(), name.end());
    // Without a dot, find gives npos and the whole name stays; "a.b.exe" gives "a".
    return title.substr(0, title.find('.'));
}

// "disk full" and "code 3" gain a stop, while "Failed!" and "(x)" keep their ending, since "!" and
// ")" sort before ".". Empty text stays empty.
std::string WithFullStop(std::string text) {
    // In UTF-8 every byte of a character beyond ASCII sorts after ".", so the last byte decides.
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
    return text;
}

MainWindowLogic::MainWindowLogic(MainWindowView& view, ConvertFunction convert, std::string applicationTitle)
    : view_(view), convert_(std::move(convert)), applicationTitle_(std::move(applicationTitle)) {}

void MainWindowLogic::Start() { view_.EnableConvert(false); }

void MainWindowLogic::Shown(const ProgramFolders& folders) {
    if (LiesInTemporaryFolder(folders.program, folders.temporary)) {
        view_.ShowBox(TemporaryFolderNotice, NoticeCaption, BoxIcon::Information);
    }
}

void MainWindowLogic::Browse() {
    if (auto file = view_.AskForPageDataFile(datPath_)) Choose(*file);
}

void MainWindowLogic::DropFile(const std::filesystem::path& file) {
    std::error_code error;
    // Anything but a file is ignored, and the earlier choice stays in force.
    if (TypeAt(file) == EntryType::File) Choose(std::filesystem::absolute(file, error));
}

// Both paths are replaced even when no settings are found; the button is then disabled, so Convert
// can't be started from it with that pair.
void MainWindowLogic::Choose(const std::filesystem::path& file) {
    datPath_ = file;
    const auto settings = FindSettingsBeside(file);
    iniPath_ = settings.path;
    view_.EnableConvert(settings.found);
}

void MainWindowLogic::Convert() {
    view_.EnableWindow(false);
    std::string failure;
    bool failed = false;
    try {
        convert_(datPath_, iniPath_);
    } catch (const std::exception& error) {
        failed = true;
        // Copied because the exception is gone by the time the box is shown.
        failure = error.what();
    }
    // Comes before the boxes, so that input left from the run is dropped and can't answer them.
    view_.EnableWindow(true);
    // Shown after a failed run too; the error box then follows it.
    view_.ShowBox(CompletionText, CompletionCaption, BoxIcon::None);
    if (failed) view_.ShowBox(WithFullStop(failure), applicationTitle_, BoxIcon::Error);
}

}  // namespace quimbalet::ui
