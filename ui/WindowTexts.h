// The main window's texts, measures and dialog filter, shared by every front end (UTF-8).
// Measures are pixels at 96 dots per inch.
#pragma once

#include <array>
#include <string_view>

namespace quimbalet::ui {

inline constexpr std::string_view WindowCaption = "zuv 2β → 1.26 ｺﾝﾊﾞﾀ\u30001.00";
inline constexpr int WindowLeft = 196;
inline constexpr int WindowTop = 133;
inline constexpr int ClientWidth = 324;
inline constexpr int ClientHeight = 211;

inline constexpr std::string_view FontFace = "ＭＳ Ｐゴシック";
inline constexpr int FontPixelHeight = 12;

enum class ControlKind { Label, PushButton };

struct ControlLayout {
    std::string_view name;  // the component's name
    ControlKind kind;
    int left, top, width, height;
    std::string_view text;  // "&" marks the access key
};

// From the top of the window down. Labels' sizes are what the original font measured of their
// texts; front ends size labels to their text instead, so that no font clips them.
inline constexpr std::array<ControlLayout, 5> Controls = {{
    {"Label1", ControlKind::Label, 34, 33, 135, 12, "2βの「zuv.dat」を指定して、"},
    {"Button2", ControlKind::PushButton, 32, 52, 73, 25, "参照(&B)..."},
    {"Label2", ControlKind::Label, 34, 105, 177, 12, "↓押すと、「pages.wbx」を作ります。"},
    {"Button1", ControlKind::PushButton, 32, 124, 117, 33, "変換(&C)"},
    {"Label3", ControlKind::Label, 34, 193, 255, 12, "このプログラム（ｺﾝﾊﾞﾀ）のカレントに生成されます。"},
}};

// Tab order: Convert (Button1) first, then Browse (Button2), the default button.
inline constexpr std::array<std::string_view, 2> TabOrder = {"Button1", "Button2"};
inline constexpr std::string_view DefaultButton = "Button2";

// The open-file dialog's choices: data files first (selected), then all files.
struct FileFilter {
    std::string_view label;
    std::string_view pattern;
};
inline constexpr std::array<FileFilter, 2> OpenFilters = {{
    {"*.dat", "*.dat"},
    {"すべてのファイル", "*.*"},
}};

inline constexpr std::string_view CompletionText = "完了です";
inline constexpr std::string_view CompletionCaption = "Quimbalet";

// Shown at start when the program runs from inside the temporary folder; the user may go on.
inline constexpr std::string_view NoticeCaption = "Quimbalet";
inline constexpr std::string_view TemporaryFolderNotice =
    "このプログラムは、一時フォルダの中から起動されています。zip ファイルを展開せずに、開いた"
    "中から Quimbalet.exe を起動するとこうなります。このまま変換すると、pages.wbx は一時フォルダに"
    "作られ、あとで消えてしまいます。\n"
    "\n"
    "いったんこのプログラムを閉じてください。zip ファイルを右クリックして「すべて展開」で取り出し、"
    "取り出したフォルダの Quimbalet.exe を 1.26 のフォルダにコピーしてから、そちらを起動してください。";

}  // namespace quimbalet::ui
