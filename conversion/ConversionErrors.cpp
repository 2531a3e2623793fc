// Texts of the conversion failures.
#include "ConversionErrors.h"

namespace quimbalet {

// Builds the complete message of a failure when the exception is constructed and hands it to the
// runtime_error base, which keeps it for what(). Paths go through DisplayPath first, so they join
// the literals as UTF-8 bytes. The literals must therefore be compiled as UTF-8 too, or one
// message would mix two encodings.
std::string DisplayPath(const std::filesystem::path& path) {
    auto utf8 = path.u8string();
    // In C++20 u8string() holds char8_t, which std::string does not accept directly; the iterators
    // copy the bytes unchanged.
    return std::string(utf8.begin(), utf8.end());
}

FileOpenError::FileOpenError(const std::filesystem::path& path)
    : ConversionError("ファイル " + DisplayPath(path) + " は開けません") {}

FileReadError::FileReadError(const std::filesystem::path& path)
    : ConversionError("ファイル " + DisplayPath(path) + " は読み込めません") {}

SourceChangedError::SourceChangedError(const std::filesystem::path& path)
    : ConversionError("ファイル " + DisplayPath(path) + " は変換中に変更されました") {}

FileWriteError::FileWriteError(const std::filesystem::path& path)
    : ConversionError(DisplayPath(path) + " に書き込めません") {}

// Same text as FileWriteError, so only the type tells a handler which one occurred.
PageFileReadError::PageFileReadError(const std::filesystem::path& path)
    : ConversionError(DisplayPath(path) + " に書き込めません") {}

// `path` is the refused page file, not the input it coincides with.
InputAsOutputError::InputAsOutputError(const std::filesystem::path& path)
    : ConversionError(DisplayPath(path) + " は変換元のファイルなので書き込めません") {}

SettingsAsPageDataError::SettingsAsPageDataError(const std::filesystem::path& path)
    : ConversionError("ファイル " + DisplayPath(path) +
                      " は設定ファイルと同じファイルです。ページデータには zuv.dat を選んでください") {}

OutOfMemoryError::OutOfMemoryError() : ConversionError("メモリが足りません") {}

// The offset goes into the text in decimal, 4096 giving "（位置 4096）", and is kept as a number for
// offset().
DamagedFileError::DamagedFileError(const std::filesystem::path& path, std::int64_t offset)
    : ConversionError("ファイル " + DisplayPath(path) + " は壊れています（位置 " + std::to_string(offset) + "）"),
      offset_(offset) {}

ExecutableFolderError::ExecutableFolderError() : ConversionError("このプログラムのフォルダが分かりません") {}

SettingsFileMissingError::SettingsFileMissingError(const std::filesystem::path& path)
    : ConversionError("設定ファイル " + DisplayPath(path) + " がありません") {}

}  // namespace quimbalet
