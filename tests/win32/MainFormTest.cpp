// The Win32 window inside the test process, where its fonts and DPI handling can be looked at
// and files dropped on it.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstring>
#include <string>
#include <vector>

#include "MainForm.h"
#include "WindowTexts.h"
#include "platform/win32/Utf16.h"
#include "support/TempFolder.h"

namespace quimbalet::ui::win32 {
namespace {

using quimbalet::win32::Utf16;

using quimbalet::testsupport::TempFolder;
using quimbalet::testsupport::WriteFile;

// Each test gets its own real window, built inside the test process. The tests send it the
// messages Windows would send, and SendMessageW returns only once the window procedure has handled
// them, so results can be checked on the next line without a message loop. The layout tests
// compare the live child windows with the Controls table, scaled to a DPI. The drop test reads the
// outcome from the window's logic object and the Convert button.
class MainFormTest : public ::testing::Test {
protected:
    // Turns an index into Controls into the live child window. A label's id counts from its place
    // in the whole table, not among the labels, so the entry at index 3 is FirstLabelId + 3 even
    // if buttons come before it. Reordering the table therefore shifts label ids.
    HWND Control(std::size_t index) const {
        const auto& control = Controls[index];
        if (control.kind == ControlKind::PushButton) {
            return ::GetDlgItem(window.Handle(), control.name == "Button1" ? Button1Id : Button2Id);
        }
        return ::GetDlgItem(window.Handle(), FirstLabelId + static_cast<int>(index));
    }

    // Each control's place in client coordinates.
    RECT Place(std::size_t index) const {
        // GetWindowRect answers in screen coordinates. A RECT has the layout of two POINTs, so the
        // count of 2 converts both corners in one call.
        RECT place{};
        ::GetWindowRect(Control(index), &place);
        ::MapWindowPoints(nullptr, window.Handle(), reinterpret_cast<POINT*>(&place), 2);
        return place;
    }

    void ExpectLayoutFor(UINT dpi) {
        SCOPED_TRACE("dpi " + std::to_string(dpi));
        // The table holds sizes for 96 DPI. MulDiv rounds to the nearest integer instead of
        // truncating: 15 pixels at 144 DPI is 22.5 and becomes 23. The window has to round the
        // same way to match exactly.
        auto scale = [dpi](int pixels) { return ::MulDiv(pixels, static_cast<int>(dpi), 96); };
        RECT client{};
        ::GetClientRect(window.Handle(), &client);
        EXPECT_EQ(client.right, scale(ClientWidth));
        EXPECT_EQ(client.bottom, scale(ClientHeight));
        for (std::size_t i = 0; i < Controls.size(); ++i) {
            const auto& control = Controls[i];
            SCOPED_TRACE(std::string(control.name));
            // The handle still belongs to the window, so it is only looked at here and not
            // deleted. If a control had no font set, the handle would be null and the assertion
            // below would leave this helper.
            HFONT font = reinterpret_cast<HFONT>(::SendMessageW(Control(i), WM_GETFONT, 0, 0));
            LOGFONTW face{};
            ASSERT_NE(::GetObjectW(font, sizeof face, &face), 0);
            EXPECT_EQ(std::wstring(face.lfFaceName), Utf16(FontFace));
            // A negative lfHeight asks for the height of the characters rather than of the whole
            // cell. A pixel height of 12 at 144 DPI is expected as -18.
            EXPECT_EQ(face.lfHeight, -scale(FontPixelHeight));
            EXPECT_EQ(face.lfCharSet, SHIFTJIS_CHARSET);
            EXPECT_EQ(face.lfWeight, FW_NORMAL);

            const RECT place = Place(i);
            EXPECT_EQ(place.left, scale(control.left));
            EXPECT_EQ(place.top, scale(control.top));
            SIZE size{place.right - place.left, place.bottom - place.top};
            if (control.kind == ControlKind::PushButton) {
                EXPECT_EQ(size.cx, scale(control.width));
                EXPECT_EQ(size.cy, scale(control.height));
            } else {
                // A label is as wide as its text in the window's font: nothing cut off.
                HDC dc = ::GetDC(window.Handle());
                // Text is measured in whatever font the device context holds, so the label's font
                // goes in first, and the previous one is put back before the context is released.
                HGDIOBJ previous = ::SelectObject(dc, font);
                const std::wstring text = Utf16(control.text);
                SIZE extent{};
                ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
                ::SelectObject(dc, previous);
                ::ReleaseDC(window.Handle(), dc);
                EXPECT_EQ(size.cx, extent.cx);
                EXPECT_LE(place.right, client.right);
            }
        }
    }

    // An HDROP as the shell hands it over: a DROPFILES header, then the names, each ending in a
    // zero, and one more zero at the end.
    static HDROP Drop(const std::vector<std::filesystem::path>& files) {
        // Two files a and b become a, zero, b, zero, zero. The list ends at the empty name, so the
        // last zero is needed even for a single file.
        std::wstring names;
        for (const auto& file : files) {
            names += file.wstring();
            names.push_back(L'\0');
        }
        names.push_back(L'\0');
        // The size is in bytes, hence the factor for wchar_t. GHND also zeroes the block, which
        // leaves the header's drop point and non-client flag at zero.
        HGLOBAL memory = ::GlobalAlloc(GHND, sizeof(DROPFILES) + names.size() * sizeof(wchar_t));
        auto* header = static_cast<DROPFILES*>(::GlobalLock(memory));
        // The offset at which the names begin, counted from the start of the header. fWide marks
        // them as UTF-16 rather than ANSI.
        header->pFiles = sizeof(DROPFILES);
        header->fWide = TRUE;
        std::memcpy(reinterpret_cast<char*>(header) + sizeof(DROPFILES), names.data(), names.size() * sizeof(wchar_t));
        ::GlobalUnlock(memory);
        return static_cast<HDROP>(memory);
    }

    // Declared before the window because the window's callback writes to it: members are destroyed
    // in reverse order, so the list outlives the window.
    std::vector<std::filesystem::path> runs;
    TForm1 window{::GetModuleHandleW(nullptr), [this](const auto& dat, const auto&) { runs.push_back(dat); }, "test"};
    // Has to follow window, since members are initialised in the order they are declared.
    const MainWindowLogic& logic = window.Logic();
};

// At 96 DPI scaling changes nothing, so this checks the table's own numbers.
TEST_F(MainFormTest, FontAndPlacesAt96Dpi) { ExpectLayoutFor(96); }

TEST_F(MainFormTest, MovingToAMonitorOfAnotherDpiScalesEverything) {
    // Going up twice and back to 96 shows that each size is worked out from the base values:
    // rounding errors carried from one step to the next would show at the end.
    for (UINT dpi : {144u, 192u, 96u}) {
        // The message carries a proposed window rectangle. Only its top left corner is checked
        // afterwards; the expected client size comes from the layout, not from these 600 by 500
        // pixels.
        RECT suggested{300, 200, 900, 700};
        ::SendMessageW(window.Handle(), 0x02E0 /* WM_DPICHANGED */, MAKEWPARAM(dpi, dpi),
                       reinterpret_cast<LPARAM>(&suggested));
        RECT outer{};
        ::GetWindowRect(window.Handle(), &outer);
        EXPECT_EQ(outer.left, 300);
        EXPECT_EQ(outer.top, 200);
        ExpectLayoutFor(dpi);
    }
}

TEST_F(MainFormTest, DroppedFileIsChosenAsIfBrowsedTo) {
    TempFolder folder;
    // The Japanese folder name makes the path go through the wide-character route; a detour
    // through a narrow code page could lose it.
    const auto data = folder.path() / L"データ";
    std::filesystem::create_directory(data);
    WriteFile(data / "zuv.dat", "");
    WriteFile(data / "zuv.ini", "");
    WriteFile(folder.path() / "other.dat", "");
    HWND convert = ::GetDlgItem(window.Handle(), Button1Id);
    // Convert has to start disabled, or finding it enabled after the drop would prove nothing.
    ASSERT_FALSE(::IsWindowEnabled(convert));

    // Of several files the first counts.
    ::SendMessageW(window.Handle(), WM_DROPFILES, reinterpret_cast<WPARAM>(Drop({data / "zuv.dat", folder.path() / "other.dat"})), 0);
    EXPECT_EQ(logic.DatPath(), data / "zuv.dat");
    EXPECT_EQ(logic.IniPath(), data / "zuv.ini");
    EXPECT_TRUE(::IsWindowEnabled(convert));

    // A folder is no choice; a file without settings beside it is, and disables Convert.
    ::SendMessageW(window.Handle(), WM_DROPFILES, reinterpret_cast<WPARAM>(Drop({data})), 0);
    // The earlier choice has to survive a dropped folder, not be cleared by it.
    EXPECT_EQ(logic.DatPath(), data / "zuv.dat");
    ::SendMessageW(window.Handle(), WM_DROPFILES, reinterpret_cast<WPARAM>(Drop({folder.path() / "other.dat"})), 0);
    EXPECT_EQ(logic.DatPath(), folder.path() / "other.dat");
    EXPECT_FALSE(::IsWindowEnabled(convert));
}

TEST_F(MainFormTest, SystemMenuOffersOnlyMoveAndClose) {
    // FALSE fetches the window's current menu; TRUE would reset it to the system default and undo
    // the changes under test.
    HMENU menu = ::GetSystemMenu(window.Handle(), FALSE);
    // GetMenuState gives -1 only for an item that does not exist, so a command that is merely
    // greyed out fails here too.
    for (UINT command : {SC_SIZE, SC_MINIMIZE, SC_MAXIMIZE, SC_RESTORE}) {
        EXPECT_EQ(::GetMenuState(menu, command, MF_BYCOMMAND), static_cast<UINT>(-1)) << command;
    }
    EXPECT_NE(::GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND), static_cast<UINT>(-1));
}

}  // namespace
}  // namespace quimbalet::ui::win32
