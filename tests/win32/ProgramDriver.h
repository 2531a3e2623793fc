// Drives a running Quimbalet.exe from outside, as a user would, through its window messages:
// finds its windows, reads their texts, clicks and types by posting messages.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quimbalet::testsupport::win32 {

// The button whose pushed look serves as the marker: Convert.
inline constexpr int MarkerButtonId = 101;

struct BoxContent {
    std::wstring caption;
    std::wstring text;
    bool hasIcon = false;
};

class ProgramDriver {
public:
    // Starts `executable` with `workingFolder` as its current folder and waits for its main
    // window.
    ProgramDriver(const std::filesystem::path& executable, const std::filesystem::path& workingFolder);
    // Closes the main window and waits for the program to end; kills it if it does not.
    ~ProgramDriver();
    ProgramDriver(const ProgramDriver&) = delete;
    ProgramDriver& operator=(const ProgramDriver&) = delete;

    HWND MainWindow() const { return main_; }
    HWND Control(int id) const { return ::GetDlgItem(main_, id); }

    // A push button clicked: BN_CLICKED to the main window, as the button sends it.
    void Click(int buttonId) const;
    // A key as the focused control would receive it; `alt` makes it a system key.
    void PostKey(HWND target, wchar_t key, bool alt = false) const;

    // Stops and restarts the program's window thread, so that several messages can be queued
    // before it takes the first.
    void Pause() const { ::SuspendThread(process_.hThread); }
    void Resume() const { ::ResumeThread(process_.hThread); }
    // Returns once the program waits for input with none pending (a hint: Wine and Windows
    // differ in when they say so; the waits below are exact).
    void WaitUntilIdle() const;
    // Returns once the program has finished what it was doing and reads its messages again.
    // Sent messages go before posted ones: this does not wait for posted messages.
    void Sync() const;
    // A harmless posted message with a visible trace (Convert shown pushed): waiting for it
    // means every message posted before it has been handled or dropped.
    void PostMarker() const;
    void WaitForMarker() const;
    // Waits until `window` has been destroyed, then Sync().
    void WaitUntilGone(HWND window) const;
    // Whether the program is still running.
    bool Running() const;
    // Closes the main window as its close box does and waits for the program to end; returns
    // its exit code.
    DWORD Close();

    // The program's visible dialog windows (#32770): open-file dialogs and message boxes.
    std::vector<HWND> Dialogs() const;
    // Waits for a message box with `caption` and returns it.
    HWND WaitForBox(const std::wstring& caption) const;
    // Waits for the open-file dialog.
    HWND WaitForFileDialog() const;

private:
    PROCESS_INFORMATION process_{};
    HWND main_ = nullptr;
};

// What a message box shows.
BoxContent ReadBox(HWND box);
// Presses the button `id` (IDOK, IDCANCEL) of a dialog or message box.
void PressDialogButton(HWND dialog, int id);
// The text of a window of another process.
std::wstring WindowText(HWND window);
// The open-file dialog's file name box and file type box.
HWND FileNameBox(HWND dialog);
HWND FileTypeBox(HWND dialog);
std::vector<std::wstring> ComboItems(HWND combo);

}  // namespace quimbalet::testsupport::win32
