// What the platforms' file services share; see FileSystem.h.
#include "platform/FileSystem.h"

#include "ConversionErrors.h"

namespace quimbalet {

std::filesystem::path ExecutableFolder() {
    auto executable = ExecutablePath();
    // Never the current folder instead: the page file would land wherever the user happened to be.
    if (executable.empty() || !executable.has_parent_path()) throw ExecutableFolderError();
    return executable.parent_path();
}

}  // namespace quimbalet
