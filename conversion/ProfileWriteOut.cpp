// The profile store's text handed out: the file's bytes as the store holds them, all at once or
// in steps as a run passes the sections, and the memory of the written lines given back once
// no section left holds any. See ProfileStore.h for what each promises.
#include <cstdint>
#include <string_view>
#include <utility>

#include "ProfileStore.h"

namespace quimbalet {

void ProfileStore::BeginWriteOut(ProfileFileText::Sink sink) { writeOut_ = std::move(sink); }

void ProfileStore::HandOut(std::size_t end) {
    if (!writingOut_) text_->Begin(writeOut_);
    writingOut_ = true;
    WriteOut(handedOut_, end);
    for (; handedOut_ < end; ++handedOut_) {
        Section& section = sections_[handedOut_];
        section.table.reset();
        if (section.holds) --holding_;
    }
    if (holding_ == 0) lines_->Clear();
}

void ProfileStore::EndWriteOut() {
    HandOut(sections_.size());
    text_->End();
}

void ProfileStore::Holds(const Section& section) const {
    if (section.holds) return;
    section.holds = true;
    ++holding_;
}

void ProfileStore::WriteOut(std::size_t from, std::size_t to) const {
    // Places of the file's text that follow each other go out as one.
    TextPlace pending;
    auto flush = [&] {
        if (pending.size > 0) text_->Original(pending);
        pending = TextPlace{};
    };
    auto original = [&](TextPlace place) {
        if (place.size == 0) return;
        if (pending.size > 0 && pending.offset + pending.size == place.offset) {
            pending.size += place.size;
            return;
        }
        flush();
        pending = place;
    };
    auto written = [&](const char* data, std::size_t size) {
        if (size == 0) return;
        flush();
        text_->Written(std::string_view(data, size));
    };
    auto line = [&](const Line& each) {
        if (each.offset != NoPlace) return original(TextPlace{each.offset, each.size});
        written(each.data, each.size);
    };
    auto text = [&](const Body& body, std::uint32_t begin, std::uint32_t end) {
        if (begin >= end) return;
        if (body.written) return written(body.written + begin, end - begin);
        original(TextPlace{body.place.offset + begin, end - begin});
    };
    for (std::size_t index = from; index < to; ++index) {
        const Section& section = sections_[index];
        line(section.header);
        if (!section.table) {
            std::uint32_t at = 0;
            for (const Patch& patch : std::span(section.patches, section.patchCount)) {
                text(section.text, at, patch.offset);
                line(patch.line);
                at = patch.offset + patch.size;
            }
            text(section.text, at, section.text.place.size);
            continue;
        }
        for (const auto& each : section.table->lines) line(each);
    }
    flush();
}

}  // namespace quimbalet
