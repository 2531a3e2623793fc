// The page data read ahead on a thread of its own; see PageDataReadAhead.h.
#include "PageDataReadAhead.h"

#include <system_error>
#include <utility>

#include "platform/WorkerThread.h"

namespace quimbalet {

PageDataReadAhead::PageDataReadAhead(PageDataReader& reader, Preparation prepare, std::size_t prepareAhead)
    : reader_(reader),
      prepare_(prepare),
      prepareAhead_(prepareAhead),
      items_(std::make_unique<PageDataItem[]>(Capacity)) {
    try {
        thread_ = StartWorkerThread([this] { ReadAll(); });
    } catch (const std::system_error&) {
        // No thread to be had: Next() reads for itself.
    }
}

PageDataReadAhead::~PageDataReadAhead() {
    if (!thread_.joinable()) return;
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void PageDataReadAhead::ReadNext(PageDataItem& item) {
    switch (step_) {
        case Step::Buttons:
            item.kind = PageDataItem::Kind::Button;
            item.written.reset();
            if (reader_.ReadButtonRecord(page_, item.record)) step_ = Step::Header;
            return;
        case Step::Skip:
            // Passed over only now, after the page's header went out: a page cut short in the file
            // still has its section written.
            reader_.SkipPage(page_);
            step_ = Step::Header;
            break;
        case Step::Header:
            break;
    }
    auto header = reader_.ReadPageHeader();
    if (!header) {
        item.kind = PageDataItem::Kind::End;
        return;
    }
    page_ = *header;
    step_ = page_.HasButtons ? Step::Buttons : Step::Skip;
    item.kind = PageDataItem::Kind::Page;
    item.header = std::move(*header);
}

void PageDataReadAhead::ReadAll() {
    std::size_t produced = 0;
    std::size_t room = Capacity;  // items that may be read before asking again
    for (;;) {
        if (produced == room) {
            // The ring is full: wait until half of it is free again, so that the two threads
            // wake each other seldom.
            std::unique_lock lock(mutex_);
            published_ = produced;
            if (nextWaits_) changed_.notify_all();
            readerWaits_ = true;
            changed_.wait(lock, [&] { return stop_ || released_ + Capacity / 2 >= produced; });
            readerWaits_ = false;
            if (stop_) return;
            room = released_ + Capacity;
        }
        PageDataItem& item = items_[produced % Capacity];
        try {
            ReadNext(item);
            // How far ahead of the run the thread is, as far as it knows: it last learnt that
            // room - Capacity items were released.
            if (item.kind == PageDataItem::Kind::Button && prepare_ && produced + Capacity - room >= prepareAhead_)
                item.written = prepare_(item.record);
        } catch (...) {
            const std::lock_guard lock(mutex_);
            failure_ = std::current_exception();
            published_ = produced;
            finished_ = true;
            changed_.notify_all();
            return;
        }
        ++produced;
        const bool end = item.kind == PageDataItem::Kind::End;
        if (end || produced % Batch == 0) {
            const std::lock_guard lock(mutex_);
            published_ = produced;
            finished_ = end;
            room = released_ + Capacity;
            if (nextWaits_) changed_.notify_all();
            if (end || stop_) return;
        }
    }
}

const PageDataItem& PageDataReadAhead::Next() {
    if (!thread_.joinable()) {
        ReadNext(items_[0]);
        return items_[0];
    }
    // The item handed out last time is done with now.
    if (taken_ == available_ || taken_ % Batch == 0) {
        std::unique_lock lock(mutex_);
        released_ = taken_;
        if (readerWaits_ && released_ + Capacity / 2 >= published_) changed_.notify_all();
        if (taken_ == available_) {
            nextWaits_ = true;
            changed_.wait(lock, [&] { return published_ > taken_ || finished_; });
            nextWaits_ = false;
            available_ = published_;
            if (taken_ == available_) {
                if (failure_) std::rethrow_exception(failure_);
                return items_[(taken_ - 1) % Capacity];  // the end, asked for again
            }
        } else {
            available_ = published_;
        }
    }
    return items_[taken_++ % Capacity];
}

}  // namespace quimbalet
