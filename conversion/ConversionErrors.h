// The failures a conversion run can end with; what() is the exact (UTF-8) text shown to the user.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace quimbalet {

class ConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "ファイル %s は開けません": the page data file cannot be opened, or the settings file is there
// but cannot be opened or read.
class FileOpenError : public ConversionError {
public:
    explicit FileOpenError(const std::filesystem::path& path);
};

// "ファイル %s は読み込めません": the page data file was opened but a read of it failed (an I/O
// error): no damage of its layout, and nothing of the run is kept.
class FileReadError : public ConversionError {
public:
    explicit FileReadError(const std::filesystem::path& path);
};

// "ファイル %s は変換中に変更されました": the page data file was written by another program while
// the run read it; the run keeps nothing, as its result could mix two versions.
class SourceChangedError : public ConversionError {
public:
    explicit SourceChangedError(const std::filesystem::path& path);
};

// "%s に書き込めません": the page file cannot be written.
class FileWriteError : public ConversionError {
public:
    explicit FileWriteError(const std::filesystem::path& path);
};

// "%s に書き込めません" too: the existing page file cannot be read, so it cannot be updated;
// nothing is written.
class PageFileReadError : public ConversionError {
public:
    explicit PageFileReadError(const std::filesystem::path& path);
};

// "%s は変換元のファイルなので書き込めません": the page file is the page data file or the
// settings file (through a link or not).
class InputAsOutputError : public ConversionError {
public:
    explicit InputAsOutputError(const std::filesystem::path& path);
};

// "ファイル %s は設定ファイルと同じファイルです。ページデータには zuv.dat を選んでください": the
// page data file chosen is the settings file itself (zuv.ini chosen as the page data, or a link
// to it), which the run could not open twice; `path` is the page data file as chosen.
class SettingsAsPageDataError : public ConversionError {
public:
    explicit SettingsAsPageDataError(const std::filesystem::path& path);
};

// "メモリが足りません".
class OutOfMemoryError : public ConversionError {
public:
    OutOfMemoryError();
};

// "ファイル %s は壊れています（位置 %d）": the page data file breaks its layout at byte `offset`.
class DamagedFileError : public ConversionError {
public:
    DamagedFileError(const std::filesystem::path& path, std::int64_t offset);
    std::int64_t offset() const { return offset_; }

private:
    std::int64_t offset_;
};

// "このプログラムのフォルダが分かりません": the folder of the running executable, where the page
// file goes, cannot be found.
class ExecutableFolderError : public ConversionError {
public:
    ExecutableFolderError();
};

// "設定ファイル %s がありません": the settings file is missing, or is not a file.
class SettingsFileMissingError : public ConversionError {
public:
    explicit SettingsFileMissingError(const std::filesystem::path& path);
};

// The path as the user knows it, for error texts (UTF-8).
std::string DisplayPath(const std::filesystem::path& path);

}  // namespace quimbalet
