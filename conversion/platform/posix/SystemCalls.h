// The system's file calls as the run makes them, each through the seam of SystemCallFaults.h
// first: a test may fail any one of them, with the error it names, without it reaching the
// kernel. Same names, arguments and results as the calls themselves; the conversion's code calls
// these rather than the system's, so that no call of a run escapes the tests that fail each in
// turn. (The signal handler's own unlink is not among them: it runs as the process ends.)
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/SystemCallFaults.h"

namespace quimbalet::sys {

// Whether the test's hook fails the call; errno is then its error.
inline bool Failed(std::string_view call) {
    const int error = InjectedFault(call);
    if (error != 0) errno = error;
    return error != 0;
}

inline int open(const char* path, int flags, mode_t mode = 0) {
    return Failed("open") ? -1 : ::open(path, flags, mode);
}
inline int openat(int folder, const char* name, int flags, mode_t mode = 0) {
    return Failed("openat") ? -1 : ::openat(folder, name, flags, mode);
}
inline int stat(const char* path, struct stat* info) { return Failed("stat") ? -1 : ::stat(path, info); }
inline int fstat(int fd, struct stat* info) { return Failed("fstat") ? -1 : ::fstat(fd, info); }
inline int fstatat(int folder, const char* name, struct stat* info, int flags) {
    return Failed("fstatat") ? -1 : ::fstatat(folder, name, info, flags);
}
inline ssize_t readlinkat(int folder, const char* name, char* buffer, size_t size) {
    return Failed("readlinkat") ? -1 : ::readlinkat(folder, name, buffer, size);
}
inline ssize_t read(int fd, void* buffer, size_t count) { return Failed("read") ? -1 : ::read(fd, buffer, count); }
inline ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    return Failed("pread") ? -1 : ::pread(fd, buffer, count, offset);
}
inline ssize_t write(int fd, const void* data, size_t count) { return Failed("write") ? -1 : ::write(fd, data, count); }
inline int fsync(int fd) { return Failed("fsync") ? -1 : ::fsync(fd); }
inline int flock(int fd, int operation) { return Failed("flock") ? -1 : ::flock(fd, operation); }
inline int fcntl(int fd, int command, struct flock* lock) { return Failed("fcntl") ? -1 : ::fcntl(fd, command, lock); }
inline int ioctl(int fd, unsigned long request, int* value) {
    return Failed("ioctl") ? -1 : ::ioctl(fd, request, value);
}
inline int renameat(int folder, const char* from, int toFolder, const char* to) {
    return Failed("renameat") ? -1 : ::renameat(folder, from, toFolder, to);
}
inline int renameat2(int folder, const char* from, int toFolder, const char* to, unsigned flags) {
    return Failed("renameat2") ? -1 : ::renameat2(folder, from, toFolder, to, flags);
}
inline int linkat(int folder, const char* from, int toFolder, const char* to, int flags) {
    return Failed("linkat") ? -1 : ::linkat(folder, from, toFolder, to, flags);
}
inline int unlinkat(int folder, const char* name, int flags) {
    return Failed("unlinkat") ? -1 : ::unlinkat(folder, name, flags);
}
inline int fchown(int fd, uid_t owner, gid_t group) { return Failed("fchown") ? -1 : ::fchown(fd, owner, group); }
inline int fchmod(int fd, mode_t mode) { return Failed("fchmod") ? -1 : ::fchmod(fd, mode); }
inline ssize_t flistxattr(int fd, char* list, size_t size) {
    return Failed("flistxattr") ? -1 : ::flistxattr(fd, list, size);
}
inline ssize_t fgetxattr(int fd, const char* name, void* value, size_t size) {
    return Failed("fgetxattr") ? -1 : ::fgetxattr(fd, name, value, size);
}
inline int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
    return Failed("fsetxattr") ? -1 : ::fsetxattr(fd, name, value, size, flags);
}
inline int fremovexattr(int fd, const char* name) { return Failed("fremovexattr") ? -1 : ::fremovexattr(fd, name); }
inline DIR* fdopendir(int fd) { return Failed("fdopendir") ? nullptr : ::fdopendir(fd); }

}  // namespace quimbalet::sys
