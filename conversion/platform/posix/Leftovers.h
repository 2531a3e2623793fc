// Step 0 of the commit (docs/commit-protocol.md): what runs that were killed left beside the
// page file, finished or removed before a run writes anything. A killed commit's pending previous
// file becomes the backup only where the page file and the backup are still what that commit left
// (its record, CommitRecord.h); one that is still the page file, or its bytes, goes; any other
// stays, and is said on standard error. Temporary files of runs that are gone are removed.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace quimbalet {

// The page file a run works on, opened and locked.
struct PageAtHand {
    int folder = -1;                    // its folder, open
    const std::string& name;            // its name there
    const std::filesystem::path& path;  // as the caller gave it, for the messages
    int fd = -1;                        // the page file, open; -1 when there is none
    const struct stat* info = nullptr;  // what it was when it was locked; null when none
    bool backedUp = true;               // its name leaves room for ".bak"
};

// Throws FileWriteError when what stands there cannot be told (the folder cannot be listed, a
// pending file cannot be looked at: naming it) or a pending file cannot become the backup (naming
// the backup); nothing has been replaced then.
void FinishWhatKilledRunsLeft(const PageAtHand& page);

// The text said on standard error of a pending file kept.
std::string KeptPendingNote(const std::filesystem::path& pending);

}  // namespace quimbalet
