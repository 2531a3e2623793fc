// Quimbalet.exe: starts the main window and runs until it is closed. The command line is not read.
#include <windows.h>
#include <commctrl.h>

#include <exception>

#include "MainForm.h"
#include "MainWindowLogic.h"
#include "platform/FileSystem.h"
#include "platform/win32/Utf16.h"

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the system header's names are its own.
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
    using namespace quimbalet;
    // Loads version 6 of the common controls, which the manifest asks for.
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&controls);
    try {
        ui::win32::TForm1 Form1(instance);
        Form1.Show(showCommand);
        return Form1.Run();
    } catch (const std::exception& failure) {
        ::MessageBoxW(nullptr, win32::Utf16(failure.what()).c_str(),
                      win32::Utf16(ui::ApplicationTitle(ExecutablePath())).c_str(), MB_OK | MB_ICONERROR);
        return 1;
    }
}
