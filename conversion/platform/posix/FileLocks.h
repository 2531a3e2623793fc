// The locks a run takes on the files it works on, and the test for locks others hold: flock, and
// fcntl record locks: open-file-description (OFD) locks where the kernel has them (Linux 3.15
// and later), the classic per-process ones where it has not. Implemented in posix/FileSystem.cpp.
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

// Makes every OFD lock request fail with EINVAL, as on a kernel that lacks them, so that tests
// can see the classic locks taken instead; false restores the kernel's.
void SetOfdLocksMissingForTesting(bool missing);

}  // namespace quimbalet
