// What the page-file tests of every platform share: sample page data and settings, an injected
// write fault, and a run whose outcome is a number (a run made as another user, in a child, can
// only report that).
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "ConversionErrors.h"
#include "ConvertPages.h"
#include "PageDataBuilder.h"
#include "platform/ReplacementFile.h"
#include "support/TempFolder.h"

namespace quimbalet::testsupport {

inline const std::string SampleSettings =
    "[Page]\r\nVertBtnCount=4\r\nHorzBtnCount=6\r\n[Btnbar]\r\nVertBtnCount=1\r\n";

// Page data of `buttons` buttons, 25 to a page, with Shift-JIS names.
inline std::string SamplePageData(int buttons) {
    pagedata::PageDataBuilder builder;
    for (int made = 0, page = 0; made < buttons; ++page) {
        pagedata::Page chunk{"\x83\x79\x81\x5b\x83\x57" + std::to_string(page), {}, 0};  // ページN
        for (int i = 0; i < 25 && made < buttons; ++i, ++made) {
            pagedata::Button button;
            const std::string n = std::to_string(made);
            button.texts = {"\x83\x81\x83\x82\x92\xa0" + n, "C:\\Program Files\\app" + n + ".exe", "/open", "C:\\Work",
                            "C:\\Program Files\\app" + n + ".exe", "", "\x95\x5c\x8c\x76\x8e\x5a" + n, "*.txt"};
            button.numbers = {i, 0, 1, 1, 0, made};
            button.flags = {1, 0, 0, 0, 1, 2};
            chunk.buttons.push_back(button);
        }
        builder.AddPage(chunk);
    }
    return builder.Bytes();
}

// A page file from an earlier run over other data, with a section of the user's own.
inline std::string PreviousPageFile() {
    const TempFolder earlier;
    WriteFile(earlier / "zuv.dat", SamplePageData(3));
    WriteFile(earlier / "zuv.ini", SampleSettings);
    ConvertPagesTo(earlier / "zuv.dat", earlier / "zuv.ini", earlier / "pages.wbx");
    return ReadFile(earlier / "pages.wbx").value() + "[Mine]\r\nKeep=1\r\n";
}

// Installs a write fault (see platform/ReplacementFile.h) for the life of the guard.
class WriteFault {
public:
    explicit WriteFault(std::function<bool(std::size_t)> fault) { SetWriteFaultForTesting(std::move(fault)); }
    ~WriteFault() { SetWriteFaultForTesting({}); }
    WriteFault(const WriteFault&) = delete;
    WriteFault& operator=(const WriteFault&) = delete;
};

// How a run ended.
enum Outcome : int {
    Converted = 0,
    WriteFailed = 1,
    OpenFailed = 2,
    InputAsOutput = 3,
    OtherFailure = 4,
    WrongText = 5
};

inline const char* OutcomeName(int outcome) {
    switch (outcome) {
        case Converted: return "converted";
        case WriteFailed: return "FileWriteError";
        case OpenFailed: return "FileOpenError";
        case InputAsOutput: return "InputAsOutputError";
        case OtherFailure: return "another failure";
        case WrongText: return "the right failure with the wrong text";
        case 100: return "could not become another user";
        default: return "ended by a signal, or the watchdog";
    }
}

// Runs a conversion; the failure's text must name the page file as it was given.
inline int ConvertForOutcome(const std::filesystem::path& dat, const std::filesystem::path& ini,
                             const std::filesystem::path& pages) {
    try {
        ConvertPagesTo(dat, ini, pages);
        return Converted;
    } catch (const FileWriteError& error) {
        return error.what() == DisplayPath(pages) + " に書き込めません" ? WriteFailed : WrongText;
    } catch (const FileOpenError&) {
        return OpenFailed;
    } catch (const InputAsOutputError& error) {
        return error.what() == DisplayPath(pages) + " は変換元のファイルなので書き込めません" ? InputAsOutput : WrongText;
    } catch (const ConversionError&) {
        return OtherFailure;
    }
}

}  // namespace quimbalet::testsupport
