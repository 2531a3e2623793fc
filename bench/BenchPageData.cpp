// Large page data files for benchmarks; see BenchPageData.h.
#include "BenchPageData.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "PageDataBuilder.h"

namespace quimbalet::bench {

namespace {

using pagedata::Button;
using pagedata::Page;

// Shift-JIS words. 表 ends in the byte 0x5C ('\'), which must survive as it is.
constexpr std::array<std::string_view, 8> Apps = {
    "\x83\x81\x83\x82\x92\xa0",          // メモ帳
    "\x93\x64\x91\xec",                  // 電卓
    "\x83\x79\x83\x43\x83\x93\x83\x67",  // ペイント
    "\x95\x5c\x8c\x76\x8e\x5a",          // 表計算
    "\x8e\xca\x90\x5e",                  // 写真
    "\x89\xb9\x8a\x79",                  // 音楽
    "\x93\xae\x89\xe6",                  // 動画
    "\x90\xdd\x92\xe8",                  // 設定
};
constexpr std::string_view Document = "\x95\xb6\x8f\x91";                              // 文書
// In this word, PageWord and Tools, one character ends in the byte 0x5B, which is '[' in ASCII, so
// a scan byte by byte meets brackets that are not there.
constexpr std::string_view User = "\x83\x86\x81\x5b\x83\x55\x81\x5b";                  // ユーザー
constexpr std::string_view Documents = "\x83\x68\x83\x4c\x83\x85\x83\x81\x83\x93\x83\x67";  // ドキュメント
constexpr std::string_view AppFolder = "\x83\x41\x83\x76\x83\x8a";                      // アプリ
constexpr std::string_view Opens = "\x82\xf0\x8a\x4a\x82\xab\x82\xdc\x82\xb7";         // を開きます
constexpr std::string_view PageWord = "\x83\x79\x81\x5b\x83\x57";                      // ページ
constexpr std::string_view Tools = "\x83\x63\x81\x5b\x83\x8b";                          // ツール

// Joins the parts' bytes with no separator into a string of its own, so parts that view
// temporaries need to live only until the call returns.
std::string Join(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (auto part : parts) text.append(part);
    return text;
}

// Everything follows from the number, so the same arguments give the same button. Only the Name
// text and the second number depend on `changed`; the Name swaps one byte for one byte, " " for
// "_".
Button MakeButton(int number, bool changed) {
    const std::string n = std::to_string(number);
    // The names repeat every eight buttons: 1 and 9 both take Apps[1], and the appended number
    // tells them apart.
    const std::string_view app = Apps[static_cast<std::size_t>(number) % Apps.size()];
    const std::string program = Join({"C:\\Program Files\\", AppFolder, "\\", app, n, ".exe"});
    Button button;
    button.texts = {
        Join({app, changed ? "_" : " ", n}),                          // Name
        program,                                                      // ProgramPath
        Join({"/open \"C:\\Users\\", User, "\\", Document, n, ".txt\""}),  // Parameter
        Join({"C:\\Users\\", User, "\\", Documents}),                 // WorkFolder
        program,                                                      // IconPath
        number % 4 == 0 ? Join({"C:\\Windows\\", app, ".exe"}) : std::string(),  // OtherPrograms
        Join({app, Opens, "\x81\x69", n, "\x81\x6a"}),                // Hint, with （ ）
        number % 3 == 0 ? std::string("*.txt;*.doc") : std::string(),  // EnumFilesExt
    };
    // The first number is the button's place on its page, as every page before the last is full:
    // button 30 gets 5. `changed` counts as 1 in the second, which stays a single digit from 0 to
    // 6: button 6 gets 6, or 0 when changed.
    button.numbers = {number % ButtonsPerPage, (number + changed) % 7, number % 3, 1, number % 5 - 2, number};
    button.flags = {1, static_cast<std::uint8_t>(number % 2), 0, 0, static_cast<std::uint8_t>(number % 3 == 0), 2};
    return button;
}

}  // namespace

// `made` runs on across pages, so button numbers never restart. With 60 buttons the pages hold 25,
// 25 and 10; with 50 there are two and no empty third; with 0 no page is added.
std::string MakeBenchPageData(int buttons, bool changed) {
    pagedata::PageDataBuilder builder;
    int made = 0;
    for (int page = 0; made < buttons; ++page) {
        Page chunk;
        chunk.name = page == 0 ? std::string(Tools) : Join({PageWord, " ", std::to_string(page)});
        const int count = std::min(ButtonsPerPage, buttons - made);
        for (int i = 0; i < count; ++i) chunk.buttons.push_back(MakeButton(made++, changed));
        builder.AddPage(chunk);
    }
    return builder.Bytes();
}

// The 5 by 5 grid under [Page] equals ButtonsPerPage. Values mix plain decimal with the `$` and
// `0x` prefixes.
std::string BenchSettings() {
    return "[Page]\r\nVertBtnCount=5\r\nHorzBtnCount=5\r\nBtnHeight=40\r\nBtnWidth=$50\r\n"
           "BtnLayout=0\r\nBtnType=1\r\nBtnIcon=0x1\r\n"
           "[Btnbar]\r\nVertBtnCount=1\r\nHorzBtnCount=9\r\nBtnHeight=32\r\nBtnWidth=32\r\n"
           "BtnLayout=1\r\nBtnType=0\r\nBtnIcon=1\r\n";
}

}  // namespace quimbalet::bench
