// What the conversion relies on of an INI profile store, as one table of cases run against our
// ProfileStore and, on Windows, against the system's GetPrivateProfileStringA /
// WritePrivateProfileStringA. The table says what Windows itself does. Where the system's
// functions have a quirk we chose not to copy, or where Wine (which runs them in our tests)
// does otherwise than Windows, the case says so and names the evidence for Windows: the
// difference is reported, not failed.
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ConversionErrors.h"
#include "ProfileStore.h"
#include "platform/FileSystem.h"
#include "platform/ReplacementFile.h"
#include "support/ProfileUpdates.h"
#include "support/TempFolder.h"
#include "support/Utf16File.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace quimbalet {
namespace {

using quimbalet::testsupport::ReadFile;
using quimbalet::testsupport::TempFolder;
using quimbalet::testsupport::Utf16File;
using quimbalet::testsupport::WriteFile;

// A profile store as the contract sees it: a file, read and written by section and key.
class ProfileBackend {
public:
    virtual ~ProfileBackend() = default;
    // The value, or nothing when the section or key is missing.
    virtual std::optional<std::string> Read(const std::filesystem::path& file, const std::string& section,
                                            const std::string& key) = 0;
    // False when the file could not be written.
    virtual bool Write(const std::filesystem::path& file, const std::string& section, const std::string& key,
                       const std::string& value) = 0;
};

// Our store, used as the page file writer uses it: the file read, changed, put back whole.
class OurStore : public ProfileBackend {
public:
    std::optional<std::string> Read(const std::filesystem::path& file, const std::string& section,
                                    const std::string& key) override {
        std::error_code error;
        if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
        return ProfileStore(ReadFile(file).value()).ReadString(section, key);
    }

    bool Write(const std::filesystem::path& file, const std::string& section, const std::string& key,
               const std::string& value) override {
        try {
            // Read through the replacement, which holds the file for itself.
            ReplacementFile replacement(file);
            std::string text(static_cast<std::size_t>(replacement.PreviousSize()), '\0');
            text.resize(replacement.ReadPrevious(0, text.data(), text.size()));
            ProfileStore store = replacement.HasPrevious() ? ProfileStore(text) : ProfileStore();
            testsupport::WriteOne(store, section, key, value);
            store.BeginWriteOut([&](const char* data, std::size_t size) { replacement.Write(data, size); });
            store.EndWriteOut();
            replacement.Commit();
            return true;
        } catch (const FileWriteError&) {
            return false;
        }
    }
};

#ifdef _WIN32
// The system's own profile functions, with ANSI (code page) names, as the original program called them.
class SystemProfileFunctions : public ProfileBackend {
public:
    std::optional<std::string> Read(const std::filesystem::path& file, const std::string& section,
                                    const std::string& key) override {
        static const char Missing[] = "\x01(missing)";
        std::string buffer(70000, '\0');
        const DWORD length = ::GetPrivateProfileStringA(section.c_str(), key.c_str(), Missing, buffer.data(),
                                                        static_cast<DWORD>(buffer.size()), Ansi(file).c_str());
        buffer.resize(length);
        if (buffer == Missing) return std::nullopt;
        return buffer;
    }

    bool Write(const std::filesystem::path& file, const std::string& section, const std::string& key,
               const std::string& value) override {
        const std::string name = Ansi(file);
        const bool written = ::WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), name.c_str());
        ::WritePrivateProfileStringA(nullptr, nullptr, nullptr, name.c_str());  // flush
        return written;
    }

private:
    static std::string Ansi(const std::filesystem::path& path) {
        const std::wstring wide = path.wstring();
        const int size = ::WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
        std::string ansi(static_cast<std::size_t>(size), '\0');
        ::WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, ansi.data(), size, nullptr, nullptr);
        ansi.resize(static_cast<std::size_t>(size - 1));
        return ansi;
    }
};
#endif

enum class Place { InFolder, InMissingFolder, WhereAFolderIs };

struct Write {
    std::string section, key, value;
    bool succeeds = true;
};

struct Read {
    std::string section, key;
    std::optional<std::string> value;
};

struct ContractCase {
    const char* name;
    std::optional<std::string> initial;  // the file before; nothing: no file
    std::vector<Write> writes;
    std::optional<std::string> final;  // the file after the writes; nothing: no file
    std::vector<Read> reads;           // after the writes
    // Where the system's functions differ: a quirk we do not copy, or what Wine does otherwise.
    struct SystemDifference {
        const char* quirk = nullptr;
        const char* wine = nullptr;
    } systemDiffers{};
    Place place = Place::InFolder;
    // The quirk is worse than a difference: the system's functions read memory they never
    // wrote, and may crash the test.
    bool systemUnsafe = false;
};

constexpr ContractCase::SystemDifference Quirk(const char* quirk) { return {quirk, nullptr}; }
// Where Wine does otherwise than Windows: what Wine does, and the evidence of what Windows
// does. The public suite of tests run on Windows is the GitHub repository
// WelliSolutions/IniFileFormatReverseEngineering (its test classes are named).
constexpr ContractCase::SystemDifference WineDiffers(const char* wine) { return {nullptr, wine}; }

const std::string Long(40000, 'v');
const auto Utf8MarkOnWine = WineDiffers(
    "Wine takes a UTF-8 byte order mark as a mark and writes in UTF-8; Windows keeps the bytes in the first line "
    "(UTF8_Tests)");
// A character outside the code page: Windows gives a look-alike where it has one.
#ifdef _WIN32
const std::string LookAlikeOfEAcute = "ex";
#else
const std::string LookAlikeOfEAcute = "?x";
#endif

const ContractCase Cases[] = {
    // Reading.
    {"LineEndsOfEveryKind", "[A]\nk=1\r[B]\r\nk=2\r\n[C]\r\nk=3", {}, std::nullopt,
     {{"A", "k", "1"}, {"B", "k", "2"}, {"C", "k", "3"}}},
    {"HeaderEndsAtTheFirstBracketAndNeedsNone", "[S]x] tail\r\nk=1\r\n[C  \r\nj=2\r\n", {}, std::nullopt,
     {{"S", "k", "1"}, {"S]x", "k", std::nullopt}, {"S", "j", std::nullopt}, {"C", "j", "2"}},
     WineDiffers("Wine ends a header's name at its last ] and takes a line without ] for no header; Windows ends it "
                 "at the first ] and needs none (SquareBracket_Tests)")},
    {"HeaderWithoutBracketIsUpdated", "[Static]\r\nk=1\r\n[Page0\r\nk=2\r\nj=4\r\n", {{"Page0", "k", "3"}, {"Static", "j", "5"}},
     "[Static]\r\nk=1\r\nj=5\r\n[Page0\r\nk=3\r\nj=4\r\n",
     {{"Page0", "k", "3"}, {"Page0", "j", "4"}, {"Static", "k", "1"}, {"Static", "j", "5"}},
     WineDiffers("Wine takes [Page0 for no header: the lines under it are [Static]'s, Static's j is written there, "
                 "and a second [Page0] is added; Windows takes it for the header of Page0 (SquareBracket_Tests)")},
    {"HeaderEndingAtTheFirstBracketIsUpdated", "[Page0]]\r\nk=1\r\n", {{"Page0", "k", "2"}}, "[Page0]]\r\nk=2\r\n",
     {{"Page0", "k", "2"}},
     WineDiffers("Wine takes [Page0]] for the header of Page0] and adds a second [Page0]; Windows ends the name at the "
                 "first ] (SquareBracket_Tests)")},
    {"VerticalTabsAreBlanks", "\v[\vSec\v]\r\n\vkey\v=\v7\v\r\n", {}, std::nullopt, {{"Sec", "key", "7"}}},
    {"KeyWithVerticalTabsIsReplaced", "[Page0]\r\n\vVertCount\v=\v9\r\n", {{"Page0", "VertCount", "5"}},
     "[Page0]\r\nVertCount=5\r\n", {{"Page0", "VertCount", "5"}}},
    {"CommentIsNoKey", "[S]\r\n;k=1\r\n \t;j=2\r\n", {}, std::nullopt, {{"S", ";k", std::nullopt}, {"S", "k", std::nullopt}},
     WineDiffers("Wine reads a line starting with ; as a key; Windows takes it for a comment (Semicolon_Tests)")},
    {"NamesMatchWithoutAsciiCase", "[Sec]\r\nKey=v\r\n", {}, std::nullopt, {{"SEC", "KEY", "v"}, {"sec", "key", "v"}}},
    {"SpacesAroundNamesAndValues", "[ Sec ]\r\n \t key \t= a b \t\r\n", {}, std::nullopt, {{"Sec", "key", "a b"}}},
    {"OnePairOfQuotesDropped", "[S]\r\nd=\"5\"\r\ns='x'\r\nm=\"y'\r\ni=a\"b\"\r\n", {}, std::nullopt,
     {{"S", "d", "5"}, {"S", "s", "x"}, {"S", "m", "\"y'"}, {"S", "i", "a\"b\""}}},
    {"EmptyValueAndLineWithoutEquals", "[S]\r\nempty=\r\nbare\r\n", {}, std::nullopt,
     {{"S", "empty", ""}, {"S", "bare", std::nullopt}}},
    {"ValueSplitAtTheFirstEquals", "[S]\r\na=b=c\r\n", {}, std::nullopt, {{"S", "a", "b=c"}}},
    {"FirstOfDuplicatesCounts", "[S]\r\nk=1\r\nk=2\r\n[s]\r\nk=3\r\nj=4\r\n", {}, std::nullopt,
     {{"S", "k", "1"}, {"S", "j", std::nullopt}}},
    {"ZeroByteEndsTheValue", std::string("[S]\r\nk=ab\0cd\r\n", 14), {}, std::nullopt, {{"S", "k", "ab"}}},
    {"ShiftJisBytesReadAsTheyAre", "[\x83\x79\x81\x5B\x83\x57]\r\n\x96\xBC=\x83\x5C\x83\x74\x83\x67[\x81\x5B]\r\n", {},
     std::nullopt, {{"\x83\x79\x81\x5B\x83\x57", "\x96\xBC", "\x83\x5C\x83\x74\x83\x67[\x81\x5B]"}}},
    // A "]" that is the second byte of a character (83 5D, ゾ) ends no name.
    {"ShiftJisSecondByteBracket", "[\x83\x5D]\r\nk=1\r\n[\x83\x5D\x83\x5D]\r\nj=2\r\n", {{"\x83\x5D", "n", "3"}},
     "[\x83\x5D]\r\nk=1\r\nn=3\r\n[\x83\x5D\x83\x5D]\r\nj=2\r\n", {{"\x83\x5D", "k", "1"}, {"\x83\x5D\x83\x5D", "j", "2"}}},
    {"Utf8MarkHidesAHeaderOnItsLine", "\xEF\xBB\xBF[S]\r\nk=v\r\n", {}, std::nullopt, {{"S", "k", std::nullopt}},
     Utf8MarkOnWine},
    {"MissingFileSectionOrKey", std::nullopt, {}, std::nullopt, {{"S", "k", std::nullopt}}},
    {"LinesBeforeTheFirstSection", "k=0\r\n[S]\r\n", {}, std::nullopt, {{"", "k", std::nullopt}},
     WineDiffers("Wine reads the lines before the first header as a section named \"\"; Windows reaches them by no "
                 "name (SquareBracket_Tests)")},

    // Writing.
    {"NewFile", std::nullopt, {{"FileInfo", "Version", "123"}, {"Static", "PageName", ""}, {"Static", "HorzCount", "5"}},
     "[FileInfo]\r\nVersion=123\r\n[Static]\r\nPageName=\r\nHorzCount=5\r\n", {{"Static", "PageName", ""}}},
    {"ReplacedKeyKeepsItsPlaceAndSpelling", "[Sec]\r\nKey=1\r\nother=2\r\n", {{"SEC", "KEY", "9"}},
     "[Sec]\r\nKey=9\r\nother=2\r\n", {}},
    {"NewKeyAfterTheSectionsLastLine", "[A]\r\nk=1\r\nnote\r\n[B]\r\nk=2\r\n", {{"A", "new", "3"}},
     "[A]\r\nk=1\r\nnote\r\nnew=3\r\n[B]\r\nk=2\r\n", {}},
    {"NewKeyAboveTheCommentsThatEndTheSection", "[A]\r\nk=1\r\n; note\r\n[B]\r\nk=2\r\n", {{"A", "new", "3"}},
     "[A]\r\nk=1\r\nnew=3\r\n; note\r\n[B]\r\nk=2\r\n", {},
     WineDiffers("Wine puts a new key after the section's last line that is not blank; Windows after its last line "
                 "that is neither blank nor a comment (Semicolon_Tests; for comments already in the file, inferred)")},
    {"NewEntriesAboveTheCommentsWritten", "[S]\r\n", {{"S", "z", ""}, {"S", ";y", ""}, {"S", "a", ""}, {"S", ";b", ""}, {"S", ";c", ""}},
     "[S]\r\nz=\r\na=\r\n;c=\r\n;b=\r\n;y=\r\n", {{"S", "a", ""}},
     WineDiffers("Wine writes the entries in turn; Windows keeps the comments below the keys, the latest first "
                 "(Semicolon_Tests)")},
    {"LineWithoutEqualsIsNoKey", "[Static]\r\nPageName\r\n", {{"Static", "PageName", "x"}},
     "[Static]\r\nPageName\r\nPageName=x\r\n", {{"Static", "PageName", "x"}},
     WineDiffers("Wine fills in the line without =; Windows leaves such a line out of the section's keys (Wine's own "
                 "conformance test of the key list, kernel32's profile test, which passes on Windows)")},
    {"NewSectionAtTheEndAfterALineEnd", "[A]\r\nk=1", {{"B", "k", "2"}}, "[A]\r\nk=1\r\n[B]\r\nk=2\r\n", {}},
    {"SameValueChangesNothing", "[A]\n k = 1 \n\n", {{"A", "k", "1"}}, "[A]\n k = 1 \n\n", {}},
    {"FirstOfDuplicateSectionsWritten", "[S]\r\nk=1\r\n[s]\r\nk=2\r\n", {{"S", "k", "9"}, {"S", "j", "3"}},
     "[S]\r\nk=9\r\nj=3\r\n[s]\r\nk=2\r\n", {}},
    {"ShiftJisBytesWrittenAsTheyAre", "[\x83\x79\x81\x5B\x83\x57]\r\nold=\x83\x5C\r\n",
     {{"\x83\x79\x81\x5B\x83\x57", "\x96\xBC", "C:\\\x83\x5C\x83\x74\x83\x67\\\x95\x5C.exe"}},
     "[\x83\x79\x81\x5B\x83\x57]\r\nold=\x83\x5C\r\n\x96\xBC=C:\\\x83\x5C\x83\x74\x83\x67\\\x95\x5C.exe\r\n", {}},
    {"UntouchedLinesStayByteForByte", "[A]\n  x = 1 \n\n[B]\nk=1\n", {{"B", "k", "2"}},
     "[A]\n  x = 1 \n\n[B]\nk=2\r\n", {}, Quirk("the whole file is rewritten: blank lines, spaces around = and LF go")},
    {"NewKeyBeforeBlankLines", "[A]\r\nk=1\r\n\r\n[B]\r\nk=2\r\n", {{"A", "new", "3"}},
     "[A]\r\nk=1\r\nnew=3\r\n\r\n[B]\r\nk=2\r\n", {}, Quirk("the whole file is rewritten: blank lines, spaces around = and LF go")},
    {"LineBreakInAValueAddsNoLines", std::nullopt, {{"S", "k", "a\r\n[Evil]\r\nk=v"}}, "[S]\r\nk=a\r\n",
     {{"Evil", "k", std::nullopt}}, Quirk("a CR or LF in a value is written raw and starts new lines")},
    {"LongValueWrittenWhole", std::nullopt, {{"S", "k", Long}}, "[S]\r\nk=" + Long + "\r\n", {{"S", "k", Long}},
     Quirk("a value over 32,766 bytes is cut or replaced"), Place::InFolder, true},
    {"ValueWrittenWithItsSpaces", std::nullopt, {{"S", "k", " a "}}, "[S]\r\nk= a \r\n", {{"S", "k", "a"}},
     WineDiffers("Wine drops a written value's leading spaces; Windows writes them (WhiteSpace_Tests)")},
    // Texts go through UTF-16 and back, as the ANSI functions take them.
    {"TextsStoredAsWindowsStoresThem", "[S]\r\n",
     {{"S", "lead", "A\x83"}, {"S", "pair", "\x81 B"}, {"S", "twoCodes", "\x87\x90"}, {"S\x83", "k\x83", "\x83\x5C\x83\x5D"}},
     "[S]\r\nlead=A\r\npair=\x81\x45" "B\r\ntwoCodes=\x81\xE0\r\nk=\x83\x5C\x83\x5D\r\n",
     {{"S", "lead", "A"}, {"S", "pair", "\x81\x45" "B"}, {"S", "k", "\x83\x5C\x83\x5D"}}},
    {"Utf8MarkKeptInItsLine", "\xEF\xBB\xBF[S]\r\nk=1\r\n", {{"S", "k", "2"}}, "\xEF\xBB\xBF[S]\r\nk=1\r\n[S]\r\nk=2\r\n",
     {}, Utf8MarkOnWine},

    // Files in UTF-16 LE: read and written through the ANSI code page (932).
    {"Utf16Read", Utf16File(u"[S]\r\nPageName=\u30C4\u30FC\u30EB\r\n"), {}, std::nullopt,
     {{"S", "PageName", "\x83\x63\x81\x5B\x83\x8B"}, {"S", "Other", std::nullopt}}},
    {"Utf16SectionNamedInShiftJis", Utf16File(u"[\u30C4\u30FC\u30EB]\r\nk=1\r\n"), {}, std::nullopt,
     {{"\x83\x63\x81\x5B\x83\x8B", "k", "1"}}},
    {"Utf16LineEndsOfEveryKind", Utf16File(u"[A]\nk=1\r[B]\r\nk=2\r\n[C]\rk=3"), {}, std::nullopt,
     {{"A", "k", "1"}, {"B", "k", "2"}, {"C", "k", "3"}}},
    // One "?" for each unit the code page lacks; the system's look-alikes are its own.
    {"Utf16CharactersOutsideTheCodePageRead",
     Utf16File(u"[S]\r\na=\u4E02x\r\nb=\xD83D\xDE00x\r\nc=\xD800x\r\nd=\u301Cx\r\ne=\u00E9x\r\n"), {}, std::nullopt,
     {{"S", "a", "?x"}, {"S", "b", "??x"}, {"S", "c", "?x"}, {"S", "d", "?x"}, {"S", "e", LookAlikeOfEAcute}}},
    {"Utf16WrittenValue", Utf16File(u"[S]\r\n"), {{"S", "PageName", "\x83\x63\x81\x5B\x83\x8B"}},
     Utf16File(u"[S]\r\nPageName=\u30C4\u30FC\u30EB\r\n"), {{"S", "PageName", "\x83\x63\x81\x5B\x83\x8B"}}},
    {"Utf16OtherLinesKeepTheirUnits", Utf16File(u"[S]\r\na=\u4E02x\r\nb=1\r\nc=\xD83D\xDE00\r\nd=\xD800\r\n[\u00E9]\r\n"),
     {{"S", "b", "2"}, {"S", "n", "3"}},
     Utf16File(u"[S]\r\na=\u4E02x\r\nb=2\r\nc=\xD83D\xDE00\r\nd=\xD800\r\nn=3\r\n[\u00E9]\r\n"), {}},
    {"Utf16NewSectionAtTheEnd", Utf16File(u"[A]\r\nk=1\r\n"), {{"B", "k", "v"}}, Utf16File(u"[A]\r\nk=1\r\n[B]\r\nk=v\r\n"),
     {}},
    {"Utf16MarkAlone", Utf16File(u""), {{"S", "k", "v"}}, Utf16File(u"\r\n[S]\r\nk=v\r\n"), {{"S", "k", "v"}},
     WineDiffers("Wine writes the first section on the first line; Windows after a line end (UTF16LE_Tests)")},
    // Names compare in UTF-16: one with a character outside the code page is no other.
    {"Utf16NamesComparedExactly", Utf16File(u"[Stat\u00EDc]\r\nk=1\r\n[Static]\r\nk=2\r\nPag\u00E9Name=3\r\n"),
     {{"Static", "PageName", "4"}},
     Utf16File(u"[Stat\u00EDc]\r\nk=1\r\n[Static]\r\nk=2\r\nPag\u00E9Name=3\r\nPageName=4\r\n"),
     {{"Static", "k", "2"}, {"Stat?c", "k", std::nullopt}, {"Static", "PageName", "4"}}},
    // Values compare in UTF-16 too: the file's é is not the "?" (or, on Windows, the e) it reads
    // as, and a value equal in UTF-16 leaves the file as it was.
    {"Utf16ValueComparedInUtf16", Utf16File(u"[S]\r\na=\u00E9\r\nb=\u00E9x\r\n"), {{"S", "a", "?"}, {"S", "b", LookAlikeOfEAcute}},
     Utf16File(u"[S]\r\na=?\r\nb=" + std::u16string(LookAlikeOfEAcute.begin(), LookAlikeOfEAcute.end()) + u"\r\n"),
     {{"S", "a", "?"}, {"S", "b", LookAlikeOfEAcute}}},
    {"Utf16ValueEqualInUtf16KeepsTheFile", Utf16File(u"[S]\r\nk=\u30C4\u2252\r\n"), {{"S", "k", "\x83\x63\x87\x90"}},
     Utf16File(u"[S]\r\nk=\u30C4\u2252\r\n"), {{"S", "k", "\x83\x63\x81\xE0"}}},
    // Bytes that are no character: a lead byte at the end is lost, a lead byte takes any byte
    // after it (U+30FB for a pair that is none), and 80, A0, FD, FE, FF have characters of
    // their own that read back as the bytes.
    {"Utf16BytesThatAreNoCharacter", Utf16File(u"[S]\r\n"),
     {{"S", "lead", "A\x83"}, {"S", "pair", "\x81 B"}, {"S", "single", "\x80\xA0\xFD\xFE\xFF"}},
     Utf16File(u"[S]\r\nlead=A\r\npair=\u30FBB\r\nsingle=\u0080\uF8F0\uF8F1\uF8F2\uF8F3\r\n"),
     {{"S", "lead", "A"}, {"S", "pair", "\x81\x45" "B"}, {"S", "single", "\x80\xA0\xFD\xFE\xFF"}}},
    {"Utf16NamesAndValueEndingInALeadByte", Utf16File(u"[A]\r\n"), {{"S\x83", "k\x83", "v\x83"}},
     Utf16File(u"[A]\r\n[S]\r\nk=v\r\n"), {{"S", "k", "v"}}},
    {"Utf16BigEndianMarkIsNoMark", "\xFE\xFF[A]\r\n[S]\r\nk=1\r\n", {}, std::nullopt,
     {{"S", "k", "1"}, {"A", "k", std::nullopt}},
     WineDiffers("Wine takes FE FF as the mark of UTF-16 BE; Windows does not (UTF16BE_Tests)")},
    {"MissingFolderFailsTheWrite", std::nullopt, {{"S", "k", "1", false}}, std::nullopt, {}, {}, Place::InMissingFolder},
    {"FolderInTheFilesPlaceFailsTheWrite", std::nullopt, {{"S", "k", "1", false}}, std::nullopt, {}, {},
     Place::WhereAFolderIs},
};

struct Backend {
    const char* name;
    std::unique_ptr<ProfileBackend> (*make)();
    bool isSystem;
};

const Backend Ours{"OurStore", [] { return std::unique_ptr<ProfileBackend>(new OurStore); }, false};
#ifdef _WIN32
const Backend System{"SystemProfileFunctions", [] { return std::unique_ptr<ProfileBackend>(new SystemProfileFunctions); },
                     true};
#endif

std::string Shown(const std::optional<std::string>& bytes) {
    if (!bytes) return "(none)";
    std::string shown;
    for (unsigned char c : bytes->substr(0, 200)) {
        if (c == '\r') shown += "\\r";
        else if (c == '\n') shown += "\\n";
        else if (c < 0x20 || c >= 0x7F) shown += "\\x" + std::string(1, "0123456789ABCDEF"[c >> 4]) + "0123456789ABCDEF"[c & 15];
        else shown += static_cast<char>(c);
    }
    return bytes->size() > 200 ? shown + "… (" + std::to_string(bytes->size()) + " bytes)" : shown;
}

// Test names and failure messages show a case by its name.
void PrintTo(const ContractCase& contract, std::ostream* out) { *out << contract.name; }
void PrintTo(const Backend& backend, std::ostream* out) { *out << backend.name; }

class ProfileContract : public ::testing::TestWithParam<std::tuple<Backend, ContractCase>> {};

TEST_P(ProfileContract, Holds) {
    const auto& [backend, contract] = GetParam();
    if (backend.isSystem && contract.systemUnsafe) {
        GTEST_SKIP() << "quirk " << contract.name << ": " << contract.systemDiffers.quirk
                     << "; not run, the system's functions may crash on it";
    }
    TempFolder folder;
    std::filesystem::path file = folder / "store.ini";
    if (contract.place == Place::InMissingFolder) file = folder / "missing" / "store.ini";
    if (contract.place == Place::WhereAFolderIs) std::filesystem::create_directory(file);
    if (contract.initial) WriteFile(file, *contract.initial);

    auto store = backend.make();
    std::vector<std::string> differences;
    for (const auto& write : contract.writes) {
        if (store->Write(file, write.section, write.key, write.value) != write.succeeds) {
            differences.push_back("writing [" + write.section + "] " + write.key + (write.succeeds ? " failed" : " succeeded"));
        }
    }
    std::error_code error;
    const std::optional<std::string> actual =
        std::filesystem::is_regular_file(file, error) ? ReadFile(file) : std::nullopt;
    // Reading leaves the file as it was.
    const std::optional<std::string>& expected = contract.writes.empty() ? contract.initial : contract.final;
    if (actual != expected) differences.push_back("file is " + Shown(actual) + ", contract says " + Shown(expected));
    for (const auto& read : contract.reads) {
        const auto value = store->Read(file, read.section, read.key);
        if (value != read.value) {
            differences.push_back("[" + read.section + "] " + read.key + " reads " + Shown(value) + ", contract says " +
                                  Shown(read.value));
        }
    }

    const auto& [quirk, wine] = contract.systemDiffers;
    if (backend.isSystem && (quirk || wine)) {
        // Known: reported so that the list of differences stays visible.
        std::cout << (quirk ? "[ QUIRK    ] " : "[ WINE     ] ") << contract.name << ": " << (quirk ? quirk : wine)
                  << (differences.empty() ? " (not observed here)" : "") << "\n";
        for (const auto& difference : differences) std::cout << "               " << difference << "\n";
        RecordProperty(quirk ? "quirk" : "wine", quirk ? quirk : wine);
        return;
    }
    for (const auto& difference : differences) ADD_FAILURE() << difference;
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<Backend, ContractCase>>& info) {
    return std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(OurStore, ProfileContract, ::testing::Combine(::testing::Values(Ours), ::testing::ValuesIn(Cases)),
                         CaseName);
#ifdef _WIN32
INSTANTIATE_TEST_SUITE_P(SystemProfileFunctions, ProfileContract,
                         ::testing::Combine(::testing::Values(System), ::testing::ValuesIn(Cases)), CaseName);
#endif

}  // namespace
}  // namespace quimbalet
