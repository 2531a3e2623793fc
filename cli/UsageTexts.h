// The command-line converter's own texts, in English and in Japanese: its help and the messages
// about how it was called and about its output. The failures of a conversion keep the system's
// Japanese texts (ConversionErrors.h); the summary line, read by scripts, stays as it is.
#pragma once

#include <string_view>

namespace quimbalet::cli {

struct UsageTexts {
    std::string_view help;  // --help, and after a wrong call
    // Messages after "quimbalet-cli: "; "%s" stands for the option given.
    std::string_view needsPath;
    std::string_view unknownOption;
    std::string_view onlyOneDataFile;
    std::string_view noDataFile;
    std::string_view cannotWriteOutput;
};

inline constexpr UsageTexts EnglishTexts{
    "Usage: quimbalet-cli [--ini PATH] [--out PATH] ZUV_DAT\n"
    "Converts a version 2β page data file (zuv.dat) into a version 1.26 page file (pages.wbx).\n"
    "\n"
    "  --ini PATH   settings file to read (default: zuv.ini beside ZUV_DAT, its name in any\n"
    "               case); without it nothing is converted\n"
    "  --out PATH   page file to create or update (default: pages.wbx beside this program, its\n"
    "               name in any case)\n"
    "  --help       show this help and exit\n"
    "  --version    show the version and exit\n"
    "\n"
    "An existing page file is updated in place: what the run does not write stays as it was,\n"
    "and the previous file is kept beside it, its name followed by \".bak\" (\"pages.wbx.bak\").\n"
    "\n"
    "Exit status: 0 converted, 1 the conversion failed, 2 wrong usage. The status tells what\n"
    "became of the conversion even when this program's output cannot be written (it then says\n"
    "so on standard error); for --help and --version, whose output is the whole job, an output\n"
    "that cannot be written gives 1.\n"
    "\n"
#ifdef QUIMBALET_HOMEPAGE_URL
    "Reports and questions: " QUIMBALET_HOMEPAGE_URL "\n",
#else
    "The project has no web address yet: report problems to whoever gave you this program.\n",
#endif
    "%s needs a path",
    "unknown option %s",
    "only one page data file can be converted at a time",
    "no page data file given",
    "cannot write to standard output",
};

inline constexpr UsageTexts JapaneseTexts{
    "使い方: quimbalet-cli [--ini パス] [--out パス] ZUV_DAT\n"
    "バージョン 2β のページデータファイル (zuv.dat) をバージョン 1.26 のページファイル\n"
    "(pages.wbx) に変換します。\n"
    "\n"
    "  --ini パス   読む設定ファイル (省略時: ZUV_DAT と同じフォルダの zuv.ini、名前の大文字と\n"
    "               小文字は区別しません)。無いときは変換しません\n"
    "  --out パス   作るか更新するページファイル (省略時: このプログラムと同じフォルダの\n"
    "               pages.wbx、名前の大文字と小文字は区別しません)\n"
    "  --help       この説明を表示して終わります\n"
    "  --version    バージョンを表示して終わります\n"
    "\n"
    "ページファイルがすでにあるときは、そのファイルをその場で更新します。書き込まない部分は\n"
    "そのまま残り、前のファイルは同じフォルダに名前の後に \".bak\" を付けて (\"pages.wbx.bak\")\n"
    "残ります。\n"
    "\n"
    "終了ステータス: 0 は変換できたとき、1 は変換に失敗したとき、2 は使い方が誤っているとき\n"
    "です。結果の表示が書き込めなかったとき (そのことは標準エラー出力に表示します) も、\n"
    "ステータスは変換がどうなったかを表します。\n"
    "ただし --help と --version は、表示が書き込めなかったときは 1 です。\n"
    "\n"
#ifdef QUIMBALET_HOMEPAGE_URL
    "不具合の報告や質問: " QUIMBALET_HOMEPAGE_URL "\n",
#else
    "このソフトには、まだ連絡先のページがありません。不具合は、このソフトを入手した所へ\n"
    "お知らせください。\n",
#endif
    "%s にはパスが要ります",
    "不明なオプション %s",
    "一度に変換できるページデータファイルは一つです",
    "ページデータファイルが指定されていません",
    "標準出力に書き込めません",
};

}  // namespace quimbalet::cli
