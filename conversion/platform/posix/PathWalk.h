// The way to a file walked folder by folder through open descriptors, symbolic links followed
// by the kernel's protected_symlinks rule whatever the system's setting: where a write through a
// path lands, judged by what was opened, never by a name looked at before.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/posix/UniqueFd.h"

namespace quimbalet {

// Where a write through a path lands: the folder that holds the file, open, and its name there.
struct Place {
    UniqueFd folder;
    std::string name;
};

// The path walked a part at a time, every symbolic link on the way and at its end followed
// where MayFollow() allows it. A folder swapped for a link between two steps is found out at its
// open (O_NOFOLLOW) and judged as the link it has become. What follows a link stays as written;
// ".." goes up from the folder reached so far, as the system would. The file at the end need not
// exist yet. Nullopt when the links go round or too deep, a link may not be followed, or a part
// on the way is missing or no folder.
std::optional<Place> WalkTo(const std::filesystem::path& given);

// Whether a link in the folder open as `folder`, as fstatat describes it, may be followed: in a
// sticky folder that anyone may write to (the system's temporary folder), only a link of the
// caller's or of the folder's owner is. Another user's link there could otherwise steer a run
// of root's to any file.
bool MayFollow(int folder, const struct stat& link);

}  // namespace quimbalet
