// What the next run does with what a killed commit left (docs/commit-protocol.md, step 0), on
// Linux: it finishes the commit only where the page file and the backup are still what the
// killed run left, whoever made it and whoever runs next; it never writes over a file the killed
// run did not make, never removes what may be the previous page file's only name, and says on
// standard error what it keeps. The killed runs are real runs, ended by SIGKILL at one call of
// theirs (the system call seam); the users are made in forked children (the tests run as root).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ConversionErrors.h"
#include "ConvertPages.h"
#include "platform/ReplacementFile.h"
#include "platform/SystemCallFaults.h"
#include "platform/TemporaryNames.h"
#include "platform/posix/KernelCalls.h"
#include "support/FolderContents.h"
#include "support/NamedCall.h"
#include "support/PageFileRuns.h"
#include "support/TempFolder.h"

namespace quimbalet {
namespace {

namespace fs = std::filesystem;
using testsupport::FolderEntries;
using testsupport::OutcomeName;
using testsupport::ReadFile;
using testsupport::TempFolder;
using testsupport::WriteFile;
using enum testsupport::Outcome;

// Two users who share folders, both in one group, and a third who plants names.
constexpr uid_t Root = 0;
constexpr uid_t UserU = 23001;
constexpr uid_t UserV = 23002;
constexpr uid_t UserW = 23003;
constexpr gid_t SharedGroup = 23000;

const std::string Older = "[Older]\r\nKept=1\r\n";
const std::string Mine = "[Mine]\r\nKeep=1\r\n";

// ---- A call of the run's, found by its name (support/NamedCall.h), where the run is ended by
// SIGKILL or the call fails.

using CallRule = testsupport::NamedCall;

void Kill() { ::kill(::getpid(), SIGKILL); }

bool IsPendingName(const std::string& name) { return name.starts_with(".quimbalet-") && name.ends_with(".prev"); }

fs::path pageFolder;

// Whether a pending file stands in the page file's folder, looked at directly, not through the
// seam: counts the call only once the run has kept the previous file.
bool PendingThere() {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(pageFolder, error))
        if (IsPendingName(entry.path().filename().string())) return true;
    return false;
}

// How a run is made in a child: as whom, with which call failed, on which kernel, with its
// standard error where, under which file size limit.
struct ChildRun {
    uid_t user = Root;
    std::optional<CallRule> rule = std::nullopt;
    bool oldKernel = false;
    const fs::path* stderrTo = nullptr;  // where the child's standard error goes
    rlim_t fileSizeLimit = RLIM_INFINITY;
};

// How a run in a child ended: its outcome, or 200 + the signal that ended it.
int WaitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200 + WTERMSIG(status);
}

int RunInChild(const ChildRun& how, const std::function<int()>& run) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(10);
        if (how.stderrTo) {
            const int to = ::open(how.stderrTo->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (to < 0 || ::dup2(to, STDERR_FILENO) < 0) ::_exit(100);
        }
        const rlimit limit{how.fileSizeLimit, how.fileSizeLimit};
        if (how.fileSizeLimit != RLIM_INFINITY && ::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(100);
        const gid_t group = SharedGroup;
        if (how.user != Root &&
            (::setgroups(1, &group) != 0 || ::setgid(SharedGroup) != 0 || ::setuid(how.user) != 0)) {
            ::_exit(100);
        }
        SetOldKernelForTesting(how.oldKernel);
        if (how.rule) testsupport::StrikeAt(*how.rule, Kill);
        ::_exit(run());
    }
    return WaitFor(pid);
}

class KilledCommitTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to make the users";
        fs::create_directories(input / "other");
        fs::create_directories(shared);
        pageFolder = shared;
        WriteFile(input / "zuv.dat", testsupport::SamplePageData(4));
        WriteFile(input / "other" / "zuv.dat", testsupport::SamplePageData(5));
        WriteFile(input / "zuv.ini", testsupport::SampleSettings);
        fs::copy_file(input / "zuv.ini", input / "other" / "zuv.ini");
        previous_ = testsupport::PreviousPageFile();
        new_ = ResultOf(input / "zuv.dat");
        other_ = ResultOf(input / "other" / "zuv.dat");
        fresh_ = ResultOf(input / "zuv.dat", false);
        ASSERT_TRUE(new_ != previous_ && other_ != new_);
    }

    // What a run of `dat` makes of the previous page file, or of none.
    std::string ResultOf(const fs::path& dat, bool fromPrevious = true) const {
        const TempFolder elsewhere;
        if (fromPrevious) WriteFile(elsewhere / "pages.wbx", previous_);
        ConvertPagesTo(dat, input / "zuv.ini", elsewhere / "pages.wbx");
        return ReadFile(elsewhere / "pages.wbx").value();
    }

    // The shared folder, the page file OLD and the backup OLDER in it, U's.
    void MakeFolder(mode_t folderMode, mode_t fileMode) {
        ASSERT_EQ(::chown(shared.c_str(), Root, SharedGroup), 0);
        ASSERT_EQ(::chmod(shared.c_str(), folderMode), 0);
        for (const auto& [path, bytes] : {std::pair{pages, previous_}, std::pair{backup, Older}}) {
            WriteFile(path, bytes);
            ASSERT_EQ(::chown(path.c_str(), UserU, SharedGroup), 0);
            ASSERT_EQ(::chmod(path.c_str(), fileMode), 0);
        }
    }

    int Run(const ChildRun& how, const fs::path& dat) {
        return RunInChild(how,
                          [&] { return testsupport::ConvertForOutcome(dat, dat.parent_path() / "zuv.ini", pages); });
    }
    int Run(const ChildRun& how) { return Run(how, input / "zuv.dat"); }

    std::vector<std::string> Pending() const {
        std::vector<std::string> names;
        for (const auto& name : FolderEntries(shared))
            if (IsPendingName(name)) names.push_back(name);
        return names;
    }
    std::vector<std::string> Hidden() const {
        std::vector<std::string> names;
        for (const auto& name : FolderEntries(shared))
            if (name.starts_with(".")) names.push_back(name);
        return names;
    }
    // Whether some pending file holds `bytes`.
    bool PendingHolds(const std::string& bytes) const {
        for (const auto& name : Pending())
            if (ReadFile(shared / name) == bytes) return true;
        return false;
    }

    // What a file holds, by the names of the states.
    std::string Name(const std::optional<std::string>& file) const {
        if (!file) return "none";
        if (*file == previous_) return "OLD";
        if (*file == new_) return "NEW";
        if (*file == other_) return "NEW2";
        if (*file == Older) return "OLDER";
        if (*file == Mine) return "MINE";
        return "other";
    }
    std::string State() const {
        return "page " + Name(ReadFile(pages)) + ", .bak " + Name(ReadFile(backup)) + ", " +
               std::to_string(Pending().size()) + " pending, " + std::to_string(Hidden().size()) + " hidden";
    }

    TempFolder folder;
    fs::path input = folder / "input";
    fs::path shared = folder / "shared";
    fs::path pages = shared / "pages.wbx";
    fs::path backup = shared / "pages.wbx.bak";
    fs::path errors = folder / "stderr.txt";
    std::string previous_, new_, other_, fresh_;
};

// ---- Where a run of V's on U's page file is killed, at each step of the commit.

struct KillPoint {
    const char* name = "";
    CallRule at = {};
    bool oldKernel = false;
    bool replaced = false;  // the killed run's new file was in place
};

const KillPoint KillPoints[] = {
    {.name = "AfterKeepingThePrevious", .at = {.call = "renameat2"}},
    {.name = "AfterTheExchange", .at = {.call = "renameat"}, .replaced = true},
    {.name = "AfterTheBackup", .at = {.call = "unlinkat", .after = "renameat"}, .replaced = true},
    {.name = "AfterKeepingThePreviousOnAnOldKernel", .at = {.call = "renameat"}, .oldKernel = true},
    {.name = "AfterTheRenameOnAnOldKernel", .at = {.call = "renameat", .nth = 2}, .oldKernel = true, .replaced = true},
};

struct SharedFolder {
    const char* name;
    mode_t folder, file;
};

const SharedFolder SharedFolders[] = {
    {"OpenToAll", 0777, 0666},
    {"OfAGroup", 02775, 0664},
};

// What the next run does: who makes it, from which page data, and whether its commit fails.
struct NextRun {
    const char* name;
    uid_t user;
    bool otherData;    // a result other than the killed run's, so that it has something to replace
    bool commitFails;  // the call that puts its new file in place fails with EIO
};

const NextRun NextRuns[] = {
    {"ByTheOwner", UserU, false, false},
    {"ByTheSameUser", UserV, false, false},
    {"ByRoot", Root, false, false},
    {"ByTheOwnerReplacing", UserU, true, false},
    {"ByTheSameUserReplacing", UserV, true, false},
    {"ByRootReplacing", Root, true, false},
    {"ByTheOwnerWhoseCommitFails", UserU, true, true},
    {"ByTheSameUserWhoseCommitFails", UserV, true, true},
    {"ByRootWhoseCommitFails", Root, true, true},
};

class KilledInASharedFolder : public KilledCommitTest,
                              public ::testing::WithParamInterface<std::tuple<SharedFolder, KillPoint, NextRun>> {};

TEST_P(KilledInASharedFolder, TheNextRunFinishesItAndLosesNothing) {
    const auto& [place, kill, next] = GetParam();
    MakeFolder(place.folder, place.file);
    ASSERT_EQ(Run({.user = UserV, .rule = kill.at, .oldKernel = kill.oldKernel}), 200 + SIGKILL);
    SCOPED_TRACE("killed: " + State());
    ASSERT_EQ(ReadFile(pages), kill.replaced ? new_ : previous_);
    // The step that puts the next run's file in place: the exchange, or on an old kernel the
    // rename after its own pending name is linked.
    std::optional<CallRule> failure;
    if (next.commitFails)
        failure = CallRule{.call = kill.oldKernel ? "renameat" : "renameat2", .error = EIO, .after = "linkat"};
    const fs::path dat = next.otherData ? input / "other" / "zuv.dat" : input / "zuv.dat";
    const int outcome = Run({.user = next.user, .rule = failure, .oldKernel = kill.oldKernel}, dat);
    SCOPED_TRACE("after the next run: " + State());
    const auto page = ReadFile(pages);
    const auto kept = ReadFile(backup);
    if (next.commitFails) {
        EXPECT_EQ(outcome, WriteFailed) << OutcomeName(outcome);
        // What the killed run left is finished, and the next run's failure changed nothing.
        EXPECT_TRUE((page == new_ && kept == previous_) || (page == previous_ && kept == Older));
    } else {
        EXPECT_EQ(outcome, Converted) << OutcomeName(outcome);
        EXPECT_EQ(page, next.otherData ? other_ : new_);
        // The previous file became the backup, or, when this run replaced the killed run's new
        // file, that one did.
        EXPECT_EQ(kept, next.otherData && kill.replaced ? new_ : previous_);
    }
    EXPECT_EQ(Pending(), std::vector<std::string>{}) << "a pending file left unfinished";
    EXPECT_EQ(Hidden(), std::vector<std::string>{}) << "left behind";
}

INSTANTIATE_TEST_SUITE_P(, KilledInASharedFolder,
                         ::testing::Combine(::testing::ValuesIn(SharedFolders), ::testing::ValuesIn(KillPoints),
                                            ::testing::ValuesIn(NextRuns)),
                         [](const auto& test) {
                             return std::string(std::get<0>(test.param).name) + std::get<1>(test.param).name +
                                    std::get<2>(test.param).name;
                         });

// ---- A pending file the page file or the backup has moved on from: kept, and said; the backup
// written meanwhile stays.

struct Meanwhile {
    const char* name;
    bool secondName;   // the page file had a second name, so the killed run kept a copy
    bool pageDeleted;  // the page file deleted, rather than saved anew
    bool runFails;     // the next run fails to write
};

const Meanwhile Meanwhiles[] = {
    {"PageSavedAnew", false, false, false},
    {"PageSavedAnewAndTheRunFails", false, false, true},
    {"PageSavedAnewAfterACopy", true, false, false},
    {"PageDeleted", false, true, false},
};

class StalePending : public KilledCommitTest, public ::testing::WithParamInterface<Meanwhile> {};

TEST_P(StalePending, IsKeptAndNeverOverwritesANewerBackup) {
    const auto& test = GetParam();
    MakeFolder(0755, 0644);
    if (test.secondName) fs::create_hard_link(pages, shared / "second.wbx");
    // Killed at the exchange: page OLD, the previous file also pending, the temporary NEW.
    ASSERT_EQ(Run({.rule = CallRule{.call = "renameat2", .when = PendingThere}}), 200 + SIGKILL);
    ASSERT_TRUE(PendingHolds(previous_)) << State();
    // Another program saves the page file anew, as the run would have made it (so that the next
    // run has nothing to replace), or deletes it; the user makes a backup of their own.
    if (test.pageDeleted) {
        fs::remove(pages);
    } else {
        WriteFile(shared / "saving", new_);
        fs::rename(shared / "saving", pages);
    }
    WriteFile(backup, Mine);
    // Failing: its first write of the result (after the temporary file took the page file's mode).
    std::optional<CallRule> failure;
    if (test.runFails) failure = CallRule{.call = "write", .error = ENOSPC, .after = "fchmod"};
    // (A run that fails has something to write: other page data.)
    const int outcome = Run({.rule = failure, .stderrTo = &errors}, input / (test.runFails ? "other" : "") / "zuv.dat");
    SCOPED_TRACE(State());
    EXPECT_EQ(outcome, test.runFails ? WriteFailed : Converted) << OutcomeName(outcome);
    EXPECT_EQ(ReadFile(backup), Mine);
    EXPECT_EQ(ReadFile(pages), test.pageDeleted ? fresh_ : new_);
    ASSERT_EQ(Pending().size(), 1u);
    EXPECT_EQ(ReadFile(shared / Pending()[0]), previous_);
    // Said, naming it.
    const std::string said = ReadFile(errors).value_or("");
    EXPECT_NE(said.find(DisplayPath(shared / Pending()[0])), std::string::npos) << said;
    // Said again by the next run, which keeps it too.
    EXPECT_EQ(Run({}), Converted);
    EXPECT_EQ(ReadFile(backup), Mine);
    EXPECT_TRUE(PendingHolds(previous_));
}

INSTANTIATE_TEST_SUITE_P(, StalePending, ::testing::ValuesIn(Meanwhiles),
                         [](const auto& test) { return std::string(test.param.name); });

// A file size limit smaller than the note on a kept pending file, standard error a file: the run
// fails as the limit has it ("… に書き込めません"), rather than being ended by SIGXFSZ, and
// changes nothing.
TEST_F(KilledCommitTest, AKeptPendingFileIsSaidUnderAFileSizeLimit) {
    MakeFolder(0755, 0644);
    ASSERT_EQ(Run({.rule = CallRule{.call = "renameat2", .when = PendingThere}}), 200 + SIGKILL);
    WriteFile(shared / "saving", previous_ + "[Edited]\r\n");
    fs::rename(shared / "saving", pages);
    const int outcome = Run({.stderrTo = &errors, .fileSizeLimit = 64});
    EXPECT_EQ(outcome, WriteFailed) << OutcomeName(outcome);
    EXPECT_EQ(ReadFile(pages), previous_ + "[Edited]\r\n");
    EXPECT_EQ(ReadFile(backup), Older);
    EXPECT_TRUE(PendingHolds(previous_));
}

// ---- Names another user plants where a run's pending file would go, in a sticky folder anyone
// may write to: the run gets past them and touches none of them.

struct Planted {
    const char* name;
    std::function<bool(const fs::path&)> make;
};

const Planted Planteds[] = {
    {"File",
     [](const fs::path& at) {
         WriteFile(at, "[Planted]\r\n");
         return true;
     }},
    {"Link", [](const fs::path& at) { return ::symlink("/etc/passwd", at.c_str()) == 0; }},
    {"Fifo", [](const fs::path& at) { return ::mkfifo(at.c_str(), 0666) == 0; }},
    {"Folder", [](const fs::path& at) { return ::mkdir(at.c_str(), 0777) == 0; }},
};

class PlantedPendingName : public KilledCommitTest, public ::testing::WithParamInterface<std::tuple<Planted, uid_t>> {};

TEST_P(PlantedPendingName, DoesNotBlockTheRun) {
    const auto& [planted, runner] = GetParam();
    MakeFolder(01777, 0644);
    // At the name a pending file of pages.wbx had, and at a name of the form it has, with a
    // record of its own.
    const std::string fixed = PendingName("pages.wbx", PendingRole::Previous);
    const std::vector<std::string> names = {fixed, fixed.substr(0, fixed.size() - 5) + "-0123456789abcdef.prev"};
    for (const auto& name : names) {
        ASSERT_TRUE(planted.make(shared / name));
        ASSERT_EQ(::lchown((shared / name).c_str(), UserW, UserW), 0);
    }
    std::map<std::string, std::string> before;
    for (const auto& name : names)
        before[name] = fs::is_regular_file(fs::symlink_status(shared / name)) ? ReadFile(shared / name).value() : "";
    const int outcome = Run({.user = runner});
    SCOPED_TRACE(State());
    EXPECT_EQ(outcome, Converted) << OutcomeName(outcome);
    EXPECT_EQ(ReadFile(pages), new_);
    EXPECT_EQ(ReadFile(backup), previous_);
    for (const auto& name : names) {
        struct stat info {};
        ASSERT_EQ(::lstat((shared / name).c_str(), &info), 0) << name << " removed";
        EXPECT_EQ(info.st_uid, UserW);
        if (S_ISREG(info.st_mode)) {
            EXPECT_EQ(ReadFile(shared / name), before[name]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, PlantedPendingName,
                         ::testing::Combine(::testing::ValuesIn(Planteds), ::testing::Values(UserU, Root)),
                         [](const auto& test) {
                             return std::string(std::get<0>(test.param).name) +
                                    (std::get<1>(test.param) == Root ? "ByRoot" : "ByTheOwner");
                         });

// ---- A failed look at a pending file is no absence of it: the run that cannot tell does not
// report success with the killed commit unfinished, and the next run finishes it.

TEST_F(KilledCommitTest, AFailedLookAtAPendingFileIsNotTakenForNone) {
    MakeFolder(0755, 0644);
    // Killed just before its pending file became the backup: page NEW, pending OLD, backup
    // OLDER, the temporary a second name of OLD.
    ASSERT_EQ(Run({.rule = CallRule{.call = "renameat"}}), 200 + SIGKILL);
    ASSERT_TRUE(PendingHolds(previous_)) << State();
    // The first look at a name after the folder's flags are read: the pending file's.
    const int outcome = Run({.rule = CallRule{.call = "fstatat", .error = EIO, .after = "ioctl"}});
    SCOPED_TRACE(State());
    if (outcome == Converted) {
        EXPECT_EQ(ReadFile(backup), previous_) << "success with the killed commit unfinished";
    }
    EXPECT_TRUE(ReadFile(backup) == previous_ || PendingHolds(previous_)) << "the previous file is gone";
    EXPECT_EQ(Run({}), Converted);
    EXPECT_EQ(ReadFile(pages), new_);
    EXPECT_EQ(ReadFile(backup), previous_);
    EXPECT_EQ(Hidden(), std::vector<std::string>{});
}

}  // namespace
}  // namespace quimbalet
