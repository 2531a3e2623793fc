// Runs disturbed around the page file on Linux: the file saved by an editor during a run, the run killed
// or ended by a signal at any moment, a file size limit. The page file on disk must always be
// either the previous file or a complete result, no failure may pass for success, and no
// temporary file may stay. (A missing folder, a folder in the file's place and a full disk, which
// every platform meets alike, are in PageFileSafetyContractTest.cpp.)
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ConversionErrors.h"
#include "ConvertPages.h"
#include "PageDataBuilder.h"
#include "support/FolderContents.h"
#include "support/PageFileRuns.h"
#include "support/Utf16File.h"
#include "platform/FileSystem.h"
#include "platform/ReplacementFile.h"
#include "platform/SystemCallFaults.h"
#include "platform/posix/KernelCalls.h"

namespace quimbalet {
namespace {

// The seed of the tests that act at random moments: QUIMBALET_TEST_SEED when it is set, so that
// a failure replays, else a new one, which the failure's trace shows.
unsigned TestSeed() {
    const char* given = std::getenv("QUIMBALET_TEST_SEED");
    return given && *given ? static_cast<unsigned>(std::stoul(given)) : std::random_device{}();
}

using pagedata::Button;
using pagedata::PageDataBuilder;
using testsupport::FolderEntries;
using testsupport::WriteFault;
using testsupport::SamplePageData;
using testsupport::SampleSettings;
using testsupport::PreviousPageFile;
using testsupport::ReadFile;
using testsupport::SameBytes;
using testsupport::TempFolder;
using testsupport::WriteFile;

using Entries = std::vector<std::string>;

// Starts the command-line converter, its output going nowhere, with the ending signals at their
// default actions whatever the test was started with, and the file size limit if one is given.
pid_t StartConverter(const std::filesystem::path& dat, const std::filesystem::path& ini,
                     const std::filesystem::path& pages, std::optional<rlim_t> fileSizeLimit = std::nullopt) {
    std::vector<std::string> args = {QUIMBALET_CLI, "--ini", ini.string(), "--out", pages.string(), dat.string()};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    const int nowhere = ::open("/dev/null", O_WRONLY);
    ::dup2(nowhere, STDOUT_FILENO);
    ::dup2(nowhere, STDERR_FILENO);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGXFSZ}) ::signal(signal, SIG_DFL);
    if (fileSizeLimit) {
        const rlimit limit{*fileSizeLimit, *fileSizeLimit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ::execv(QUIMBALET_CLI, argv.data());
    ::_exit(127);
}

int WaitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

class DisturbedRun : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(input);
        std::filesystem::create_directories(output);
        WriteFile(datPath, SamplePageData(40));
        WriteFile(iniPath, SampleSettings);
    }

    // Runs a conversion that must fail to write the page file, and returns the failure's text.
    std::string ExpectWriteFailure(const std::filesystem::path& pages) {
        try {
            ConvertPagesTo(datPath, iniPath, pages);
        } catch (const FileWriteError& error) {
            EXPECT_EQ(std::string(error.what()), DisplayPath(pages) + " に書き込めません");
            return error.what();
        }
        ADD_FAILURE() << "the run did not fail to write " << pages;
        return {};
    }

    // A run over 6,000 buttons made to the end from the previous page file: what it writes, and
    // how long it takes, for runs ended at a random moment of that time.
    struct CompleteRun {
        std::string previous, complete;
        std::chrono::microseconds duration;
    };
    CompleteRun RunToTheEnd() {
        WriteFile(datPath, SamplePageData(6000));
        CompleteRun run{PreviousPageFile(), {}, {}};
        WriteFile(pagesPath, run.previous);
        const auto started = std::chrono::steady_clock::now();
        const pid_t first = StartConverter(datPath, iniPath, pagesPath);
        EXPECT_GT(first, 0);
        const int status = WaitFor(first);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        run.duration = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
        run.complete = ReadFile(pagesPath).value_or("");
        EXPECT_NE(run.complete, run.previous);
        return run;
    }

    TempFolder folder;
    std::filesystem::path input = folder / "input";
    std::filesystem::path output = folder / "output";
    std::filesystem::path datPath = input / "zuv.dat";
    std::filesystem::path iniPath = input / "zuv.ini";
    std::filesystem::path pagesPath = output / "pages.wbx";
};

// The temporary files in a folder: every hidden entry.
Entries TemporaryFiles(const std::filesystem::path& folder) {
    Entries found;
    for (const auto& name : FolderEntries(folder)) {
        if (name.starts_with(".")) found.push_back(name);
    }
    return found;
}

// An editor that takes no lock saves the page file while a run is between reading it and putting
// its result in place: the run fails, and what the editor left stays, with the older backup;
// nothing of the run's is written. Also on a kernel before 3.15, which cannot exchange two names.
class EditDuringARun : public DisturbedRun, public ::testing::WithParamInterface<bool> {
protected:
    void TearDown() override { SetOldKernelForTesting(false); }
};

TEST_P(EditDuringARun, IsKept) {
    SetOldKernelForTesting(GetParam());
    const std::string previous = PreviousPageFile();
    const std::string edited = previous + "[Edited]\r\nKey=2\r\n";
    const std::string olderBackup = "[Older]\r\n";
    const auto backupPath = pagesPath.string() + ".bak";
    const auto saved = output / "saved";
    struct Edit {
        const char* name;
        std::function<void()> save;
        std::optional<std::string> left;  // at pages.wbx afterwards; nullopt: nothing, or a folder
    };
    const Edit edits[] = {
        {"saved under another name and renamed over it",
         [&] {
             WriteFile(saved, edited);
             std::filesystem::rename(saved, pagesPath);
         },
         edited},
        {"written into the file itself", [&] { WriteFile(pagesPath, edited); }, edited},
        // An editor's in-place save of the same size with the modification time put back, as
        // `cp -p` or `touch -r` leave it: only the change time tells.
        {"written in place to the same size, its modification time put back",
         [&] {
             struct stat before {};
             ASSERT_EQ(::stat(pagesPath.c_str(), &before), 0);
             std::string same = previous;
             same[same.size() - 3] = '9';
             WriteFile(pagesPath, same);
             const timespec times[2] = {before.st_atim, before.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, pagesPath.c_str(), times, 0), 0);
         },
         [&] {
             std::string same = previous;
             same[same.size() - 3] = '9';
             return same;
         }()},
        {"removed", [&] { std::filesystem::remove(pagesPath); }, std::nullopt},
        {"replaced by a folder",
         [&] {
             std::filesystem::remove(pagesPath);
             std::filesystem::create_directories(pagesPath / "sub");
         },
         std::nullopt},
    };
    for (const auto& test : edits) {
        SCOPED_TRACE(test.name);
        std::filesystem::remove_all(pagesPath);
        WriteFile(pagesPath, previous);
        WriteFile(backupPath, olderBackup);
        int writes = 0;
        {
            // The run has read the page file when it writes its result.
            WriteFault editor([&](std::size_t) {
                if (++writes == 1) test.save();
                return false;
            });
            ExpectWriteFailure(pagesPath);
        }
        EXPECT_GE(writes, 1);
        if (test.left) {
            EXPECT_TRUE(SameBytes(pagesPath, *test.left));
        } else {
            EXPECT_FALSE(std::filesystem::is_regular_file(pagesPath));
        }
        EXPECT_EQ(ReadFile(backupPath), olderBackup);
        EXPECT_EQ(TemporaryFiles(output), Entries{});
    }
}

INSTANTIATE_TEST_SUITE_P(, EditDuringARun, ::testing::Bool(),
                         [](const auto& test) { return test.param ? "OnAnOldKernel" : "OnThisKernel"; });

// A program that takes no lock writes into zuv.dat while a run reads it: the result could mix two
// versions of the page data, so the run fails naming zuv.dat and replaces nothing, whether the
// write keeps the file's size and modification time or not.
TEST_F(DisturbedRun, PageDataWrittenDuringARunReplacesNothing) {
    const std::string previous = PreviousPageFile();
    const auto backupPath = pagesPath.string() + ".bak";
    for (const bool timeKept : {false, true}) {
        SCOPED_TRACE(timeKept ? "modification time put back" : "modification time new");
        WriteFile(pagesPath, previous);
        WriteFile(backupPath, "[Older]\r\n");
        // Enough buttons for the result to be written out before the run ends.
        WriteFile(datPath, SamplePageData(400));
        int writes = 0;
        try {
            WriteFault writer([&](std::size_t) {
                if (++writes > 1) return false;
                struct stat before {};
                EXPECT_EQ(::stat(datPath.c_str(), &before), 0);
                std::string other = SamplePageData(400);
                other[other.size() / 2] ^= 1;
                // In place, as such a program writes: the same file, not a new one renamed over it.
                const int fd = ::open(datPath.c_str(), O_WRONLY);
                EXPECT_GE(fd, 0);
                EXPECT_EQ(::pwrite(fd, other.data(), other.size(), 0), static_cast<ssize_t>(other.size()));
                if (timeKept) {
                    const timespec times[2] = {before.st_atim, before.st_mtim};
                    EXPECT_EQ(::futimens(fd, times), 0);
                }
                ::close(fd);
                return false;
            });
            ConvertPagesTo(datPath, iniPath, pagesPath);
            ADD_FAILURE() << "the run succeeded";
        } catch (const SourceChangedError& error) {
            EXPECT_EQ(std::string(error.what()), "ファイル " + DisplayPath(datPath) + " は変換中に変更されました");
        }
        EXPECT_GE(writes, 1);
        EXPECT_TRUE(SameBytes(pagesPath, previous));
        EXPECT_EQ(ReadFile(backupPath), "[Older]\r\n");
        EXPECT_EQ(TemporaryFiles(output), Entries{});
    }
}

// A read of the existing page file that fails is an error of its own, with the text of a page
// file that cannot be written: nothing of the run is kept, and the file, its backup and the
// folder stay as they were. (The run's own thread reads only the page file with pread; zuv.dat
// is read on the reading thread.)
std::thread::id RunThread;
int FailThePageFilesRead(std::string_view call) {
    return call == "pread" && std::this_thread::get_id() == RunThread ? EIO : 0;
}

TEST_F(DisturbedRun, AFailedReadOfThePageFileIsAnErrorOfItsOwnAndChangesNothing) {
    const auto backupPath = pagesPath.string() + ".bak";
    const std::string previous = PreviousPageFile();
    WriteFile(pagesPath, previous);
    WriteFile(backupPath, "[Older]\r\n");
    RunThread = std::this_thread::get_id();
    SetSystemCallFaultForTesting(FailThePageFilesRead);
    std::string message;
    try {
        ConvertPagesTo(datPath, iniPath, pagesPath);
    } catch (const PageFileReadError& error) {
        message = error.what();
    } catch (const std::exception& other) {
        ADD_FAILURE() << "failed otherwise: " << other.what();
    }
    SetSystemCallFaultForTesting(nullptr);
    EXPECT_EQ(message, DisplayPath(pagesPath) + " に書き込めません");
    EXPECT_TRUE(SameBytes(pagesPath, previous));
    EXPECT_EQ(ReadFile(backupPath), "[Older]\r\n");
    EXPECT_EQ(TemporaryFiles(output), Entries{});
}

// An existing page file too large to be read whole (lines are measured in 32 bits) is no file to
// replace with the run's sections alone: the run fails and the file, its backup and the folder
// stay as they were.
TEST_F(DisturbedRun, APageFileThatCannotBeReadWholeStaysAsItWas) {
    const auto backupPath = pagesPath.string() + ".bak";
    WriteFile(pagesPath, "[Mine]\r\nKeep=1\r\n");
    WriteFile(backupPath, "[Older]\r\n");
    std::filesystem::resize_file(pagesPath, std::uintmax_t{4} << 30);  // sparse: no disk taken
    ExpectWriteFailure(pagesPath);
    EXPECT_EQ(std::filesystem::file_size(pagesPath), std::uintmax_t{4} << 30);
    std::string start(16, '\0');
    const int fd = ::open(pagesPath.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::read(fd, start.data(), start.size()), 16);
    ::close(fd);
    EXPECT_EQ(start, std::string("[Mine]\r\nKeep=1\r\n"));
    EXPECT_EQ(ReadFile(backupPath), "[Older]\r\n");
    EXPECT_EQ(TemporaryFiles(output), Entries{});
}

// A page file that an editor taking no lock cuts short while a run works on it fails the run
// before any line of it is lost, and what the editor left stays, with the older backup. The
// same in UTF-16 and in the code page.
class PageFileCutShort : public DisturbedRun, public ::testing::WithParamInterface<bool> {};

TEST_P(PageFileCutShort, DuringARunFailsIt) {
    const bool utf16 = GetParam();
    std::u16string text = u"[Mine]\r\n";
    std::string bytes = "[Mine]\r\n";
    for (int line = 0; line < 120000; ++line) {
        const std::string key = "Key" + std::string(6, static_cast<char>('0' + line % 10));
        text += std::u16string(key.begin(), key.end()) + u"=\u30C4\r\n";
        bytes += key + "=\x83\x63\r\n";  // the same character in the code page
    }
    const std::string previous = utf16 ? testsupport::Utf16File(text) : bytes;
    const std::string cut = previous.substr(0, previous.size() / 2);
    const std::string olderBackup = "[Older]\r\n";
    const auto backupPath = pagesPath.string() + ".bak";
    WriteFile(pagesPath, previous);
    WriteFile(backupPath, olderBackup);
    int writes = 0;
    {
        WriteFault editor([&](std::size_t) {
            if (++writes == 1) WriteFile(pagesPath, cut);
            return false;
        });
        ExpectWriteFailure(pagesPath);
    }
    EXPECT_TRUE(SameBytes(pagesPath, cut));
    EXPECT_EQ(ReadFile(backupPath), olderBackup);
    EXPECT_EQ(TemporaryFiles(output), Entries{});
}

INSTANTIATE_TEST_SUITE_P(, PageFileCutShort, ::testing::Bool(),
                         [](const auto& param) { return param.param ? "Utf16" : "CodePage"; });

// The seam's cross-check: a few faults injected by strace into the real system calls of the
// command-line converter, and a real signal. (strace counts per thread and injects into every
// thread that makes the call: it aims at calls only the run's own thread makes.)
struct StraceCase {
    const char* name;
    std::vector<std::string> injections;
    bool endsBySignal;  // SIGTERM, handled once the names have moved
    bool replaced;      // the new file in place, the previous one the backup
};

void PrintTo(const StraceCase& test, std::ostream* out) { *out << test.name; }

class StraceInjection : public DisturbedRun, public ::testing::WithParamInterface<StraceCase> {};

TEST_P(StraceInjection, LeavesThePageFileOrTheNewOneAndTheNextRunFinishes) {
    if (::system("strace -qq -o /dev/null true >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace cannot trace here";
    const auto& test = GetParam();
    const std::string previous = PreviousPageFile();
    const auto backupPath = pagesPath.string() + ".bak";
    WriteFile(pagesPath, previous);
    WriteFile(backupPath, "[Older]\r\n");
    std::string command = "strace -f -qq -o /dev/null";
    for (const auto& injection : test.injections) command += " -e inject=" + injection;
    command += std::string(" ") + QUIMBALET_CLI + " --ini '" + iniPath.string() + "' --out '" + pagesPath.string() +
               "' '" + datPath.string() + "' >/dev/null 2>&1";
    const int status = ::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    // A shell reports a child ended by a signal as 128 + the signal.
    EXPECT_EQ(WEXITSTATUS(status), test.endsBySignal ? 128 + SIGTERM : test.replaced ? 0 : 1);
    TempFolder elsewhere;
    WriteFile(elsewhere / "pages.wbx", previous);
    ConvertPagesTo(datPath, iniPath, elsewhere / "pages.wbx");
    const std::string result = ReadFile(elsewhere / "pages.wbx").value();
    EXPECT_TRUE(SameBytes(pagesPath, test.replaced ? result : previous));
    EXPECT_EQ(ReadFile(backupPath), test.replaced ? previous : "[Older]\r\n");
    EXPECT_EQ(TemporaryFiles(output), Entries{});
    ConvertPagesTo(datPath, iniPath, pagesPath);
    EXPECT_TRUE(SameBytes(pagesPath, result));
    EXPECT_EQ(ReadFile(backupPath), previous);
    EXPECT_EQ(TemporaryFiles(output), Entries{});
}

const StraceCase StraceCases[] = {
    // No exchange of two names, and SIGTERM as the new file is renamed into place: the handler
    // waits until the previous file is the backup, and removes nothing of it.
    {"NoExchangeAndTerminatedAtTheRename", {"renameat2:error=EINVAL", "renameat:signal=SIGTERM:when=1"}, true, true},
    {"TheTemporarysSyncFails", {"fsync:error=EIO:when=1"}, false, false},
    {"TheExchangeFails", {"renameat2:error=EIO"}, false, false},
    {"TheBackupsRenameFails", {"renameat:error=EIO:when=1"}, false, false},
};

INSTANTIATE_TEST_SUITE_P(, StraceInjection, ::testing::ValuesIn(StraceCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(DisturbedRun, KilledAtRandomMoments) {
    const auto [previous, complete, duration] = RunToTheEnd();
    ASSERT_FALSE(HasFailure());

    const auto seed = TestSeed();
    SCOPED_TRACE("QUIMBALET_TEST_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    // Up to a little past the usual end, so that some runs are killed after they finished.
    std::uniform_int_distribution<std::int64_t> moment(0, duration.count() * 6 / 5);
    int keptPrevious = 0, completed = 0, leftovers = 0;
    for (int run = 0; run < 25; ++run) {
        WriteFile(pagesPath, previous);
        const pid_t pid = StartConverter(datPath, iniPath, pagesPath);
        ASSERT_GT(pid, 0);
        const auto delay = std::chrono::microseconds(moment(random));
        std::this_thread::sleep_for(delay);
        ::kill(pid, SIGKILL);
        WaitFor(pid);

        const auto found = ReadFile(pagesPath);
        ASSERT_TRUE(found.has_value()) << "no page file after a kill at " << delay.count() << " us";
        ASSERT_TRUE(*found == previous || *found == complete)
            << "a torn page file of " << found->size() << " bytes after a kill at " << delay.count() << " us";
        (*found == previous ? keptPrevious : completed)++;
    }
    // A killed run cannot remove its temporary files; they are never taken for the page file,
    // and the next run removes them.
    leftovers = static_cast<int>(TemporaryFiles(output).size());
    RecordProperty("kept_previous", keptPrevious);
    RecordProperty("completed", completed);
    RecordProperty("temporary_files_left", leftovers);
    ConvertPagesTo(datPath, iniPath, pagesPath);
    EXPECT_EQ(FolderEntries(output), (Entries{"pages.wbx", "pages.wbx.bak"}));
}

// A run ended by a signal it can catch removes its temporary file, whenever the signal comes;
// the page file is the previous one or the complete result.
class PageFileSignals : public DisturbedRun, public ::testing::WithParamInterface<int> {};

TEST_P(PageFileSignals, EndedRunLeavesNoTemporaryFile) {
    const int signal = GetParam();
    const auto [previous, complete, duration] = RunToTheEnd();
    ASSERT_FALSE(HasFailure());

    const auto seed = TestSeed();
    SCOPED_TRACE("QUIMBALET_TEST_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::int64_t> moment(0, duration.count());
    int ended = 0;
    for (int run = 0; run < 15; ++run) {
        WriteFile(pagesPath, previous);
        std::filesystem::remove(pagesPath.string() + ".bak");
        const pid_t pid = StartConverter(datPath, iniPath, pagesPath);
        ASSERT_GT(pid, 0);
        const auto delay = std::chrono::microseconds(moment(random));
        std::this_thread::sleep_for(delay);
        ::kill(pid, signal);
        const int status = WaitFor(pid);
        // Ended by the signal, or finished before it came.
        ASSERT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == signal) ||
                    (WIFEXITED(status) && WEXITSTATUS(status) == 0))
            << "status " << status << " after " << delay.count() << " us";
        if (WIFSIGNALED(status)) ++ended;
        const auto found = ReadFile(pagesPath);
        ASSERT_TRUE(found == previous || found == complete) << "after " << delay.count() << " us";
        ASSERT_EQ(TemporaryFiles(output), Entries{}) << "after " << delay.count() << " us";
    }
    RecordProperty("ended_by_signal", ended);
}

INSTANTIATE_TEST_SUITE_P(, PageFileSignals, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& test) { return std::string(sigabbrev_np(test.param)); });

// A signal that comes the very moment the temporary file has been made, before the run could
// have noted it down for removal, still removes it. The run is traced: stopped as the call that
// created the file returns, it is sent SIGTERM there.
TEST_F(DisturbedRun, ASignalTheMomentTheTemporaryIsMadeRemovesIt) {
    const std::string previous = PreviousPageFile();
    WriteFile(pagesPath, previous);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(10);
        ::signal(SIGTERM, SIG_DFL);
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(100);
        ::raise(SIGSTOP);
        try {
            ConvertPagesTo(datPath, iniPath, pagesPath);
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    ASSERT_GT(pid, 0);
    int status = WaitFor(pid);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 100) GTEST_SKIP() << "cannot trace a child here";
    ASSERT_TRUE(WIFSTOPPED(status)) << "status " << status;
    ASSERT_EQ(::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL), 0);
    bool creating = false, sent = false;
    for (int passed = 0;;) {
        ASSERT_EQ(::ptrace(PTRACE_SYSCALL, pid, nullptr, passed), 0);
        passed = 0;
        status = WaitFor(pid);
        if (!WIFSTOPPED(status)) break;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            passed = WSTOPSIG(status);  // a signal for the run: passed on
            continue;
        }
        __ptrace_syscall_info call{};
        ASSERT_GT(::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof call, &call), 0);
        if (call.op == PTRACE_SYSCALL_INFO_ENTRY) {
            creating = call.entry.nr == SYS_openat && (call.entry.args[2] & O_CREAT) != 0;
        } else if (call.op == PTRACE_SYSCALL_INFO_EXIT && creating && !sent && !call.exit.is_error &&
                   !TemporaryFiles(output).empty()) {
            ::kill(pid, SIGTERM);
            sent = true;
        }
    }
    ASSERT_TRUE(sent) << "the run made no temporary file";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
    EXPECT_TRUE(SameBytes(pagesPath, previous));
    EXPECT_EQ(TemporaryFiles(output), Entries{});
}

// The handlers are there only while a temporary file exists, and what was there before comes
// back afterwards; a signal the program ignores stays ignored.
extern "C" void SomeonesHandler(int) {}

class SignalActions : public ::testing::TestWithParam<int> {};

TEST_P(SignalActions, AreTakenOnlyWhileATemporaryFileExists) {
    const int signal = GetParam();
    TempFolder folder;
    auto action = [](int which) {
        struct sigaction now {};
        ::sigaction(which, nullptr, &now);
        return now.sa_handler;
    };
    using Handler = void (*)(int);
    for (Handler before : {static_cast<Handler>(SomeonesHandler), SIG_IGN, SIG_DFL}) {
        struct sigaction given {}, saved {};
        given.sa_handler = before;
        sigemptyset(&given.sa_mask);
        ::sigaction(signal, &given, &saved);
        {
            ReplacementFile replacement(folder / "pages.wbx");
            if (signal == SIGXFSZ) {
                EXPECT_EQ(action(signal), SIG_IGN) << "a write past the limit must fail, not end the run";
            } else if (before == SIG_IGN) {
                EXPECT_EQ(action(signal), SIG_IGN);
            } else {
                EXPECT_NE(action(signal), before);
            }
        }
        EXPECT_EQ(action(signal), before);
        ::sigaction(signal, &saved, nullptr);
    }
    EXPECT_EQ(FolderEntries(folder.path()), Entries{});
}

INSTANTIATE_TEST_SUITE_P(, SignalActions, ::testing::Values(SIGTERM, SIGINT, SIGHUP, SIGXFSZ),
                         [](const auto& test) { return std::string(sigabbrev_np(test.param)); });

// A file size limit smaller than the page file makes the run fail as a full disk would: it
// reports the failure and leaves the folder as it was, rather than being killed half way.
class PageFileSizeLimit : public DisturbedRun, public ::testing::WithParamInterface<bool> {};

TEST_P(PageFileSizeLimit, FailsTheWrite) {
    const bool hasPrevious = GetParam();
    WriteFile(datPath, SamplePageData(3000));
    const std::string previous = PreviousPageFile();
    if (hasPrevious) WriteFile(pagesPath, previous);
    const pid_t pid = StartConverter(datPath, iniPath, pagesPath, 256 * 1024);
    ASSERT_GT(pid, 0);
    const int status = WaitFor(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
    if (hasPrevious) {
        EXPECT_TRUE(SameBytes(pagesPath, previous));
        EXPECT_EQ(FolderEntries(output), Entries{"pages.wbx"});
    } else {
        EXPECT_EQ(FolderEntries(output), Entries{});
    }
}

INSTANTIATE_TEST_SUITE_P(, PageFileSizeLimit, ::testing::Bool(),
                         [](const auto& test) { return test.param ? "PreviousFile" : "NewFile"; });

}  // namespace
}  // namespace quimbalet
