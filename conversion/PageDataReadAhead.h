// The page data, read on a thread of its own ahead of the run that writes it: while the run
// formats and writes one button, the next ones are being read and checked on another core.
//
// Next() hands out the file's items in the file's order, exactly as the page data reader
// delivers them: each page's header, then its button records (for a page without buttons, the
// reader's SkipPage follows the header), then the end. What the reader throws (a damaged or
// cut file, no memory) is thrown by Next() at the place it was thrown, after every item read
// before it, so a run stops where it would have stopped reading for itself. The thread never
// runs more than a fixed number of items ahead; where no thread can be started, Next() reads
// each item itself.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "ButtonRecord.h"
#include "PageDataReader.h"
#include "PageHeader.h"
#include "WrittenText.h"

namespace quimbalet {

struct PageDataItem {
    enum class Kind { Page, Button, End };
    Kind kind = Kind::End;
    TPageHeader header;    // of a Page
    TButtonRecord record;  // of a Button
    // The record's texts as a write leaves them, where the thread prepared them; they lie in
    // the record, which they were cut in.
    std::optional<WrittenTexts> written;
};

class PageDataReadAhead {
public:
    // Work the thread may do on a button record it reads, which the run would otherwise do
    // itself: its texts brought into the form a write leaves them in, within the record.
    using Preparation = WrittenTexts (*)(TButtonRecord& record);
    // The thread does it on the records it reads while at least this many items ahead of the
    // run, i.e. while the run is the slower side: the two threads then share the work.
    static constexpr std::size_t PrepareAhead = 256;

    // Starts reading. The reader must outlive this object and is not used by anyone else meanwhile.
    explicit PageDataReadAhead(PageDataReader& reader, Preparation prepare = nullptr,
                               std::size_t prepareAhead = PrepareAhead);
    // Stops reading and waits for the thread.
    ~PageDataReadAhead();
    PageDataReadAhead(const PageDataReadAhead&) = delete;
    PageDataReadAhead& operator=(const PageDataReadAhead&) = delete;

    // The next item; valid until the next call.
    const PageDataItem& Next();

private:
    // Items in the ring; a power of two. The records keep their texts' memory from one round
    // to the next.
    static constexpr std::size_t Capacity = 1024;
    // Each side tells the other of its progress every so many items.
    static constexpr std::size_t Batch = 32;

    // Reads the item after the last one into `item` (the thread's side, or Next()'s without one).
    void ReadNext(PageDataItem& item);
    // The thread's side: reads into the ring up to the end, a failure or a stop.
    void ReadAll();

    PageDataReader& reader_;
    const Preparation prepare_;
    const std::size_t prepareAhead_;
    std::unique_ptr<PageDataItem[]> items_;
    // Where the reading stands: the next call reads a header, a button of `page_`, or skips it.
    enum class Step { Header, Buttons, Skip } step_ = Step::Header;
    TPageHeader page_;

    std::mutex mutex_;
    std::condition_variable changed_;
    // Under the mutex:
    std::size_t published_ = 0;   // items the thread has read
    std::size_t released_ = 0;    // items Next() is done with
    bool finished_ = false;       // the thread has read its last item, or failed
    std::exception_ptr failure_;  // what the reader threw, after the published items
    bool stop_ = false;           // the run is over: stop reading
    bool readerWaits_ = false;    // the thread waits for room
    bool nextWaits_ = false;      // Next() waits for an item
    // Next()'s own:
    std::size_t taken_ = 0;
    std::size_t available_ = 0;

    std::thread thread_;
};

}  // namespace quimbalet
