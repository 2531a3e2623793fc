// The main window in plain Win32; see MainForm.h.
#include "MainForm.h"

#include <commdlg.h>
#include <shellapi.h>

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "ProgramFolders.h"
#include "WindowTexts.h"
#include "platform/FileSystem.h"
#include "platform/win32/Utf16.h"

namespace quimbalet::ui::win32 {

using quimbalet::win32::Utf16;

namespace {

// Fixed dialog frame, title bar with the close box only.
constexpr DWORD WindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD WindowExStyle = WS_EX_DLGMODALFRAME | WS_EX_ACCEPTFILES;
constexpr UINT DpiChangedMessage = 0x02E0;  // WM_DPICHANGED, Windows 8.1 and later
constexpr int IconResource = 1;

// The per-monitor DPI functions exist from Windows 8.1 and 10 on; older systems have one DPI
// for every monitor.
template <typename Function>
Function Lookup(const wchar_t* module, const char* name) {
    HMODULE library = ::GetModuleHandleW(module);
    if (!library) library = ::LoadLibraryW(module);
    if (!library) return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(library, name)));
}

UINT SystemDpi() {
    HDC screen = ::GetDC(nullptr);
    const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
    ::ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

UINT DpiAt(POINT point) {
    using GetDpiForMonitorFunction = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
    static const auto getDpiForMonitor = Lookup<GetDpiForMonitorFunction>(L"shcore.dll", "GetDpiForMonitor");
    UINT x = 0, y = 0;
    constexpr int EffectiveDpi = 0;
    if (getDpiForMonitor &&
        SUCCEEDED(getDpiForMonitor(::MonitorFromPoint(point, MONITOR_DEFAULTTOPRIMARY), EffectiveDpi, &x, &y))) {
        return y;
    }
    return SystemDpi();
}

UINT DpiOf(HWND window) {
    using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
    static const auto getDpiForWindow = Lookup<GetDpiForWindowFunction>(L"user32.dll", "GetDpiForWindow");
    const UINT dpi = getDpiForWindow ? getDpiForWindow(window) : 0;
    return dpi ? dpi : SystemDpi();
}

// The outer size of a window whose client area is `client`, with the frame drawn for `dpi`.
SIZE WindowSizeFor(SIZE client, UINT dpi) {
    using AdjustFunction = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
    static const auto adjust = Lookup<AdjustFunction>(L"user32.dll", "AdjustWindowRectExForDpi");
    RECT rect{0, 0, client.cx, client.cy};
    if (!adjust || !adjust(&rect, WindowStyle, FALSE, WindowExStyle, dpi)) {
        ::AdjustWindowRectEx(&rect, WindowStyle, FALSE, WindowExStyle);
    }
    return {rect.right - rect.left, rect.bottom - rect.top};
}

int Scale(int pixelsAt96, UINT dpi) { return ::MulDiv(pixelsAt96, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI); }

void RegisterWindowClass(HINSTANCE instance, WNDPROC procedure) {
    WNDCLASSEXW windowClass{};
    if (::GetClassInfoExW(instance, WindowClassName, &windowClass)) return;
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = procedure;
    // Room for the dialog manager's data: DefDlgProc gives the window a dialog's keyboard
    // handling (tab order, default button, access keys).
    windowClass.cbWndExtra = DLGWINDOWEXTRA;
    windowClass.hInstance = instance;
    windowClass.hIcon =
        static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(IconResource), IMAGE_ICON,
                                        ::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON), 0));
    windowClass.hIconSm =
        static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(IconResource), IMAGE_ICON,
                                        ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON), 0));
    windowClass.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    windowClass.lpszClassName = WindowClassName;
    if (!::RegisterClassExW(&windowClass)) throw std::runtime_error("RegisterClassExW failed");
}

int ControlId(std::size_t index) {
    const auto& control = Controls[index];
    if (control.kind == ControlKind::PushButton) return control.name == "Button1" ? Button1Id : Button2Id;
    return FirstLabelId + static_cast<int>(index);
}

std::size_t IndexOf(std::string_view name) {
    for (std::size_t i = 0; i < Controls.size(); ++i) {
        if (Controls[i].name == name) return i;
    }
    throw std::logic_error("no control " + std::string(name));
}

}  // namespace

std::string TForm1::DefaultApplicationTitle() { return ApplicationTitle(ExecutablePath()); }

TForm1::TForm1(HINSTANCE instance, ConvertFunction convert, std::string applicationTitle)
    : instance_(instance),
      applicationTitle_(std::move(applicationTitle)),
      logic_(*this, std::move(convert), applicationTitle_) {
    RegisterWindowClass(instance_, &TForm1::WindowProc);
    // The window's place is given at 96 dpi; the monitor there decides the scale.
    const UINT dpi = DpiAt(POINT{WindowLeft, WindowTop});
    const SIZE size = WindowSizeFor({Scale(ClientWidth, dpi), Scale(ClientHeight, dpi)}, dpi);
    ::CreateWindowExW(WindowExStyle, WindowClassName, Utf16(WindowCaption).c_str(), WindowStyle, Scale(WindowLeft, dpi),
                      Scale(WindowTop, dpi), size.cx, size.cy, nullptr, nullptr, instance_, this);
    if (!window_) throw std::runtime_error("CreateWindowExW failed");

    HMENU systemMenu = ::GetSystemMenu(window_, FALSE);
    for (UINT command : {SC_SIZE, SC_MINIMIZE, SC_MAXIMIZE, SC_RESTORE}) {
        ::DeleteMenu(systemMenu, command, MF_BYCOMMAND);
    }
    CreateControls();
    Layout(DpiOf(window_));
    ::SendMessageW(window_, DM_SETDEFID, static_cast<WPARAM>(ControlId(IndexOf(DefaultButton))), 0);
    logic_.Start();
}

TForm1::~TForm1() {
    if (window_) ::DestroyWindow(window_);
    if (font_) ::DeleteObject(font_);
}

void TForm1::CreateControls() {
    // The dialog manager tabs through the controls in the order they were created: the buttons
    // in tab order first, then the labels, which take no focus.
    std::array<std::size_t, Controls.size()> order{};
    std::size_t next = 0;
    for (auto name : TabOrder) order[next++] = IndexOf(name);
    for (std::size_t i = 0; i < Controls.size(); ++i) {
        if (Controls[i].kind == ControlKind::Label) order[next++] = i;
    }
    for (std::size_t index : order) {
        const auto& control = Controls[index];
        const bool button = control.kind == ControlKind::PushButton;
        DWORD style = WS_CHILD | WS_VISIBLE;
        if (button) {
            style |= WS_TABSTOP | (control.name == DefaultButton ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
        } else {
            style |= SS_LEFT | SS_NOPREFIX;
        }
        controls_[index] = ::CreateWindowExW(
            0, button ? L"BUTTON" : L"STATIC", Utf16(control.text).c_str(), style, 0, 0, 0, 0, window_,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(ControlId(index))), instance_, nullptr);
        if (!controls_[index]) throw std::runtime_error("CreateWindowExW failed for a control");
    }
}

void TForm1::Layout(UINT dpi) {
    dpi_ = dpi;
    HFONT font = ::CreateFontW(-Scale(FontPixelHeight, dpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, SHIFTJIS_CHARSET,
                               OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                               Utf16(FontFace).c_str());
    ::SendMessageW(window_, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    HDC dc = ::GetDC(window_);
    HGDIOBJ previous = ::SelectObject(dc, font);
    for (std::size_t i = 0; i < Controls.size(); ++i) {
        const auto& control = Controls[i];
        int width = Scale(control.width, dpi);
        int height = Scale(control.height, dpi);
        if (control.kind == ControlKind::Label) {
            // Sized to the text as this font draws it, so that no face cuts it off.
            const std::wstring text = Utf16(control.text);
            RECT extent{};
            ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &extent,
                        DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
            width = extent.right - extent.left;
            height = extent.bottom - extent.top;
        }
        ::SendMessageW(controls_[i], WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        ::SetWindowPos(controls_[i], nullptr, Scale(control.left, dpi), Scale(control.top, dpi), width, height,
                       SWP_NOZORDER | SWP_NOACTIVATE);
    }
    ::SelectObject(dc, previous);
    ::ReleaseDC(window_, dc);
    if (font_) ::DeleteObject(font_);
    font_ = font;

    const SIZE client{Scale(ClientWidth, dpi), Scale(ClientHeight, dpi)};
    const SIZE size = WindowSizeFor(client, dpi);
    ::SetWindowPos(window_, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // Where the frame is not drawn for the DPI the window was told of (a system that scales no
    // frames), the client area comes out wrong: measure it and make up the difference.
    RECT outer{}, inner{};
    ::GetWindowRect(window_, &outer);
    ::GetClientRect(window_, &inner);
    if (inner.right != client.cx || inner.bottom != client.cy) {
        ::SetWindowPos(window_, nullptr, 0, 0, outer.right - outer.left + client.cx - inner.right,
                       outer.bottom - outer.top + client.cy - inner.bottom, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    ::InvalidateRect(window_, nullptr, TRUE);
}

void TForm1::Show(int showCommand) {
    ::ShowWindow(window_, showCommand);
    ::UpdateWindow(window_);
    // Over the window, now that it is there: whatever the start has to say.
    logic_.Shown(FoldersOfThisProgram());
}

int TForm1::Run() {
    MSG message{};
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (window_ && ::IsDialogMessageW(window_, &message)) continue;
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}

void TForm1::EnableConvert(bool enabled) {
    HWND convert = controls_[IndexOf("Button1")];
    // A disabled control keeps no keyboard focus: hand it on, or the keyboard goes dead.
    if (!enabled && ::GetFocus() == convert) {
        ::SendMessageW(window_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(controls_[IndexOf("Button2")]), TRUE);
    }
    ::EnableWindow(convert, enabled);
}

void TForm1::EnableWindow(bool enabled) {
    if (enabled) {
        // Clicks and keys that arrived while the run blocked the thread were meant for a window
        // that took no input; delivered now, they would start commands the user never saw.
        MSG message;
        while (::PeekMessageW(&message, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE)) {
        }
        while (::PeekMessageW(&message, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE)) {
        }
        while (::PeekMessageW(&message, nullptr, WM_NCMOUSEMOVE, WM_NCXBUTTONDBLCLK, PM_REMOVE)) {
        }
    }
    ::EnableWindow(window_, enabled);
}

std::optional<std::filesystem::path> TForm1::AskForPageDataFile(const std::filesystem::path& lastChoice) {
    std::wstring filter;
    for (const auto& choice : OpenFilters) {
        filter += Utf16(choice.label);
        filter.push_back(L'\0');
        filter += Utf16(choice.pattern);
        filter.push_back(L'\0');
    }
    filter.push_back(L'\0');

    // The longest path Windows handles; the dialog opens on the file chosen last.
    std::wstring file(32768, L'\0');
    const std::wstring last = lastChoice.wstring();
    if (last.size() < file.size()) file.replace(0, last.size(), last);

    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = window_;
    dialog.lpstrFilter = filter.c_str();
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = static_cast<DWORD>(file.size());
    dialog.Flags = OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY | OFN_ENABLESIZING | OFN_EXPLORER;
    if (!::GetOpenFileNameW(&dialog)) return std::nullopt;
    return std::filesystem::path(std::wstring(file.c_str()));
}

void TForm1::ShowBox(std::string_view text, std::string_view caption, BoxIcon icon) {
    ::MessageBoxW(window_, Utf16(text).c_str(), Utf16(caption).c_str(),
                  MB_OK | (icon == BoxIcon::Error         ? MB_ICONERROR
                           : icon == BoxIcon::Information ? MB_ICONINFORMATION
                                                          : 0));
}

void TForm1::ReportFailure(const char* text) { ShowBox(WithFullStop(text), applicationTitle_, BoxIcon::Error); }

void TForm1::OnCommand(int id, int notification) {
    if (notification != BN_CLICKED) return;
    if (id == Button1Id) logic_.Convert();
    if (id == Button2Id) logic_.Browse();
}

void TForm1::OnDropFiles(HDROP drop) {
    std::wstring name;
    if (::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0) > 0) {
        const UINT length = ::DragQueryFileW(drop, 0, nullptr, 0);
        name.resize(length + 1);
        name.resize(::DragQueryFileW(drop, 0, name.data(), length + 1));
    }
    ::DragFinish(drop);
    // Of several files, the first counts, as if it alone had been chosen.
    if (!name.empty()) logic_.DropFile(std::filesystem::path(name));
}

LRESULT CALLBACK TForm1::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<TForm1*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_NCCREATE) {
        self = static_cast<TForm1*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        self->window_ = window;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    if (!self) return ::DefDlgProcW(window, message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        const LRESULT result = ::DefDlgProcW(window, message, wParam, lParam);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        self->window_ = nullptr;
        return result;
    }
    // No exception may cross the system's frames back into the message loop.
    try {
        return self->OnMessage(message, wParam, lParam);
    } catch (const std::exception& failure) {
        self->ReportFailure(failure.what());
    } catch (...) {
        self->ReportFailure("?");
    }
    return 0;
}

LRESULT TForm1::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case Button1Id:
                case Button2Id:
                    OnCommand(LOWORD(wParam), HIWORD(wParam));
                    return 0;
                case IDOK:
                case IDCANCEL:
                    // Enter goes to the default button, never here; Esc does not close the window.
                    return 0;
            }
            break;
        case WM_DROPFILES:
            OnDropFiles(reinterpret_cast<HDROP>(wParam));
            return 0;
        case DpiChangedMessage: {
            const auto* suggested = reinterpret_cast<const RECT*>(lParam);
            ::SetWindowPos(window_, nullptr, suggested->left, suggested->top, 0, 0,
                           SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            Layout(HIWORD(wParam));
            return 0;
        }
        case WM_CLOSE:
            // Not DefDlgProc's way, which turns a close into IDCANCEL.
            ::DestroyWindow(window_);
            return 0;
        case WM_DESTROY:
            ::PostQuitMessage(0);
            return 0;
    }
    return ::DefDlgProcW(window_, message, wParam, lParam);
}

}  // namespace quimbalet::ui::win32
