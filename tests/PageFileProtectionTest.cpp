// What a run does around an existing page file: files it must not write (no permission, not a
// regular file, one of the inputs, locked by another program or run), links it follows, the
// owner and mode it keeps, the backup it leaves, long names, and the temporary files of runs
// that are gone. Where permissions matter the run is made as the user nobody in a forked child
// (the tests run as root); every child has a watchdog, so a run that waits forever fails.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ConversionErrors.h"
#include "ConvertPages.h"
#include "PageDataBuilder.h"
#include "PageFileWriter.h"
#include "RobustnessTestSupport.h"

namespace quimbalet {
namespace {

namespace fs = std::filesystem;
using testsupport::FolderEntries;
using testsupport::ReadBytes;
using testsupport::ScratchFolder;
using testsupport::WriteBytes;
using Entries = std::vector<std::string>;

constexpr uid_t Nobody = 65534;
constexpr gid_t NoGroup = 65534;

const std::string Settings = "[Page]\r\nVertBtnCount=4\r\nHorzBtnCount=6\r\n[Btnbar]\r\nVertBtnCount=1\r\n";

std::string PageData(int buttons) {
    pagedata::PageDataBuilder builder;
    pagedata::Page page{"\x83\x79\x81\x5b\x83\x57", {}, 0};  // ページ
    for (int i = 0; i < buttons; ++i) {
        pagedata::Button button;
        button.texts = {"Button" + std::to_string(i), "C:\\app.exe", "", "C:\\", "", "", "", ""};
        button.numbers = {i, 0, 1, 1, 0, i};
        button.flags = {1, 0, 0, 0, 1, 2};
        page.buttons.push_back(button);
    }
    builder.AddPage(page);
    return builder.Bytes();
}

// A page file of the user's: a section the run does not touch.
const std::string Previous = "[Mine]\r\nKeep=1\r\n";

// Everything a folder holds, each entry as lstat sees it: kind, mode, owner, and its bytes or
// where it links to.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
    std::map<std::string, std::string> entries;
    for (const auto& name : FolderEntries(folder)) {
        const auto path = folder / name;
        struct stat info {};
        ::lstat(path.c_str(), &info);
        std::string what = std::to_string(info.st_mode) + " " + std::to_string(info.st_uid) + ":" +
                           std::to_string(info.st_gid) + " ";
        if (S_ISREG(info.st_mode)) what += ReadBytes(path).value_or("?");
        if (S_ISLNK(info.st_mode)) what += fs::read_symlink(path).string();
        entries[name] = what;
    }
    return entries;
}

Entries TemporaryFiles(const fs::path& folder) {
    Entries found;
    for (const auto& name : FolderEntries(folder)) {
        if (name.starts_with(".")) found.push_back(name);
    }
    return found;
}

struct stat Stat(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

// How a run ended, as a forked child reports it.
enum Outcome : int {
    Converted = 0,
    WriteFailed = 1,
    OpenFailed = 2,
    InputAsOutput = 3,
    OtherFailure = 4,
    WrongText = 5
};

const char* OutcomeName(int outcome) {
    switch (outcome) {
        case Converted: return "converted";
        case WriteFailed: return "FileWriteError";
        case OpenFailed: return "FileOpenError";
        case InputAsOutput: return "InputAsOutputError";
        case OtherFailure: return "another failure";
        case WrongText: return "the right failure with the wrong text";
        case 100: return "could not become nobody";
        default: return "ended by a signal, or the watchdog";
    }
}

// Runs a conversion; the failure's text must name the page file as it was given.
int Convert(const fs::path& dat, const fs::path& ini, const fs::path& pages) {
    try {
        ConvertPagesTo(dat, ini, pages);
        return Converted;
    } catch (const FileWriteError& error) {
        return error.what() == DisplayPath(pages) + " に書き込めません" ? WriteFailed : WrongText;
    } catch (const FileOpenError&) {
        return OpenFailed;
    } catch (const InputAsOutputError& error) {
        return error.what() == DisplayPath(pages) + " は変換元のファイルなので書き込めません" ? InputAsOutput : WrongText;
    } catch (const ConversionError&) {
        return OtherFailure;
    }
}

// Runs `body` in a forked child, as nobody when `asNobody` and we are root, and returns its
// result; a child still running after ten seconds is ended by the watchdog (SIGALRM).
int InChild(bool asNobody, const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(10);
        if (asNobody && ::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(NoGroup) != 0 || ::setuid(Nobody) != 0)) {
            ::_exit(100);
        }
        ::_exit(body());
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200 + WTERMSIG(status);
}

class PageFileSafety : public ::testing::Test {
public:
    void SetUp() override {
        fs::create_directories(input);
        fs::create_directories(output);
        WriteBytes(datPath, PageData(30));
        WriteBytes(iniPath, Settings);
    }

    // What a run makes of `previous` (nullopt: no page file yet), made in a folder of its own.
    static std::string Result(const std::optional<std::string>& previous) {
        ScratchFolder elsewhere;
        WriteBytes(elsewhere / "zuv.dat", PageData(30));
        WriteBytes(elsewhere / "zuv.ini", Settings);
        if (previous) WriteBytes(elsewhere / "pages.wbx", *previous);
        ConvertPagesTo(elsewhere / "zuv.dat", elsewhere / "zuv.ini", elsewhere / "pages.wbx");
        return ReadBytes(elsewhere / "pages.wbx").value();
    }

    int Run(const fs::path& pages, bool asNobody = false) {
        return InChild(asNobody, [&] { return Convert(datPath, iniPath, pages); });
    }

    ScratchFolder folder;
    fs::path input = folder / "input";
    fs::path output = folder / "output";
    fs::path datPath = input / "zuv.dat";
    fs::path iniPath = input / "zuv.ini";
    fs::path pagesPath = output / "pages.wbx";
};

// ---- Files a run must not write: it fails at once and the folder stays as it was.

struct Refusal {
    const char* name;
    std::function<bool(PageFileSafety&)> setUp;  // false: the case cannot be made here
    bool asNobody;
    Outcome expected;
};

void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

bool MakeSocket(const fs::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const bool made = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return made;
}

const Refusal Refusals[] = {
    {"ReadOnlyFile",
     [](PageFileSafety& t) {
         WriteBytes(t.pagesPath, Previous);
         return ::chmod(t.pagesPath.c_str(), 0444) == 0 && ::chown(t.pagesPath.c_str(), Nobody, NoGroup) == 0 &&
                ::chown(t.output.c_str(), Nobody, NoGroup) == 0;
     },
     true, WriteFailed},
    {"WritableFileInReadOnlyFolder",
     [](PageFileSafety& t) {
         WriteBytes(t.pagesPath, Previous);
         return ::chown(t.pagesPath.c_str(), Nobody, NoGroup) == 0 && ::chmod(t.output.c_str(), 0755) == 0;
     },
     true, WriteFailed},
    {"Fifo", [](PageFileSafety& t) { return ::mkfifo(t.pagesPath.c_str(), 0666) == 0; }, false, WriteFailed},
    {"LinkToFifo",
     [](PageFileSafety& t) {
         return ::mkfifo((t.output / "fifo").c_str(), 0666) == 0 && ::symlink("fifo", t.pagesPath.c_str()) == 0;
     },
     false, WriteFailed},
    {"DeviceNode", [](PageFileSafety& t) { return ::mknod(t.pagesPath.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; },
     false, WriteFailed},
    {"Socket", [](PageFileSafety& t) { return MakeSocket(t.pagesPath); }, false, WriteFailed},
    {"LinksInALoop",
     [](PageFileSafety& t) {
         return ::symlink("other", t.pagesPath.c_str()) == 0 &&
                ::symlink("pages.wbx", (t.output / "other").c_str()) == 0;
     },
     false, WriteFailed},
    {"LinkIntoAMissingFolder",
     [](PageFileSafety& t) { return ::symlink("missing/pages.wbx", t.pagesPath.c_str()) == 0; }, false, WriteFailed},
    {"PageDataIsAFifo",
     [](PageFileSafety& t) {
         WriteBytes(t.pagesPath, Previous);
         fs::remove(t.datPath);
         return ::mkfifo(t.datPath.c_str(), 0666) == 0;
     },
     false, OpenFailed},
    {"PageDataIsADevice",
     [](PageFileSafety& t) {
         WriteBytes(t.pagesPath, Previous);
         fs::remove(t.datPath);
         return ::symlink("/dev/zero", t.datPath.c_str()) == 0;
     },
     false, OpenFailed},
};

class RefusedPageFile : public PageFileSafety, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedPageFile, FailsAtOnceAndChangesNothing) {
    if (!GetParam().setUp(*this)) GTEST_SKIP() << "cannot make this case here: " << std::strerror(errno);
    const auto before = Snapshot(output);
    const int outcome = Run(pagesPath, GetParam().asNobody);
    EXPECT_EQ(outcome, GetParam().expected) << OutcomeName(outcome);
    EXPECT_EQ(Snapshot(output), before);
}

INSTANTIATE_TEST_SUITE_P(, RefusedPageFile, ::testing::ValuesIn(Refusals),
                         [](const auto& info) { return std::string(info.param.name); });

// Root may write a file without write permission, as the system lets it: the new file keeps
// the mode.
TEST_F(PageFileSafety, RootWritesAReadOnlyFileAndKeepsItsMode) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root may write a read-only file";
    WriteBytes(pagesPath, Previous);
    ::chmod(pagesPath.c_str(), 0444);
    EXPECT_EQ(Run(pagesPath), Converted);
    EXPECT_EQ(ReadBytes(pagesPath), Result(Previous));
    EXPECT_EQ(Stat(pagesPath).st_mode & 07777, 0444u);
}

// ---- A settings file that is there but cannot be read fails the run before anything is
// written: its layout values must not become zeros over the user's page file. A settings file
// that is not there reads as zeros (the conversion tests show that).

TEST_F(PageFileSafety, UnreadableSettingsFileFailsAndWritesNothing) {
    // The output is nobody's, so only the settings file can stop the run.
    WriteBytes(pagesPath, Previous);
    ASSERT_EQ(::chown(output.c_str(), Nobody, NoGroup), 0);
    ASSERT_EQ(::chown(pagesPath.c_str(), Nobody, NoGroup), 0);
    ASSERT_EQ(::chmod(iniPath.c_str(), 0), 0);
    const auto before = Snapshot(output);
    const int outcome = InChild(true, [&] {
        try {
            ConvertPagesTo(datPath, iniPath, pagesPath);
            return int{Converted};
        } catch (const FileOpenError& error) {
            return error.what() == "ファイル " + DisplayPath(iniPath) + " は開けません" ? int{OpenFailed} : int{WrongText};
        } catch (const ConversionError&) {
            return int{OtherFailure};
        }
    });
    EXPECT_EQ(outcome, OpenFailed) << OutcomeName(outcome);
    EXPECT_EQ(Snapshot(output), before);
}

// ---- The page file is one of the inputs.

struct SameFile {
    const char* name;
    std::function<fs::path(PageFileSafety&)> pages;
};

void PrintTo(const SameFile& same, std::ostream* out) { *out << same.name; }

const SameFile SameFiles[] = {
    {"PageData", [](PageFileSafety& t) { return t.datPath; }},
    {"Settings", [](PageFileSafety& t) { return t.iniPath; }},
    {"LinkToPageData",
     [](PageFileSafety& t) {
         fs::create_symlink(t.datPath, t.pagesPath);
         return t.pagesPath;
     }},
    {"HardLinkToSettings",
     [](PageFileSafety& t) {
         fs::create_hard_link(t.iniPath, t.pagesPath);
         return t.pagesPath;
     }},
};

class InputAsPageFile : public PageFileSafety, public ::testing::WithParamInterface<SameFile> {};

TEST_P(InputAsPageFile, IsRefusedBeforeAnythingIsWritten) {
    const auto pages = GetParam().pages(*this);
    const auto inputs = Snapshot(input), outputs = Snapshot(output);
    EXPECT_EQ(Run(pages), InputAsOutput);
    EXPECT_EQ(Snapshot(input), inputs);
    EXPECT_EQ(Snapshot(output), outputs);
}

INSTANTIATE_TEST_SUITE_P(, InputAsPageFile, ::testing::ValuesIn(SameFiles),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Symbolic links: the file they name is updated, in its own folder, and they stay.

struct LinkCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // name in output -> where it points
    std::string real;                                         // the file reached, from the scratch folder
    bool hasPrevious;
};

void PrintTo(const LinkCase& link, std::ostream* out) { *out << link.name; }

const LinkCase LinkCases[] = {
    {"RelativeLinkToAnotherFolder", {{"pages.wbx", "../real/pages.wbx"}}, "real/pages.wbx", true},
    {"AbsoluteLink", {{"pages.wbx", "@/real/other.wbx"}}, "real/other.wbx", true},
    {"ChainOfTwoLinks", {{"pages.wbx", "middle"}, {"middle", "../real/pages.wbx"}}, "real/pages.wbx", true},
    {"LinkToAMissingFile", {{"pages.wbx", "../real/new.wbx"}}, "real/new.wbx", false},
};

class LinkedPageFile : public PageFileSafety, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(LinkedPageFile, UpdatesTheFileTheLinkNamesAndKeepsTheLink) {
    const auto& test = GetParam();
    fs::create_directories(folder / "real");
    const auto real = folder / test.real;
    if (test.hasPrevious) WriteBytes(real, Previous);
    for (const auto& [name, to] : test.links) {
        const std::string target = to.starts_with("@") ? (folder.path().string() + to.substr(1)) : to;
        fs::create_symlink(target, output / name);
    }
    const auto links = Snapshot(output);

    EXPECT_EQ(Run(pagesPath), Converted);
    EXPECT_EQ(Snapshot(output), links);
    EXPECT_EQ(ReadBytes(real), Result(test.hasPrevious ? std::optional(Previous) : std::nullopt));
    // The backup lies beside the file replaced.
    EXPECT_EQ(ReadBytes(real.string() + ".bak"), test.hasPrevious ? std::optional(Previous) : std::nullopt);
    EXPECT_EQ(TemporaryFiles(folder / "real"), Entries{});
}

INSTANTIATE_TEST_SUITE_P(, LinkedPageFile, ::testing::ValuesIn(LinkCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Owner, group and mode of a user's file that root updates; the backup keeps them too,
// also when it is a copy (the page file has a second name, which keeps the old bytes).

class OwnedPageFile : public PageFileSafety, public ::testing::WithParamInterface<bool> {};

TEST_P(OwnedPageFile, KeepsOwnerGroupAndMode) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root may update another user's file";
    const bool hardLinked = GetParam();
    WriteBytes(pagesPath, Previous);
    ASSERT_EQ(::chown(pagesPath.c_str(), Nobody, NoGroup), 0);
    ASSERT_EQ(::chmod(pagesPath.c_str(), 0640), 0);
    if (hardLinked) fs::create_hard_link(pagesPath, output / "second.wbx");

    EXPECT_EQ(Run(pagesPath), Converted);
    EXPECT_EQ(ReadBytes(pagesPath), Result(Previous));
    EXPECT_EQ(ReadBytes(pagesPath.string() + ".bak"), Previous);
    for (const char* name : {"pages.wbx", "pages.wbx.bak"}) {
        SCOPED_TRACE(name);
        const auto info = Stat(output / name);
        EXPECT_EQ(info.st_uid, Nobody);
        EXPECT_EQ(info.st_gid, NoGroup);
        EXPECT_EQ(info.st_mode & 07777, 0640u);
    }
    if (hardLinked) {
        // The link is split: the other name keeps the previous file, apart from the backup.
        EXPECT_EQ(ReadBytes(output / "second.wbx"), Previous);
        EXPECT_NE(Stat(output / "second.wbx").st_ino, Stat(output / "pages.wbx.bak").st_ino);
    }
    EXPECT_EQ(TemporaryFiles(output), Entries{});
}

INSTANTIATE_TEST_SUITE_P(, OwnedPageFile, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "HardLinked" : "SingleName"; });

// A user who may write a file of another's but not give it away: the new file is the user's,
// and the previous group's permissions go rather than pass to the user's group.
TEST_F(PageFileSafety, AUserUpdatingAnotherUsersFileNeverWidensItsPermissions) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
    WriteBytes(pagesPath, Previous);
    ASSERT_EQ(::chown(pagesPath.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(pagesPath.c_str(), 0666), 0);
    ASSERT_EQ(::chown(output.c_str(), Nobody, NoGroup), 0);
    EXPECT_EQ(Run(pagesPath, true), Converted);
    const auto info = Stat(pagesPath);
    EXPECT_EQ(info.st_uid, Nobody);
    EXPECT_EQ(info.st_mode & 07777, 0606u);
    EXPECT_EQ(ReadBytes(pagesPath.string() + ".bak"), Previous);
}

// ---- The backup of what a run replaced.

struct BackupCase {
    const char* name;
    std::optional<std::string> previous;  // "=" stands for the run's own result
    std::optional<std::string> oldBackup;
    std::optional<std::string> backup;  // expected afterwards
    bool replaced;
};

void PrintTo(const BackupCase& backup, std::ostream* out) { *out << backup.name; }

const BackupCase BackupCases[] = {
    {"NewFile", std::nullopt, std::nullopt, std::nullopt, true},
    {"ChangedFile", Previous, std::nullopt, Previous, true},
    {"OlderBackupReplaced", Previous, "[Older]\r\n", Previous, true},
    {"UnchangedFileIsNotReplaced", "=", std::nullopt, std::nullopt, false},
    {"UnchangedFileKeepsTheOlderBackup", "=", "[Older]\r\n", "[Older]\r\n", false},
};

class PageFileBackup : public PageFileSafety, public ::testing::WithParamInterface<BackupCase> {};

TEST_P(PageFileBackup, KeepsWhatTheRunReplaced) {
    const auto& test = GetParam();
    const auto backupPath = output / "pages.wbx.bak";
    if (test.previous) WriteBytes(pagesPath, *test.previous == "=" ? Result(std::nullopt) : *test.previous);
    if (test.previous) ::chmod(pagesPath.c_str(), 0600);
    if (test.oldBackup) WriteBytes(backupPath, *test.oldBackup);
    const auto inode = test.previous ? Stat(pagesPath).st_ino : 0;

    EXPECT_EQ(Run(pagesPath), Converted);
    const bool fresh = !test.previous || *test.previous == "=";
    EXPECT_EQ(ReadBytes(pagesPath), Result(fresh ? std::nullopt : test.previous));
    EXPECT_EQ(ReadBytes(backupPath), test.backup);
    if (test.previous) {
        EXPECT_EQ(Stat(pagesPath).st_ino != inode, test.replaced);
        EXPECT_EQ(Stat(pagesPath).st_mode & 07777, 0600u);
    }
    if (test.backup && test.backup == test.previous) {
        EXPECT_EQ(Stat(backupPath).st_mode & 07777, 0600u);
    }
    EXPECT_EQ(TemporaryFiles(output), Entries{});
}

INSTANTIATE_TEST_SUITE_P(, PageFileBackup, ::testing::ValuesIn(BackupCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PageFileSafety, AFolderInTheBackupsPlaceFailsTheRunBeforeAnythingIsReplaced) {
    WriteBytes(pagesPath, Previous);
    fs::create_directories(output / "pages.wbx.bak" / "inside");
    const auto before = Snapshot(output);
    EXPECT_EQ(Run(pagesPath), WriteFailed);
    EXPECT_EQ(Snapshot(output), before);
}

// ---- Another program or another run holding the page file.

struct Holder {
    const char* name;
    std::function<bool(int fd)> lock;
};

void PrintTo(const Holder& holder, std::ostream* out) { *out << holder.name; }

bool RecordLock(int fd, int command, short type) {
    struct flock whole {};
    whole.l_type = type;
    whole.l_whence = SEEK_SET;
    return ::fcntl(fd, command, &whole) == 0;
}

const Holder Holders[] = {
    {"ExclusiveFlock", [](int fd) { return ::flock(fd, LOCK_EX) == 0; }},
    {"SharedFlock", [](int fd) { return ::flock(fd, LOCK_SH) == 0; }},
    {"FcntlReadLock", [](int fd) { return RecordLock(fd, F_SETLK, F_RDLCK); }},
    {"FcntlWriteLock", [](int fd) { return RecordLock(fd, F_SETLK, F_WRLCK); }},
    {"OfdWriteLock", [](int fd) { return RecordLock(fd, F_OFD_SETLK, F_WRLCK); }},
};

class LockedPageFile : public PageFileSafety, public ::testing::WithParamInterface<Holder> {};

// The run fails rather than replace the file under the holder, whose later writes then land
// in the page file itself.
TEST_P(LockedPageFile, FailsAndTheHoldersWritesStay) {
    WriteBytes(pagesPath, Previous);
    const int fd = ::open(pagesPath.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(GetParam().lock(fd));
    // In this process: a forked child would not inherit the record locks.
    EXPECT_EQ(Convert(datPath, iniPath, pagesPath), WriteFailed);
    const std::string added = "[Holder]\r\nKey=2\r\n";
    ASSERT_EQ(::write(fd, added.data(), added.size()), static_cast<ssize_t>(added.size()));
    ::close(fd);
    EXPECT_EQ(ReadBytes(pagesPath), Previous + added);
    EXPECT_EQ(FolderEntries(output), Entries{"pages.wbx"});
}

INSTANTIATE_TEST_SUITE_P(, LockedPageFile, ::testing::ValuesIn(Holders),
                         [](const auto& info) { return std::string(info.param.name); });

// Two runs into one page file at once: the second fails, whether the file existed or not, and
// the first one's result is what stays.
class TwoRuns : public PageFileSafety, public ::testing::WithParamInterface<bool> {};

TEST_P(TwoRuns, TheSecondFailsAndTheFirstsResultStays) {
    const bool existed = GetParam();
    if (existed) WriteBytes(pagesPath, Previous);
    TButtonRecord record;
    record.Texts[0] = "First";
    PageFileWriter first(pagesPath), second(pagesPath);
    first.WriteFileInfo();
    first.WriteButtonSection("Static", 0, record);
    if (existed) {
        EXPECT_THROW(second.WriteFileInfo(), FileWriteError);
        first.Release();
    } else {
        // Neither finds a file to lock: the second finds the first's in place when it ends.
        second.WriteFileInfo();
        first.Release();
        EXPECT_THROW(second.Release(), FileWriteError);
    }
    const auto result = ReadBytes(pagesPath).value();
    EXPECT_NE(result.find("First"), std::string::npos);
    EXPECT_EQ(TemporaryFiles(output), Entries{});
}

INSTANTIATE_TEST_SUITE_P(, TwoRuns, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ExistingFile" : "NewFile"; });

// ---- Names up to the longest a folder allows.

struct NameCase {
    std::size_t length;
    bool hasPrevious;
};

class LongPageFileName : public PageFileSafety, public ::testing::WithParamInterface<NameCase> {};

TEST_P(LongPageFileName, Works) {
    const auto [length, hasPrevious] = GetParam();
    const auto pages = output / (std::string(length - 4, 'p') + ".wbx");
    if (hasPrevious) WriteBytes(pages, Previous);
    EXPECT_EQ(Run(pages), Converted);
    EXPECT_EQ(ReadBytes(pages), Result(hasPrevious ? std::optional(Previous) : std::nullopt));
    // A name with no room left for ".bak" gets no backup.
    const bool backedUp = hasPrevious && length + 4 <= 255;
    EXPECT_EQ(ReadBytes(pages.string() + ".bak").has_value(), backedUp);
    EXPECT_EQ(TemporaryFiles(output), Entries{});
}

INSTANTIATE_TEST_SUITE_P(, LongPageFileName,
                         ::testing::Values(NameCase{200, true}, NameCase{248, false}, NameCase{251, true},
                                           NameCase{252, true}, NameCase{255, false}, NameCase{255, true}),
                         [](const auto& info) {
                             return std::to_string(info.param.length) + (info.param.hasPrevious ? "Existing" : "New");
                         });

// ---- Temporary files that runs left behind.

struct Leftover {
    const char* name;
    std::string file;
    bool directory;
    bool held;  // a live run holds its lock
    bool removed;
};

void PrintTo(const Leftover& leftover, std::ostream* out) { *out << leftover.name; }

const Leftover Leftovers[] = {
    {"OfARunThatIsGone", ".quimbalet-0a1b2c3d.tmp", false, false, true},
    {"OfALiveRun", ".quimbalet-0a1b2c3d.tmp", false, true, false},
    {"ShorterName", ".quimbalet-0a1b2c.tmp", false, false, false},
    {"CapitalLetters", ".quimbalet-0A1B2C3D.tmp", false, false, false},
    {"SomeoneElsesFile", ".pages.wbx.a1B2c3", false, false, false},
    {"FolderOfThatName", ".quimbalet-0a1b2c3d.tmp", true, false, false},
};

class LeftoverFile : public PageFileSafety, public ::testing::WithParamInterface<Leftover> {};

TEST_P(LeftoverFile, IsRemovedOnlyWhenItIsOursAndNoRunHoldsIt) {
    const auto& test = GetParam();
    const auto path = output / test.file;
    if (test.directory) {
        fs::create_directories(path);
    } else {
        WriteBytes(path, "[Partial");
    }
    const int held = test.held ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (test.held) {
        ASSERT_EQ(::flock(held, LOCK_EX), 0);
    }
    EXPECT_EQ(Convert(datPath, iniPath, pagesPath), Converted);
    if (held >= 0) ::close(held);
    EXPECT_EQ(fs::exists(path), !test.removed);
    EXPECT_EQ(ReadBytes(pagesPath), Result(std::nullopt));
}

INSTANTIATE_TEST_SUITE_P(, LeftoverFile, ::testing::ValuesIn(Leftovers),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quimbalet
