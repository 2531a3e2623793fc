// The command-line converter's own texts, in English and in Japanese: its help, the line that
// says what a run wrote, and the messages about how it was called and about its output. The
// failures of a conversion keep the system's Japanese texts (ConversionErrors.h). Every line of
// the help fits an 80-column console (79 columns, a wide character taking two).
#pragma once

#include <string_view>

namespace quimbalet::cli {

struct UsageTexts {
    std::string_view help;  // --help, and after a wrong call
    // A run's line: the page file, the number of pages, the number of buttons.
    std::string_view summary;
    // Messages after "quimbalet-cli: ". In these texts each "%s" stands for one value, in order.
    std::string_view needsPath;
    std::string_view unknownOption;
    std::string_view onlyOneDataFile;
    std::string_view noDataFile;
    std::string_view cannotWriteOutput;
};

inline constexpr UsageTexts EnglishTexts{
    "Usage: quimbalet-cli [--ini PATH] [--out PATH] ZUV_DAT\n"
    "Converts a version 2β page data file (zuv.dat) into a version 1.26 page file\n"
    "(pages.wbx).\n"
    "\n"
    "  --ini PATH   settings file to read (default: zuv.ini beside ZUV_DAT, its name\n"
    "               in any case); without it nothing is converted\n"
    "  --out PATH   page file to create or update (default: pages.wbx beside this\n"
    "               program, its name in any case)\n"
    "  --help       show this help and exit\n"
    "  --version    show the version and exit\n"
    "\n"
    "An existing page file is updated in place: what the run does not write stays as\n"
    "it was, and the previous file is kept beside it, its name followed by \".bak\"\n"
    "(\"pages.wbx.bak\").\n"
    "\n"
    "Exit status: 0 converted, 1 the conversion failed, 2 wrong usage. The status\n"
    "tells what became of the conversion even when this program's output cannot be\n"
    "written (it then says so on standard error); for --help and --version, whose\n"
    "output is the whole job, an output that cannot be written gives 1.\n"
    "\n"
#ifdef QUIMBALET_HOMEPAGE_URL
    "Reports and questions: " QUIMBALET_HOMEPAGE_URL "\n",
#else
    "The project has no web address yet: report problems to whoever gave you this\n"
    "program.\n",
#endif
    "%s: %s pages, %s buttons\n",
    "%s needs a path",
    "unknown option %s",
    "only one page data file can be converted at a time",
    "no page data file given",
    "cannot write to standard output",
};

inline constexpr UsageTexts JapaneseTexts{
    "使い方: quimbalet-cli [--ini パス] [--out パス] ZUV_DAT\n"
    "バージョン 2β のページデータファイル (zuv.dat) を、バージョン 1.26 の\n"
    "ページファイル (pages.wbx) に変換します。\n"
    "\n"
    "  --ini パス   読む設定ファイル (省略時: ZUV_DAT と同じフォルダの zuv.ini。\n"
    "               名前の大文字と小文字は区別しません)。無いときは変換しません\n"
    "  --out パス   作るか更新するページファイル (省略時: このプログラムと同じ\n"
    "               フォルダの pages.wbx。名前の大文字と小文字は区別しません)\n"
    "  --help       この説明を表示して終わります\n"
    "  --version    バージョンを表示して終わります\n"
    "\n"
    "ページファイルがすでにあるときは、そのファイルをその場で更新します。\n"
    "書き込まない部分はそのまま残ります。前のファイルは、名前の後に \".bak\" を\n"
    "付けて (\"pages.wbx.bak\") 同じフォルダに残ります。\n"
    "\n"
    "終了ステータス: 0 は変換できたとき、1 は変換に失敗したとき、2 は使い方が\n"
    "誤っているときです。結果の表示が書き込めなかったとき (そのことは標準エラー\n"
    "出力に表示します) も、ステータスは変換がどうなったかを表します。\n"
    "ただし --help と --version は、表示が書き込めなかったときは 1 です。\n"
    "\n"
#ifdef QUIMBALET_HOMEPAGE_URL
    "不具合の報告や質問: " QUIMBALET_HOMEPAGE_URL "\n",
#else
    "このソフトには、まだ連絡先のページがありません。不具合は、このソフトを\n"
    "入手した所へお知らせください。\n",
#endif
    "%s に %s ページ、%s 個のボタンを書き込みました\n",
    "%s にはパスが要ります",
    "不明なオプション %s",
    "一度に変換できるページデータファイルは一つです",
    "ページデータファイルが指定されていません",
    "標準出力に書き込めません",
};

}  // namespace quimbalet::cli
