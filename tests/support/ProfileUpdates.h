// A table case of the profile store's tests: a file, the writes made to it one by one, and the
// file they must leave; for files in the code page and in UTF-16 alike.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "MemoryByteSource.h"
#include "ProfileStore.h"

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

// Makes the case's writes with WriteString and checks the file they leave: of a store of the
// file's bytes, and of one that reads the file through a window of 8 bytes, 3 bytes a read.
inline void ExpectUpdate(const UpdateCase& c) {
    ProfileStore store(c.before);
    MemoryByteSource file(c.before, 3);
    ProfileStore read(file, 8);
    for (const auto& w : c.writes) {
        store.WriteString(w.section, w.key, w.value);
        read.WriteString(w.section, w.key, w.value);
    }
    EXPECT_EQ(store.ToString(), c.after);
    EXPECT_EQ(read.ToString(), c.after) << "read through a window";
}

}  // namespace quimbalet::testsupport
