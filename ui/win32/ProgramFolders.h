// The folders the window's start compares (ui/TemporaryFolder.h), as Windows names them.
#pragma once

#include "MainWindowLogic.h"

namespace quimbalet::ui::win32 {

// The executable's folder and the user's temporary folder (GetTempPathW), each as a full path
// with its long names (the temporary folder is often given in 8.3 names: C:\Users\TARO~1\...).
// A folder that cannot be found is left empty.
ProgramFolders FoldersOfThisProgram();

}  // namespace quimbalet::ui::win32
