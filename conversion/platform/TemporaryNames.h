// The names of the temporary files ReplacementFile makes, on every platform.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quimbalet {

// A fresh temporary file name: ".quimbalet-" + 8 random letters or digits + ".tmp". Short and
// of fixed length, so that it fits beside any file name the folder allows.
std::string NewTemporaryName();

// Whether `name` has the form NewTemporaryName() gives.
bool IsTemporaryName(std::string_view name);

// What a run that was ended part way through its commit may leave for the next one to finish:
// a whole file, never a half-written one, under a name of its own for the page file it belongs
// to. The name starts with ".quimbalet-" + 16 hexadecimal digits of a hash of the page file's
// name in its folder. Windows: + ".new", the new version, complete and durable, still to be put
// in place. Linux: + "-" + 16 hexadecimal digits of the commit's record (posix/CommitRecord.h) +
// ".prev", the previous version, still to become the backup: each commit names its own, and the
// next run finds them all by listing the folder. Of fixed length, as above; never taken for a
// temporary file, which the next run removes.
enum class PendingRole { Previous, New };
std::string PendingName(std::string_view pageName, PendingRole role);
std::string PendingName(std::string_view pageName, PendingRole role, std::uint64_t record);

// The record in `name` when it is a name PendingName(pageName, role, record) gives.
std::optional<std::uint64_t> PendingRecord(std::string_view name, std::string_view pageName, PendingRole role);

}  // namespace quimbalet
