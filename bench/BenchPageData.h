// Large page data files for benchmarks: many pages of buttons with Japanese (Shift-JIS) texts.
#pragma once

#include <string>

namespace quimbalet::bench {

inline constexpr int ButtonsPerPage = 25;

// The bytes of a zuv.dat holding `buttons` buttons, ButtonsPerPage to a page (the last page may
// hold fewer). Each button has all eight texts filled with plausible Japanese names and paths,
// numbered so that no two are alike. The changed variant gives every button another name and
// another number of the same lengths: converted over a page file made from the other variant,
// it changes every button section and leaves the file's size as it was.
std::string MakeBenchPageData(int buttons, bool changed = false);

// A zuv.ini with both layout sections.
std::string BenchSettings();

}  // namespace quimbalet::bench
