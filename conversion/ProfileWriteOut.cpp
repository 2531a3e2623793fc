// The profile store's text handed out, in steps as a run passes the sections: the file's units
// as they stand, and the memory of the written lines given back once no section left holds
// any. See ProfileStore.h for what each promises.
#include <cstring>

#include "ProfileSections.h"

namespace quimbalet {

template <typename Unit>
void ProfileSections<Unit>::HandOut(std::size_t end) {
    for (; handedOut_ < end; ++handedOut_) {
        Section& section = sections_[handedOut_];
        const Units body = section.Body();
        Emit(section.header, section.headerSize);
        std::uint32_t at = 0;
        for (const Patch& patch : std::span(section.patches, section.patchCount)) {
            Emit(body.data() + at, patch.offset - at);
            Emit(patch.Line().data(), patch.Line().size());
            at = patch.offset + ReplacedSize(patch, body);
        }
        Emit(body.data() + at, body.size() - at);
        if (section.patchCount != 0) --holding_;
        section.patches = nullptr;
        section.patchCount = 0;
    }
    Flush();
    if (holding_ == 0) written_->Clear();
}

template <typename Unit>
void ProfileSections<Unit>::EndWriteOut() {
    HandOut(sections_.size());
    highHalfOwed_ = false;
}

template <typename Unit>
void ProfileSections<Unit>::Emit(const Unit* data, std::size_t size) {
    if (size == 0) return;
    // Units that follow each other go out as one.
    if (pending_.data() + pending_.size() == data) {
        pending_ = Units(pending_.data(), pending_.size() + size);
        return;
    }
    Flush();
    pending_ = Units(data, size);
}

template <typename Unit>
void ProfileSections<Unit>::Flush() {
    if (pending_.empty()) return;
    if (highHalfOwed_) sink_("", 1);  // the zero byte that makes the file's odd last byte a unit
    highHalfOwed_ = false;
    std::size_t bytes = pending_.size() * sizeof(Unit);
    // The file's last byte, when it is half a unit, goes out as the file has it, unless more follows.
    if (oddByte_ && pending_.data() + pending_.size() == text_.data() + text_.size()) {
        --bytes;
        highHalfOwed_ = true;
    }
    sink_(reinterpret_cast<const char*>(pending_.data()), bytes);
    pending_ = Units();
}

template void ProfileSections<char>::HandOut(std::size_t);
template void ProfileSections<char16_t>::HandOut(std::size_t);
template void ProfileSections<char>::EndWriteOut();
template void ProfileSections<char16_t>::EndWriteOut();

}  // namespace quimbalet
