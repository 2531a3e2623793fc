// Drives a running Quimbalet.exe through its window messages; see ProgramDriver.h.
#include "ProgramDriver.h"

#include <stdexcept>
#include <string>

namespace quimbalet::testsupport::win32 {

namespace {

// Waiting is bounded so that a program that never shows a window fails the test instead of
// hanging it; the bound is generous because a first start under Wine can be slow.
constexpr ULONGLONG WaitLimitMs = 30000;

// Calls find about every 10 ms until its result converts to true, and returns that result, so it
// serves window handles and plain conditions alike. The first attempt comes before the time check,
// so something already there is found without sleeping. Past the limit it throws, naming what was
// missing.
template <typename Find>
auto WaitFor(Find find, const char* what) {
    const ULONGLONG deadline = ::GetTickCount64() + WaitLimitMs;
    for (;;) {
        if (auto found = find()) return found;
        if (::GetTickCount64() > deadline) throw std::runtime_error(std::string("waited in vain for the ") + what);
        ::Sleep(10);
    }
}

// The zeroed buffer makes a failed call, such as for a window that has just closed, yield an empty
// string, which matches none of the class names compared here.
std::wstring ClassOf(HWND window) {
    wchar_t name[256] = {};
    ::GetClassNameW(window, name, 256);
    return name;
}

// EnumWindows takes a plain function pointer, so the lambda cannot capture and gets the search
// through its LPARAM. The call ends before the function returns, so pointing at a local is enough.
std::vector<HWND> TopLevelWindows(DWORD processId) {
    struct Search {
        DWORD processId;
        std::vector<HWND> found;
    } search{processId, {}};
    ::EnumWindows(
        [](HWND window, LPARAM context) -> BOOL {
            auto* search = reinterpret_cast<Search*>(context);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(window, &owner);
            // Hidden windows are left out, so a window counts only once it is shown.
            if (owner == search->processId && ::IsWindowVisible(window)) search->found.push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// EnumChildWindows also visits children of children, so nested controls are in the list.
std::vector<HWND> Children(HWND parent) {
    std::vector<HWND> children;
    ::EnumChildWindows(
        parent,
        [](HWND child, LPARAM context) -> BOOL {
            reinterpret_cast<std::vector<HWND>*>(context)->push_back(child);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&children));
    return children;
}

}  // namespace

ProgramDriver::ProgramDriver(const std::filesystem::path& executable, const std::filesystem::path& workingFolder) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // The quotes keep a path with spaces together as one argument. CreateProcessW may write to
    // this buffer, so it has to be a modifiable string.
    std::wstring commandLine = L"\"" + executable.wstring() + L"\"";
    if (!::CreateProcessW(executable.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          workingFolder.c_str(), &startup, &process_)) {
        throw std::runtime_error("cannot start the program: error " + std::to_string(::GetLastError()));
    }
    main_ = WaitFor(
        [this]() -> HWND {
            for (HWND window : TopLevelWindows(process_.dwProcessId)) {
                if (ClassOf(window) == L"TForm1") return window;
            }
            return nullptr;
        },
        "main window");
    WaitUntilIdle();
}

ProgramDriver::~ProgramDriver() {
    // After a successful Close the process has already ended, and only the handles are left to
    // release.
    if (Running()) {
        // Whatever box a failed test left open goes first, then the window.
        for (HWND dialog : Dialogs()) ::PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        ::PostMessageW(main_, WM_CLOSE, 0, 0);
        // Termination is asynchronous, so the forced end is waited for as well.
        if (::WaitForSingleObject(process_.hProcess, 10000) != WAIT_OBJECT_0) {
            ::TerminateProcess(process_.hProcess, 99);
            ::WaitForSingleObject(process_.hProcess, 10000);
        }
    }
    ::CloseHandle(process_.hThread);
    ::CloseHandle(process_.hProcess);
}

// Posts the notification a clicked button sends to its parent. Posting matters: if the handler
// opens a modal box, a sent message would not return until that box closed, and the test could not
// operate it.
void ProgramDriver::Click(int buttonId) const {
    ::PostMessageW(main_, WM_COMMAND, MAKEWPARAM(buttonId, BN_CLICKED), reinterpret_cast<LPARAM>(Control(buttonId)));
}

// With alt, key is a character; without it, a virtual key code. The low word of lParam is the
// repeat count of 1, and bit 29 says Alt is held, giving 0x20000001.
void ProgramDriver::PostKey(HWND target, wchar_t key, bool alt) const {
    const LPARAM altFlag = alt ? (1 << 29) : 0;
    if (alt) {
        ::PostMessageW(target, WM_SYSCHAR, key, 1 | altFlag);
    } else {
        // The scan code goes into bits 16 to 23, and a release also sets bits 30 and 31, for
        // previously down and now going up. Scan code 0x1E gives 0x001E0001 for the press and
        // 0xC01E0001 for the release.
        const UINT scan = ::MapVirtualKeyW(key, 0);
        ::PostMessageW(target, WM_KEYDOWN, key, 1 | (static_cast<LPARAM>(scan) << 16));
        ::PostMessageW(target, WM_KEYUP, key, 1 | (static_cast<LPARAM>(scan) << 16) | (3u << 30));
    }
}

// The result is not looked at, so running out the ten seconds is no error here.
void ProgramDriver::WaitUntilIdle() const { ::WaitForInputIdle(process_.hProcess, 10000); }

// A zero timeout only polls: the process handle stays unsignalled for as long as the process runs.
bool ProgramDriver::Running() const { return ::WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT; }

DWORD ProgramDriver::Close() {
    ::PostMessageW(main_, WM_CLOSE, 0, 0);
    // The exit code is final only once the process has ended. If this throws, the destructor still
    // ends the process.
    if (::WaitForSingleObject(process_.hProcess, 10000) != WAIT_OBJECT_0) throw std::runtime_error("the program did not end");
    DWORD code = 0;
    ::GetExitCodeProcess(process_.hProcess, &code);
    return code;
}

// #32770 is the system's class for dialogs, which message boxes and the open-file dialog share.
// Callers tell them apart by caption or content.
std::vector<HWND> ProgramDriver::Dialogs() const {
    std::vector<HWND> dialogs;
    for (HWND window : TopLevelWindows(process_.dwProcessId)) {
        if (ClassOf(window) == L"#32770") dialogs.push_back(window);
    }
    return dialogs;
}

// The caption has to match exactly; boxes with other captions are passed over until the time
// limit.
HWND ProgramDriver::WaitForBox(const std::wstring& caption) const {
    HWND box = WaitFor(
        [&]() -> HWND {
            for (HWND dialog : Dialogs()) {
                if (WindowText(dialog) == caption) return dialog;
            }
            return nullptr;
        },
        "message box");
    WaitUntilIdle();
    return box;
}

// WM_NULL does nothing, but its reply shows that the window's thread is handling messages. Sent
// messages overtake posted ones, so this does not prove that earlier posted clicks or keys have
// been handled; the marker is for that.
void ProgramDriver::Sync() const {
    DWORD_PTR result = 0;
    ::SendMessageTimeoutW(main_, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &result);
}

// Being posted, the marker queues behind the messages posted before it, and the button looks
// pushed only once its turn comes.
void ProgramDriver::PostMarker() const {
    ::PostMessageW(Control(MarkerButtonId), BM_SETSTATE, TRUE, 0);
}

// Needs a PostMarker first, or it runs into the time limit. The pushed state is cleared at the end
// so that the next marker is not taken as already arrived.
void ProgramDriver::WaitForMarker() const {
    WaitFor([this] { return (::SendMessageW(Control(MarkerButtonId), BM_GETSTATE, 0, 0) & BST_PUSHED) != 0; },
            "marker (Convert shown pushed)");
    ::SendMessageW(Control(MarkerButtonId), BM_SETSTATE, FALSE, 0);
}

void ProgramDriver::WaitUntilGone(HWND window) const {
    WaitFor([window] { return !::IsWindow(window); }, "window to close");
    Sync();
}

// A message box has the same class, so a dialog counts only once its file name box exists.
HWND ProgramDriver::WaitForFileDialog() const {
    HWND dialog = WaitFor(
        [this]() -> HWND {
            for (HWND candidate : Dialogs()) {
                if (FileNameBox(candidate)) return candidate;
            }
            return nullptr;
        },
        "open-file dialog");
    WaitUntilIdle();
    return dialog;
}

BoxContent ReadBox(HWND box) {
    BoxContent content;
    content.caption = WindowText(box);
    for (HWND child : Children(box)) {
        if (ClassOf(child) != L"Static") continue;
        // The style's type bits tell the icon's static control from the text's. The type is a
        // value within a mask, not a flag, hence the comparison.
        if ((::GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
            content.hasIcon = content.hasIcon ||
                              (::IsWindowVisible(child) && ::SendMessageW(child, STM_GETICON, 0, 0) != 0);
        } else if (auto text = WindowText(child); !text.empty()) {
            // If several static controls have text, the last one wins.
            content.text = text;
        }
    }
    return content;
}

// Posted for the same reason as Click: the caller goes on while the dialog deals with it.
void PressDialogButton(HWND dialog, int id) {
    ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(dialog, id)));
}

std::wstring WindowText(HWND window) {
    // WM_GETTEXT, unlike GetWindowText, reaches the text of another process's controls.
    wchar_t text[1024] = {};
    // The size includes the closing zero, so at most 1023 characters arrive and longer text is
    // cut. The returned length leaves the zero out.
    const LRESULT length = ::SendMessageW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text));
    return std::wstring(text, static_cast<std::size_t>(length));
}

HWND FileNameBox(HWND dialog) {
    // Lets callers pass on a dialog that was not found and get null back.
    if (!dialog) return nullptr;
    // The explorer-style dialog names its file name box cmb13 (an editable combo) or edt1.
    for (int id : {0x47C, 0x480}) {
        if (HWND box = ::GetDlgItem(dialog, id)) return box;
    }
    return nullptr;
}

HWND FileTypeBox(HWND dialog) { return ::GetDlgItem(dialog, 0x470); }  // cmb1

std::vector<std::wstring> ComboItems(HWND combo) {
    std::vector<std::wstring> items;
    // On failure the count is CB_ERR, which is -1, so the loop does not run and the list stays
    // empty.
    const LRESULT count = ::SendMessageW(combo, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        // Cleared for each item, so a failed read gives an empty entry rather than the previous
        // text. CB_GETLBTEXT is not told the buffer's size: an item has to fit in 511 characters
        // and the zero.
        wchar_t text[512] = {};
        ::SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
        items.emplace_back(text);
    }
    return items;
}

}  // namespace quimbalet::testsupport::win32
