// make-sample-pages: writes a small sample zuv.dat and zuv.ini, with Japanese page and button
// names in Shift-JIS, into the folder given on the command line.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "PageDataBuilder.h"

using quimbalet::pagedata::Button;
using quimbalet::pagedata::Page;
using quimbalet::pagedata::PageDataBuilder;

namespace {

// Shift-JIS texts.
const std::string Tools = "\x83\x63\x81\x5b\x83\x8b";                                  // ツール
const std::string Notepad = "\x83\x81\x83\x82\x92\xa0";                                // メモ帳
const std::string Calculator = "\x93\x64\x91\xec";                                     // 電卓
const std::string Paint = "\x83\x79\x83\x43\x83\x93\x83\x67";                          // ペイント
const std::string Favourites = "\x82\xa8\x8b\x43\x82\xc9\x93\xfc\x82\xe8";             // お気に入り
const std::string Internet = "\x83\x43\x83\x93\x83\x5e\x81\x5b\x83\x6c\x83\x62\x83\x67";  // インターネット
// The second byte here, 0x5C, is also the ASCII backslash, so code that scans this text byte by
// byte for path separators finds one inside a character.
const std::string Spreadsheet = "\x95\x5c\x8c\x76\x8e\x5a";                            // 表計算
const std::string Games = "\x83\x51\x81\x5b\x83\x80";                                  // ゲーム
const std::string OpenManual = "\x90\xe0\x96\xbe\x8f\x91\x82\xf0\x8a\x4a\x82\xad";     // 説明書を開く

// The program path fills two slots, ProgramPath and IconPath. Index is the button's place on its
// page, counted from 0, and the caller must keep it in step with the list order.
Button MakeButton(std::string name, std::string program, std::string hint, int index) {
    Button button;
    // The order of the slots is fixed by Button::texts. An empty string still takes up a whole
    // field in the record.
    button.texts = {name, program, "", "C:\\Windows", program, "", hint, ""};
    button.numbers = {index, 0, 0, 1, 0, 0};
    button.flags = {1, 0, 0, 0, 0, 0};
    return button;
}

}  // namespace

int main(int argc, char** argv) {
    // argc counts the program name too, so exactly one argument gives 2. Status 2 means wrong
    // usage and status 1 a failed run.
    if (argc != 2) {
        std::fprintf(stderr, "Usage: make-sample-pages FOLDER\n");
        return 2;
    }
    try {
        const std::filesystem::path folder = argv[1];
        // Missing parent folders are made as well, and an existing folder is no error. WriteFile
        // opens files but creates no folders, so this must come first.
        std::filesystem::create_directories(folder);

        PageDataBuilder builder;
        // Worked size: 19 bytes up to the end of the name, records of 276 and 284 bytes with their
        // size fields, and a gap of 4 make 583, so AddPage adds no padding.
        builder.AddPage({Tools,
                         {MakeButton(Notepad, "C:\\Windows\\notepad.exe", Notepad, 0),
                          MakeButton(Calculator, "C:\\Windows\\System32\\calc.exe", Calculator, 1)},
                         0});
        builder.AddPage({Favourites,
                         {MakeButton(Internet, "C:\\Program Files\\Browser\\browser.exe", Internet, 0),
                          MakeButton(Spreadsheet, "C:\\Office\\\x95\x5c\x8c\x76\x8e\x5a.exe", Spreadsheet, 1),
                          MakeButton(Paint, "C:\\Windows\\System32\\mspaint.exe", Paint, 2),
                          MakeButton(OpenManual, "C:\\Docs\\manual.txt", OpenManual, 3)},
                         0});
        // A page without buttons, with size 0, so its chunk stays at 4 + 4 + 6 + 5 = 19 bytes.
        builder.AddPage({Games, {}, 0});
        quimbalet::pagedata::WriteFile(folder / "zuv.dat", builder.Bytes());
        // WriteFile leaves the CR LF line ends as they are. Numbers appear plain, with "$" and
        // with "0x", so a reader of this sample has to cope with all three spellings.
        quimbalet::pagedata::WriteFile(folder / "zuv.ini",
                                       "[Page]\r\nVertBtnCount=4\r\nHorzBtnCount=6\r\nBtnHeight=40\r\n"
                                       "BtnWidth=$50\r\nBtnLayout=0\r\nBtnType=1\r\nBtnIcon=0x1\r\n"
                                       "[Btnbar]\r\nVertBtnCount=1\r\nHorzBtnCount=9\r\nBtnHeight=32\r\n"
                                       "BtnWidth=32\r\nBtnLayout=1\r\nBtnType=0\r\nBtnIcon=1\r\n");
        // Only the data file's path goes to standard output; errors go to standard error.
        std::printf("%s\n", (folder / "zuv.dat").string().c_str());
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make-sample-pages: %s\n", error.what());
        return 1;
    }
}
