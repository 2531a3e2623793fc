// make-fuzz-seeds: writes the seed corpus of every fuzz target, made by our page data builder,
// into FOLDER/<target>/. The seeds cover each layout rule once: pages with and without
// buttons, the 300/301 boundary, a tag off the unit boundary, extreme numbers and flags, texts
// with zero bytes, and each kind of damage; whole runs also over page files of earlier runs.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/AnsiCodePage.h"
#include "ConversionErrors.h"
#include "ConvertPages.h"
#include "PageDataBuilder.h"

namespace {

using quimbalet::pagedata::Button;
using quimbalet::pagedata::Page;
using quimbalet::pagedata::PageDataBuilder;

const std::string Notepad = "\x83\x81\x83\x82\x92\xa0";      // メモ帳
const std::string Spreadsheet = "\x95\x5c\x8c\x76\x8e\x5a";  // 表計算, with the byte '\'
const std::string PageWord = "\x83\x79\x81\x5b\x83\x57";     // ページ, with the byte '['

Button MakeButton(const std::string& name, int index) {
    Button button;
    button.texts = {name, "C:\\Windows\\notepad.exe", "/a", "C:\\Windows", "C:\\Windows\\notepad.exe", "", name, "*.txt"};
    button.numbers = {index, 0, 1, 1, 0, 3};
    button.flags = {1, 0, 1, 0, 1, 2};
    return button;
}

std::string Int32(std::int32_t value) { return PageDataBuilder().Int32(value).Bytes(); }

std::vector<std::string> PageDataSeeds() {
    std::vector<std::string> seeds;
    seeds.push_back("");

    PageDataBuilder sample;
    sample.AddPage({"Tools", {MakeButton(Notepad, 0), MakeButton(Spreadsheet, 1)}, 0});
    sample.AddPage({PageWord, {MakeButton(Notepad, 0), MakeButton(Spreadsheet, 1), MakeButton("x", 2)}, 0});
    sample.AddPage({"Empty", {}, 0});
    const std::string good = sample.Bytes();
    seeds.push_back(good);

    // The boundary: S = 300 has no buttons, S = 301 has.
    seeds.push_back(PageDataBuilder().AddPage({"A", {}, 300}).AddPage({"B", {MakeButton("b", 0)}, 0}).Bytes());
    // A tag two bytes off the unit boundary is not seen; one on it is.
    seeds.push_back("xx" + good);
    seeds.push_back("xxxx" + good);
    // Extreme numbers and flags, a zero byte inside a text, padding after a record.
    Button extreme = MakeButton(std::string("abc\0def", 7), -1);
    extreme.numbers = {-1, INT32_MIN, INT32_MAX, 0, 1, -2};
    extreme.flags = {255, 0, 128, 1, 254, 7};
    extreme.padding = 12;
    seeds.push_back(PageDataBuilder().AddPage({"Z", {extreme, extreme}, 0}).Bytes());
    // Texts whose length is 0, 1 or negative.
    seeds.push_back(PageDataBuilder().Raw("PGDT").Int32(4 + 9).Int32(0).TextField(0, std::string(5, '\0')).Bytes());
    seeds.push_back(PageDataBuilder().Raw("PGDT").Int32(4 + 9).Int32(0).TextField(-7, std::string(5, '\0')).Bytes());

    // Damage: negative sizes, sizes past the end, a cut file, bytes left over, a huge text.
    seeds.push_back(good + "PGDT" + Int32(-1) + std::string(16, '\0'));
    const std::string withRecord = PageDataBuilder().AddPage({"R", {MakeButton("r", 0)}, 0}).Bytes();
    std::string negativeRecord = withRecord;
    negativeRecord.replace(8 + 4 + 4 + 1 + 5, 4, Int32(-4));
    seeds.push_back(negativeRecord);
    seeds.push_back(good + "PGDT" + Int32(1000) + std::string(20, '\0'));
    seeds.push_back(good.substr(0, good.size() / 2));
    seeds.push_back(good.substr(0, good.size() - 7));
    seeds.push_back(good + "PGD");
    seeds.push_back(good + "P");
    seeds.push_back(PageDataBuilder().Raw("PGDT").Int32(4 + 4 + 8).Int32(0).Int32(INT32_MAX).Filler(8).Bytes());
    // A record that is not the last ends four bytes before its page: the next record's size
    // field would lie at the page's end.
    Button padded = MakeButton("p", 0);
    padded.padding = 200;
    const std::string record = PageDataBuilder().Record(padded).Bytes();
    seeds.push_back(PageDataBuilder()
                        .Raw("PGDT")
                        .Int32(static_cast<std::int32_t>(4 + 10 + record.size() + 4))
                        .Int32(0)
                        .Text("R")
                        .Raw(record)
                        .Filler(4)
                        .Bytes());
    return seeds;
}

// A profile store input: the existing file, then writes (see ProfileStoreFuzz.cpp).
struct StoreInput {
    std::string bytes;
    explicit StoreInput(const std::string& existing) {
        bytes += static_cast<char>(existing.size() & 0xFF);
        bytes += static_cast<char>(existing.size() >> 8);
        bytes += existing;
    }
    // Pool names by index: 2 Static, 3 PageName, 4 Page0, 5 page0, 7 Page0Button0, 8 Index,
    // 10 Name, 15 Mine, 16 Keep, 23 ページ.
    StoreInput& Text(char section, char key, const std::string& value) {
        bytes += '\0';
        bytes += section;
        bytes += key;
        bytes += static_cast<char>(value.size());
        bytes += value;
        return *this;
    }
    StoreInput& Integer(char section, char key, std::int32_t value) {
        bytes += '\1';
        bytes += section;
        bytes += key;
        bytes += Int32(value);
        return *this;
    }
    StoreInput& InTurn(char section, char key, const std::string& first, const std::string& last) {
        bytes += '\2';
        bytes += section;
        bytes += key;
        for (const std::string* value : {&first, &last}) {
            bytes += static_cast<char>(value->size());
            bytes += *value;
        }
        return *this;
    }
    StoreInput& IntegersInTurn(char section, char key, std::int32_t first, std::int32_t last) {
        bytes += '\3';
        bytes += section;
        bytes += key;
        bytes += Int32(first) + Int32(last);
        return *this;
    }
    // Key names by their index in KeyPool: 0 Name, 1 Hint, 3 ImageID, 4 Index, 7 key.
    StoreInput& NewSection(char section, const std::vector<std::pair<char, std::string>>& keyValues) {
        bytes += '\4';
        bytes += section;
        bytes += static_cast<char>(keyValues.size() - 1);
        for (const auto& [key, value] : keyValues) {
            bytes += key;
            bytes += static_cast<char>(value.size());
            bytes += value;
        }
        return *this;
    }
    StoreInput& Read(char section, char key) {
        bytes += '\6';
        bytes += section;
        bytes += key;
        return *this;
    }
};

const std::vector<std::string> ExistingPageFiles = {
    "",
    "[FileInfo]\r\nVersion=123\r\n[Static]\r\nVertCount=1\r\nPageName=Tools\r\n",
    "\xEF\xBB\xBF[Static]\nPageName = old \n\n[Mine]\nKeep=1",
    "; comment\r\nloose=1\r\n[Page0]\r\nName\r\n[page0]\r\nIndex=\"5\"\r\n\r\n\r\n[Other] tail\r\nx=y\r",
    "[" + PageWord + "]\r\n" + Spreadsheet + "=" + Notepad + "\r\n[C\r\nIndex = 1 \r\nIndex=2\r\n",
    // Button sections of an earlier run, one in another case, with keys out of order and missing.
    "[StaticButton0]\r\nHint = old \r\nName=old\r\nImageID=7\r\n\r\n[staticbutton1]\r\nX=1\r\n[Page0Button0]\r\n",
    // Headers that end at their first "]" or have none, vertical tabs, comments that end a
    // section, a line without "=" named as a key, and a "]" that is a second byte.
    "[Static]]\r\n\vVertCount\v=\v9\r\nPageName\r\n; note\r\n\v\r\n[Page0\r\n;a=1\r\n[StaticButton0] x]\r\nName=\x83\x5D\r\n"
    "[\x83\x5D]\r\nk=1",
};

// A file of these units in UTF-16 LE.
std::string Utf16File(std::u16string_view units) {
    std::string file = "\xFF\xFE";
    for (const char16_t unit : units) file += {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
    return file;
}

// A file of this code page text in UTF-16 LE.
std::string InUtf16(std::string_view text) {
    std::u16string units;
    quimbalet::AppendUtf16(text, units);
    return Utf16File(units);
}

// The same page files stored in UTF-16 LE, and one with characters outside the code page, a
// lone surrogate and a last odd byte.
std::vector<std::string> ExistingPageFilesInUtf16() {
    std::vector<std::string> files;
    for (const auto& existing : ExistingPageFiles) files.push_back(InUtf16(existing));
    files.push_back(Utf16File(u"; \u4E02\r\n[Static]\r\nPageName=\xD83D\xDE00\r\n[\u00E9]\nName=\xDC00\r[Mine]\r\nKeep=1") + "w");
    // Names with characters outside the code page, which are no names the program asks for;
    // a file of only the mark.
    files.push_back(Utf16File(u"[Stat\u00EDc]\r\nPageName=x\r\n[Static]\r\nPag\u00E9Name=y\r\n[Pag\u00E90]\r\nVertCount=1\r\n"));
    files.push_back(Utf16File(u""));
    return files;
}

std::vector<std::string> ProfileStoreSeeds() {
    std::vector<std::string> seeds;
    std::vector<std::string> existingFiles = ExistingPageFiles;
    for (auto& file : ExistingPageFilesInUtf16()) existingFiles.push_back(std::move(file));
    for (const auto& existing : existingFiles) {
        seeds.push_back(StoreInput(existing).bytes);
        seeds.push_back(StoreInput(existing)
                            .Integer(0, 1, 123)
                            .Text(2, 3, "Bar")
                            .Text(4, 10, " \"quoted\" ")
                            .Text(5, 10, "a\r\n[Evil]\r\nk=v")
                            .Integer(15, 16, -1)
                            .Text(23, 8, Spreadsheet)
                            .bytes);
        // Texts that are no Shift-JIS: a lead byte at the end, a pair that is none, a
        // character with two codes.
        seeds.push_back(StoreInput(existing)
                            .Text(2, 3, "A\x83")
                            .Text(4, 10, "\x81 B\x87\x90")
                            .InTurn(7, 10, "\x83", "\xED\x40\x83")
                            .NewSection(15, {{0, "\x83\r\nx"}, {1, Notepad + "\x81"}})
                            .bytes);
        // The page file writer's shortcuts: whole new sections, placeholders then values.
        seeds.push_back(StoreInput(existing)
                            .Read(15, 16)
                            .NewSection(7, {{0, Notepad}, {1, " hint "}, {3, "0"}, {4, "a\r\n[Evil]"}})
                            .NewSection(5, {{4, "2"}})
                            .InTurn(2, 3, "", "Tools")
                            .Read(7, 8)
                            .InTurn(7, 10, "", Notepad)
                            .IntegersInTurn(4, 8, 0, 0)
                            .InTurn(23, 8, "x ", "x")
                            .NewSection(2, {{7, "k"}})
                            .bytes);
    }
    return seeds;
}

std::vector<std::string> ProfileIntegerSeeds() {
    return {"123",        "-1",          "+7",          "$FFFFFFFF", "0x7fffffff", "0X80000000", "  42",
            "2147483647", "2147483648",  "-2147483648", "-2147483649", "$100000000", "$0000000001", "0x",
            "$",          "12abc",       "- 1",         "0x-1",       "\t5",        "",           "00012"};
}

// A whole-run input: flags, settings file, existing page file, page data (see ConvertPagesFuzz.cpp).
std::string RunInput(bool hasPrevious, const std::string& ini, const std::string& previous, const std::string& dat) {
    std::string bytes(1, hasPrevious ? '\1' : '\0');
    for (const std::string* part : {&ini, &previous}) {
        bytes += static_cast<char>(part->size() & 0xFF);
        bytes += static_cast<char>(part->size() >> 8);
        bytes += *part;
    }
    return bytes + dat;
}

// The page file a real run makes of `dat`, as far as it gets on damaged data.
std::string PageFileOf(const std::string& dat, const std::string& ini, const std::filesystem::path& folder) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    quimbalet::pagedata::WriteFile((folder / "zuv.dat").string(), dat);
    quimbalet::pagedata::WriteFile((folder / "zuv.ini").string(), ini);
    try {
        quimbalet::ConvertPagesTo(folder / "zuv.dat", folder / "zuv.ini", folder / "pages.wbx");
    } catch (const quimbalet::DamagedFileError&) {
    }
    std::string pages;
    {
        // Closed before the folder goes: Windows removes no file that is open.
        std::ifstream file(folder / "pages.wbx", std::ios::binary);
        pages.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    std::filesystem::remove_all(folder);
    return pages;
}

std::vector<std::string> ConvertPagesSeeds(const std::filesystem::path& scratch) {
    const std::string ini =
        "[Page]\r\nVertBtnCount=4\r\nHorzBtnCount=6\r\nBtnHeight=40\r\nBtnWidth=$50\r\nBtnLayout=0\r\n"
        "BtnType=1\r\nBtnIcon=0x1\r\n[Btnbar]\r\nVertBtnCount=1\r\nHorzBtnCount=9\r\nBtnHeight=32\r\n";
    std::vector<std::string> seeds;
    const auto data = PageDataSeeds();
    for (std::size_t i = 0; i < data.size(); ++i) {
        const auto& previous = ExistingPageFiles[i % ExistingPageFiles.size()];
        seeds.push_back(RunInput(i % 2 == 1, i % 3 == 0 ? "" : ini, previous, data[i]));
    }
    // Settings as Windows reads them where Wine does not: headers ending at their first "]" or
    // without one, vertical tabs around values, comments.
    const std::string windowsIni =
        "[Page]]\r\nVertBtnCount=\v4\v\r\n; HorzBtnCount=1\r\nHorzBtnCount=6\r\n[Btnbar\r\n\vVertBtnCount\v=2\r\n";
    for (std::size_t i = 1; i < 4 && i < data.size(); ++i) {
        seeds.push_back(RunInput(true, windowsIni, ExistingPageFiles.back(), data[i]));
    }
    // Page texts that are no Shift-JIS: stored as the profile functions store them.
    {
        Button odd = MakeButton("A\x83", 0);
        odd.texts[1] = "C:\\\x81 \x87\x90";
        seeds.push_back(RunInput(false, ini, "", PageDataBuilder().AddPage({"\x83", {odd}, 0}).Bytes()));
    }
    // Settings and page files in UTF-16, settings with a UTF-8 byte order mark.
    const auto utf16Files = ExistingPageFilesInUtf16();
    for (std::size_t i = 0; i < utf16Files.size() && i < data.size(); ++i) {
        seeds.push_back(RunInput(true, i % 2 == 0 ? InUtf16(ini) : "\xEF\xBB\xBF" + ini, utf16Files[i], data[i]));
    }
    // Runs over a page file an earlier run made: of the same data, where every section already
    // reads as it would be written, and of the next seed's data, where some do and some not.
    for (std::size_t i = 1; i < 6 && i + 1 < data.size(); ++i) {
        const std::string own = PageFileOf(data[i], ini, scratch);
        if (own.size() > 0xFFFF) continue;
        seeds.push_back(RunInput(true, ini, own, data[i]));
        seeds.push_back(RunInput(true, ini, own, data[i + 1]));
    }
    return seeds;
}

void WriteSeeds(const std::filesystem::path& folder, const std::vector<std::string>& seeds) {
    std::filesystem::create_directories(folder);
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        std::string name = std::to_string(i);
        name = "seed-" + std::string(3 - std::min<std::size_t>(3, name.size()), '0') + name;
        quimbalet::pagedata::WriteFile((folder / name).string(), seeds[i]);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: make-fuzz-seeds FOLDER\n");
        return 2;
    }
    try {
        const std::filesystem::path folder = argv[1];
        WriteSeeds(folder / "page_data_reader", PageDataSeeds());
        WriteSeeds(folder / "profile_store", ProfileStoreSeeds());
        WriteSeeds(folder / "profile_integer", ProfileIntegerSeeds());
        WriteSeeds(folder / "convert_pages", ConvertPagesSeeds(folder / "scratch"));
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make-fuzz-seeds: %s\n", error.what());
        return 1;
    }
}
