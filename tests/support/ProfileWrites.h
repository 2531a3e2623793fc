// The profile store as tests and fuzz targets drive it: one write of a value (what
// WritePrivateProfileString makes), and the file's bytes as the store hands them out at the end
// of a run. No test framework: the fuzz targets use it too.
#pragma once

#include <string>
#include <string_view>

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

// The file's bytes, as the store hands them out at the end of a run; the sections are no longer
// the store's.
inline std::string WrittenOut(ProfileStore& store) {
    std::string text;
    store.BeginWriteOut([&text](const char* data, std::size_t size) { text.append(data, size); });
    store.EndWriteOut();
    return text;
}

}  // namespace quimbalet::testsupport
