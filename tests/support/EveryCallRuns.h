// What the tests that fail every call of a run in turn share on every platform: the injection
// through the system call seam (platform/SystemCallFaults.h), counted per thread, with a census
// of a run's calls first; a run whose outcome is a number; the page files such runs start from.
// The platform's test says what ends the process at a call and which states it allows.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "ConversionErrors.h"
#include "ConvertPages.h"
#include "platform/SystemCallFaults.h"
#include "support/FolderContents.h"
#include "support/Utf16File.h"

namespace quimbalet::testsupport {

// One call of one thread, failed with `error`, or, with `end`, the process ended there. With
// `onward`, a disk that dies there: that call and every file call after it, of every thread,
// fail with `error` (blocks of memory, "malloc", are still given).
struct CallInjection {
    bool onMain = true;  // the thread that starts counting, or another (the page data's reader)
    long target = 0;     // the call of that thread, counted from 1; 0: none
    int error = 0;
    void (*end)() = nullptr;
    bool onward = false;
};

class EveryCallState {
public:
    static EveryCallState& Of() {
        static EveryCallState state;
        return state;
    }

    // Counts from here on, on this thread and the others apart, and strikes at `injection`.
    void StartCounting(const CallInjection& injection) {
        plan_ = injection;
        Reset();
        SetSystemCallFaultForTesting(Hook);
    }
    // Records the calls of each thread instead, failing none.
    void StartCensus() {
        names_[0].clear();
        names_[1].clear();
        plan_ = {};
        recording_ = true;
        Reset();
        SetSystemCallFaultForTesting(Hook);
    }
    // The calls recorded, of this thread and of the others.
    std::pair<std::vector<std::string>, std::vector<std::string>> StopCensus() {
        SetSystemCallFaultForTesting(nullptr);
        recording_ = false;
        return {names_[0], names_[1]};
    }
    void Stop() { SetSystemCallFaultForTesting(nullptr); }
    // Whether the chosen call came.
    bool Fired() const { return fired_.load(); }

private:
    void Reset() {
        main_ = std::this_thread::get_id();
        calls_[0] = 0;
        calls_[1] = 0;
        fired_ = false;
        dead_ = false;
    }

    static int Hook(std::string_view call) {
        EveryCallState& state = Of();
        const bool onMain = std::this_thread::get_id() == state.main_;
        const long n = state.calls_[onMain ? 0 : 1].fetch_add(1) + 1;
        if (state.recording_) {
            const std::lock_guard lock(state.guard_);
            state.names_[onMain ? 0 : 1].emplace_back(call);
            return 0;
        }
        if (state.dead_) return call == "malloc" ? 0 : state.plan_.error;
        if (onMain != state.plan_.onMain || n != state.plan_.target) return 0;
        state.fired_ = true;
        state.dead_ = state.plan_.onward;
        if (state.plan_.end) state.plan_.end();
        return state.plan_.error;
    }

    CallInjection plan_;
    std::thread::id main_;
    std::atomic<long> calls_[2] = {0, 0};
    std::atomic<bool> fired_{false};
    std::atomic<bool> dead_{false};
    bool recording_ = false;
    std::mutex guard_;
    std::vector<std::string> names_[2];
};

// How a run ended, as a child can report it.
namespace everycall {
enum Outcome : int { Converted, WriteFailed, OpenFailed, ReadFailed, OutOfMemory, OtherFailure, Crashed };
}  // namespace everycall

inline int RunForOutcome(const std::filesystem::path& dat, const std::filesystem::path& ini,
                         const std::filesystem::path& pages) {
    try {
        ConvertPagesTo(dat, ini, pages);
        return everycall::Converted;
    } catch (const FileWriteError&) {
        return everycall::WriteFailed;
    } catch (const FileOpenError&) {
        return everycall::OpenFailed;
    } catch (const FileReadError&) {
        return everycall::ReadFailed;
    } catch (const OutOfMemoryError&) {
        return everycall::OutOfMemory;
    } catch (const ConversionError&) {
        return everycall::OtherFailure;
    } catch (...) {
        return everycall::Crashed;
    }
}

// The older backup such runs find, and the page file they start from, with a section of the
// user's own, in the code page or in UTF-16.
inline const std::string OlderBackup = "[Older]\r\nKept=1\r\n";

inline std::string PreviousFileOf(bool utf16) {
    return utf16 ? Utf16File(u"[Mine]\r\nKeep=1\r\n[FileInfo]\r\nVersion=122\r\n[Static]\r\nPageName=old\r\n")
                 : std::string("[Mine]\r\nKeep=1\r\n[FileInfo]\r\nVersion=122\r\n[Static]\r\nPageName=old\r\n");
}

// What a file after such a run holds, as the states are told: none, OLD (the page file the run
// started from), NEW (the run's result), OLDER (the older backup) or other.
inline std::string ContentName(const std::optional<std::string>& file, const std::optional<std::string>& previous,
                               const std::string& result) {
    if (!file) return "none";
    if (file == previous) return "OLD";
    if (file == result) return "NEW";
    if (file == OlderBackup) return "OLDER";
    return "other";
}

// The report of one scenario: its first line, then how often each state was left.
inline std::string StatesReport(const std::string& heading, const std::map<std::string, long>& states) {
    std::string text = heading + "\n";
    for (const auto& [state, count] : states) text += "    " + std::to_string(count) + " x " + state + "\n";
    return text;
}

// The hidden entries of a folder: temporary files and pending versions.
inline std::vector<std::string> HiddenEntries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& name : FolderEntries(folder))
        if (name.starts_with(".")) names.push_back(name);
    return names;
}

}  // namespace quimbalet::testsupport
