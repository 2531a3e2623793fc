// What the window logic needs of a toolkit's window: the Qt and Win32 front ends implement it,
// and tests use a fake.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace quimbalet::ui {

enum class BoxIcon { None, Information, Error };

class MainWindowView {
public:
    virtual ~MainWindowView() = default;

    // Enables or disables the Convert button (Button1).
    virtual void EnableConvert(bool enabled) = 0;

    // Enables or disables the whole window. While it is disabled the window takes no input, and
    // input that arrived meanwhile (clicks, keys) must be dropped, never delivered once it is
    // enabled again.
    virtual void EnableWindow(bool enabled) = 0;

    // Shows the open-file dialog, opened on `lastChoice` when there is one. Returns the full
    // path of the existing file the user chose, or nothing when the user cancelled.
    virtual std::optional<std::filesystem::path> AskForPageDataFile(const std::filesystem::path& lastChoice) = 0;

    // A modal message box owned by the window, with an OK button; returns when it is closed.
    // Texts are UTF-8.
    virtual void ShowBox(std::string_view text, std::string_view caption, BoxIcon icon) = 0;
};

}  // namespace quimbalet::ui
