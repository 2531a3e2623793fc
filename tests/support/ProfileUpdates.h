// The profile store as the tests drive it: one write of a value (what WritePrivateProfileString
// makes), the file's bytes as the store hands them out, and a table case of its tests: a file,
// the writes made to it one by one, and the file they must leave; for files in the code page
// and in UTF-16 alike.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "MemoryByteSource.h"
#include "ProfileStore.h"
#include "ProfileText.h"
#include "WrittenText.h"

namespace quimbalet::testsupport {

// One write of `value` to `key` in `section`: the same write as first and as last value.
inline void WriteOne(ProfileStore& store, std::string_view section, std::string_view key, std::string_view value) {
    std::string keyBuffer, valueBuffer;
    const std::string_view keys[] = {profile::AsStored(key, keyBuffer)};
    const WrittenText values[] = {WrittenText::Of(value, valueBuffer)};
    store.WriteSection(section, keys, values, values);
}

// The file's bytes, as the store hands them out at the end of a run.
inline std::string WrittenOut(ProfileStore& store) {
    std::string text;
    store.BeginWriteOut([&text](const char* data, std::size_t size) { text.append(data, size); });
    store.EndWriteOut();
    return text;
}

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
