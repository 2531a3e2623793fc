// The platform-independent half of ReplacementFile: buffering, and the injected write fault.
#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>

#include "platform/FileSystem.h"
#include "platform/ReplacementFileParts.h"

namespace quimbalet {

namespace {

std::function<bool(std::size_t)>& WriteFault() {
    static std::function<bool(std::size_t)> fault;
    return fault;
}

}  // namespace

void ReplacementFile::Write(const char* data, std::size_t size) {
    while (size > 0) {
        if (buffered_ == sizeof buffer_) FlushBuffer();
        std::size_t part = std::min(size, sizeof buffer_ - buffered_);
        std::memcpy(buffer_ + buffered_, data, part);
        buffered_ += part;
        data += part;
        size -= part;
    }
}

void SetWriteFaultForTesting(std::function<bool(std::size_t size)> fault) { WriteFault() = std::move(fault); }

bool WriteFaultStrikes(std::size_t size) { return WriteFault() && WriteFault()(size); }

}  // namespace quimbalet
