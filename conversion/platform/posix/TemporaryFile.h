// A temporary file of a run in the page file's folder: made under a fresh name
// (TemporaryNames.h), locked from the moment it can be seen, and removed by a signal that ends
// the process (SignalCleanup.h) for as long as its name holds what the run made.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/posix/SignalCleanup.h"
#include "platform/posix/UniqueFd.h"

namespace quimbalet {

struct Temporary {
    std::string name;  // empty: none, or no longer the run's to remove
    UniqueFd fd;
    std::optional<SignalCleanup> cleanup;
};

// Creates a temporary file with `mode` (before the umask), open for reading and writing under an
// exclusive flock. Its name is registered for removal by a signal before the file exists, and the
// ending signals wait meanwhile, so that no moment leaves an empty file a signal would not remove.
// Another run's clean-up may delete it between its creation and our lock: we lock it, then make
// sure its name is still there, and otherwise start again under a new name. False on failure.
bool CreateTemporary(int folder, mode_t mode, Temporary& temporary);

// Closes and removes the temporary file, if its name is still the run's.
void RemoveTemporary(int folder, Temporary& temporary) noexcept;

// The temporary file's name no longer holds ours (renamed away, or a name of another file now):
// neither we nor a signal may remove what it names.
void Forget(Temporary& temporary) noexcept;

}  // namespace quimbalet
