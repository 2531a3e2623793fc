// The main window's behaviour, free of any toolkit: Browse, Convert, and the boxes that report
// a run. A front end forwards its events here and implements MainWindowView.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "MainWindowView.h"

namespace quimbalet::ui {

// Runs one conversion; throws on failure, what() being the text to show.
using ConvertFunction = std::function<void(const std::filesystem::path& datPath, const std::filesystem::path& iniPath)>;

// Where the program runs, as the front end finds it: full paths, either empty when not known.
struct ProgramFolders {
    std::filesystem::path program;    // the folder of the executable, where the page file goes
    std::filesystem::path temporary;  // the user's temporary folder
};

// The caption of the error box: the executable's file name up to, not including, its first ".".
std::string ApplicationTitle(const std::filesystem::path& executable);

// A failure's text as the error box shows it: a full stop is added when the last character
// sorts after ".".
std::string WithFullStop(std::string text);

class MainWindowLogic {
public:
    MainWindowLogic(MainWindowView& view, ConvertFunction convert, std::string applicationTitle);

    // The state at start: only Browse can be used.
    void Start();
    // The window is on screen: a program started from inside the user's temporary folder (a zip
    // opened in Explorer, not extracted) says in a box that the page file would be lost there and
    // what to do instead. The user may go on all the same.
    void Shown(const ProgramFolders& folders);
    // Button2Click: asks for the page data file; a cancelled dialog changes nothing.
    void Browse();
    // A file dropped on the window: as if it had been chosen in the dialog.
    void DropFile(const std::filesystem::path& file);
    // Button1Click: runs the conversion with the window disabled, then reports it.
    void Convert();

    const std::filesystem::path& DatPath() const { return datPath_; }
    const std::filesystem::path& IniPath() const { return iniPath_; }

private:
    void Choose(const std::filesystem::path& file);

    MainWindowView& view_;
    ConvertFunction convert_;
    std::string applicationTitle_;
    std::filesystem::path datPath_;
    std::filesystem::path iniPath_;
};

}  // namespace quimbalet::ui
