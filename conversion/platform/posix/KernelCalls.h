// The file calls whose form depends on the kernel: the locks a run takes on the files it works
// on, the test for locks others hold, and renames with flags. Linux 3.15 brought open-file-
// description (OFD) record locks and renameat2(); an older kernel gets the classic record locks,
// and the caller of RenameWithFlags() its own way round. Implemented in posix/FileSystem.cpp.
#pragma once

namespace quimbalet {

// Takes, without waiting, an exclusive flock and a record lock of `type` (F_RDLCK or F_WRLCK)
// over the whole file. False when another holder's lock stands in the way, or on failure.
//
// A classic record lock belongs to the process and ends when the process closes any descriptor
// of the file: on a kernel without OFD locks the caller must keep the file open through one
// descriptor only.
bool LockWhole(int fd, short type);

// Whether another process or another open file description holds a record lock, read or
// write, on any part of the file. flock locks are not seen here.
bool OthersHoldRecordLock(int fd);

// renameat2() between two names in one folder: -1 with errno ENOSYS on a kernel without it, and
// EINVAL where the file system does not know the flag.
int RenameWithFlags(int folder, const char* from, const char* to, unsigned flags);

// Makes the calls behave as on a kernel before 3.15, so that tests can see the ways round taken
// there: every OFD lock request fails with EINVAL and RenameWithFlags() with ENOSYS. False
// restores the kernel's.
void SetOldKernelForTesting(bool old);

}  // namespace quimbalet
