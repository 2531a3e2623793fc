// Step 0 of the commit (docs/commit-protocol.md): what runs that were killed left beside the
// page file, finished or removed before a run writes anything. A killed commit's pending previous
// file becomes the backup only where the page file and the backup are still what that commit left
// (its record, CommitRecord.h); one whose bytes the page file or the backup holds goes; any other
// stays, and is said on standard error. Temporary files of runs that are gone are removed.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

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

// Returns the pending files kept, for SayKept(). Throws FileWriteError when what stands there
// cannot be told (the folder cannot be listed, a pending file cannot be looked at: naming it) or
// a pending file cannot become the backup (naming the backup); nothing has been replaced then.
std::vector<std::filesystem::path> FinishWhatKilledRunsLeft(const PageAtHand& page);

// Says each pending file kept on standard error, one line each: "ファイル %s は、中断された変換の
// 前のページファイルです。必要がなければ削除してください". Whether it could be said or not, the
// run goes on. (Said once the run's temporary file is registered, when a file size limit makes a
// write to a file fail rather than end the process.)
void SayKept(const std::vector<std::filesystem::path>& kept);

}  // namespace quimbalet
