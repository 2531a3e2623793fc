// Whether the program runs from inside the user's temporary folder, as it does when a zip is
// opened in Explorer and the program in it is started without extracting it: Explorer runs a
// copy in a folder of its own there, and a page file written beside it is lost with the copy.
#pragma once

#include <filesystem>

namespace quimbalet::ui {

// Whether `programFolder` is `temporaryFolder` or lies anywhere inside it. Both are full paths;
// they are compared as Windows compares names: "/" and "\" alike, repeated and trailing
// separators, "." and ".." and a leading "\\?\" left out, the case of letters ignored, and
// whole folder names only ("Temp2" does not lie in "Temp"). A temporary folder that is not
// known (empty) or is a whole drive, share or root holds no program that can be told apart.
bool LiesInTemporaryFolder(const std::filesystem::path& programFolder, const std::filesystem::path& temporaryFolder);

}  // namespace quimbalet::ui
