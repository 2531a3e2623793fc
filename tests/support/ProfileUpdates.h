// A table case of the profile store's tests: a file, the writes made to it one by one, and the
// file they must leave; for files in the code page and in UTF-16 alike.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "MemoryByteSource.h"
#include "ProfileStore.h"
#include "support/ProfileWrites.h"

namespace quimbalet::testsupport {

struct Write {
    std::string section, key, value;
};

struct UpdateCase {
    const char* name;
    std::string before;
    std::vector<Write> writes;
    std::string after;
};
inline void PrintTo(const UpdateCase& c, std::ostream* os) { *os << c.name; }

// Makes the case's writes one by one and checks the file they leave: of a store of the file's
// bytes, and of one that reads the file 3 bytes a read.
inline void ExpectUpdate(const UpdateCase& c) {
    ProfileStore store(c.before);
    MemoryByteSource file(c.before, 3);
    ProfileStore read(file);
    for (const auto& w : c.writes) {
        WriteOne(store, w.section, w.key, w.value);
        WriteOne(read, w.section, w.key, w.value);
    }
    EXPECT_EQ(WrittenOut(store), c.after);
    EXPECT_EQ(WrittenOut(read), c.after) << "read in pieces";
}

}  // namespace quimbalet::testsupport
