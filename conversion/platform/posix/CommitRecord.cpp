// The commit's record of CommitRecord.h.
#include "platform/posix/CommitRecord.h"

namespace quimbalet {

namespace {

// FNV-1a, 64 bits, over the values one after the other.
class Hash {
public:
    Hash& Add(std::uint64_t value) {
        // Bytes are taken from the value by shifting, lowest first, so the hash does not depend on
        // the machine's byte order.
        for (int byte = 0; byte < 8; ++byte) {
            hash_ ^= (value >> (8 * byte)) & 0xffu;
            hash_ *= 0x100000001b3u;
        }
        return *this;
    }
    Hash& Add(const timespec& time) {
        return Add(static_cast<std::uint64_t>(time.tv_sec)).Add(static_cast<std::uint64_t>(time.tv_nsec));
    }
    std::uint64_t Value() const { return hash_; }

private:
    std::uint64_t hash_ = 0xcbf29ce484222325u;
};

Hash& AddContents(Hash& hash, const struct stat& file) {
    return hash.Add(file.st_dev).Add(file.st_ino).Add(static_cast<std::uint64_t>(file.st_size)).Add(file.st_mtim);
}

}  // namespace

std::uint64_t CommitRecord(const struct stat& placed, const struct stat* older, const struct stat& kept) {
    Hash hash;
    AddContents(hash, placed);
    // The leading 1 or 0 tells a present older file from an absent one. The order of the values
    // matters as well: FinishPending() compares the result with the record in a pending name, so
    // any change here makes existing records stop matching.
    if (older) {
        hash.Add(1).Add(older->st_dev).Add(older->st_ino).Add(older->st_ctim);
    } else {
        hash.Add(0);
    }
    AddContents(hash, kept);
    return hash.Value();
}

}  // namespace quimbalet
