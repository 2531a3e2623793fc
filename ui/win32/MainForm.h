// The main window in plain Win32: TForm1, the Win32 view of the window logic, built from the
// shared texts and measures, and laid out for the DPI of the monitor it stands on. The Qt
// front end's TForm1 (ui/qt/MainForm.h) is its twin.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ConvertPages.h"
#include "MainWindowLogic.h"
#include "MainWindowView.h"

namespace quimbalet::ui::win32 {

// The window class, named after the form it shows.
inline constexpr wchar_t WindowClassName[] = L"TForm1";

// Control identifiers: Button1 (Convert), Button2 (Browse), then the labels. They stay clear of
// IDOK and IDCANCEL, which the dialog manager sends for Enter and Esc.
inline constexpr int Button1Id = 101;
inline constexpr int Button2Id = 102;
inline constexpr int FirstLabelId = 201;

class TForm1 final : public MainWindowView {
public:
    // Creates the window, hidden, with its controls, in the state of a fresh start. `convert`
    // runs one conversion (by default into pages.wbx beside the executable);
    // `applicationTitle` is the error box's caption.
    explicit TForm1(HINSTANCE instance, ConvertFunction convert = &quimbalet::ConvertPages,
                    std::string applicationTitle = DefaultApplicationTitle());
    ~TForm1() override;
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    const MainWindowLogic& Logic() const { return logic_; }
    // Shows the window, then what the start has to say (a program run from inside the
    // temporary folder).
    void Show(int showCommand);
    // The message loop; returns when the window has been closed.
    int Run();

    HWND Handle() const { return window_; }

    // MainWindowView
    void EnableConvert(bool enabled) override;
    void EnableWindow(bool enabled) override;
    std::optional<std::filesystem::path> AskForPageDataFile(const std::filesystem::path& lastChoice) override;
    void ShowBox(std::string_view text, std::string_view caption, BoxIcon icon) override;

    static std::string DefaultApplicationTitle();

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void CreateControls();
    // Places the window and its controls for `dpi`, with a font made for it.
    void Layout(UINT dpi);
    void OnCommand(int id, int notification);
    void OnDropFiles(HDROP drop);
    // A failure that escaped the logic: reported as the logic reports a failed run.
    void ReportFailure(const char* text);

    HINSTANCE instance_;
    HWND window_ = nullptr;
    HFONT font_ = nullptr;
    UINT dpi_ = USER_DEFAULT_SCREEN_DPI;
    std::array<HWND, 5> controls_{};  // in the order of Controls
    std::string applicationTitle_;
    MainWindowLogic logic_;
};

}  // namespace quimbalet::ui::win32
