// What a new version of a file takes from the previous one besides its bytes: owner, group,
// mode and extended attributes (the access control list, the user's attributes, security labels).
#pragma once

#include <sys/stat.h>

namespace quimbalet {

// Gives the file open as `fd` the owner, group, mode and extended attributes of the previous
// file (open as `previousFd`, described by `previous`), each as far as the user may set it;
// permissions are never widened:
// - Where the user may not give the owner or the group, the new file is the user's: the
//   permissions the previous group had are then dropped rather than granted to the user's group,
//   and so is the access control list, whose group entries would pass to that group too.
// - A file with an access control list shows the list's mask as its group permissions: where the
//   list cannot be set, those are dropped, or the file's group would get what named users had.
// - Where the mode itself cannot be set, the file stays as private as it was made.
void CopyOwnerModeAndAttributes(int fd, int previousFd, const struct stat& previous);

}  // namespace quimbalet
