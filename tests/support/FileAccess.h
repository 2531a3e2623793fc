// What the page-file tests do otherwise on each platform: make a file read-only for the user a
// run is made as, make the run as that user, hold a file as another run does, and tell whether a
// name still holds the same file. One implementation per platform: posix/FileAccess.cpp and
// win32/FileAccess.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace quimbalet::testsupport {

// Makes `file` read-only for the user of AsUser(). Linux: mode 0444, and when we are root the
// file and its folder are given to that user, so that only the mode stands in the way of a write.
// Windows: the read-only attribute. False when the system refused.
bool MakeReadOnly(const std::filesystem::path& file);
bool IsReadOnly(const std::filesystem::path& file);
// What the system's permissions say of a file, to compare before and after a run: Linux its
// mode, owner and group; Windows its attributes. Empty when there is no file.
std::string AccessState(const std::filesystem::path& file);
// Undoes MakeReadOnly() where the folder could not be removed otherwise (Windows deletes no
// read-only file); nothing when there is no file.
void MakeWritable(const std::filesystem::path& file);

// Runs `body` as a user whom the system's permissions bind, and returns what it returns.
// Linux: in a forked child, as the user nobody when we are root (the tests run as root), ended
// by a watchdog after ten seconds; 100 when it could not become nobody, 200 + the signal when a
// signal ended it. Windows: in this process. `body` reports through its result alone.
int AsUser(const std::function<int()>& body);

// Another run's hold on an existing file, for the life of the object, taken as a run takes it.
// Linux: another process with an exclusive flock and an OFD write lock. Windows: a handle open
// for reading and writing that shares nothing but deletion.
class HeldByAnotherRun {
public:
    explicit HeldByAnotherRun(const std::filesystem::path& file);
    ~HeldByAnotherRun();
    HeldByAnotherRun(const HeldByAnotherRun&) = delete;
    HeldByAnotherRun& operator=(const HeldByAnotherRun&) = delete;

    bool Held() const;

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

// What tells one file from another whatever its name (Linux: the inode; Windows: the file index
// in its volume); 0 when nothing can be opened there.
std::uint64_t FileIdentity(const std::filesystem::path& file);

}  // namespace quimbalet::testsupport
