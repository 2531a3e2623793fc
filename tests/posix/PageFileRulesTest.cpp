// What a run does around an existing page file on Linux: files it must not write (no permission
// to the folder, not a regular file, an input reached through a link, locked by another program
// or run in each way Linux locks), links it follows, the owner, mode and extended attributes it
// keeps, long names, and the temporary files of runs that are gone. What every platform promises
// (a read-only file, an input as the page file, another run's file, the backup, an unchanged
// result) is PageFileSafetyContractTest.cpp. Where permissions matter the run is made as the user
// nobody in a forked child (the tests run as root); every child has a watchdog, so a run that
// waits forever fails.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <linux/fs.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ConversionErrors.h"
#include "ConvertPages.h"
#include "PageDataBuilder.h"
#include "support/FolderContents.h"
#include "support/posix/LockingProcess.h"
#include "support/PageFileRuns.h"
#include "platform/FileSystem.h"
#include "platform/ReplacementFile.h"
#include "platform/SystemCallFaults.h"
#include "platform/posix/KernelCalls.h"

namespace quimbalet {
namespace {

namespace fs = std::filesystem;
using testsupport::ConvertForOutcome;
using testsupport::FolderEntries;
using testsupport::LockingProcess;
using testsupport::OutcomeName;
using testsupport::Outcome;
using enum testsupport::Outcome;
using testsupport::ReadFile;
using testsupport::TempFolder;
using testsupport::WriteFile;
using Entries = std::vector<std::string>;

constexpr uid_t Nobody = 65534;
constexpr gid_t NoGroup = 65534;
constexpr uid_t OtherUser = 12345;  // a user who runs nothing here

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
        if (S_ISREG(info.st_mode)) what += ReadFile(path).value_or("?");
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

bool RecordLock(int fd, int command, short type) {
    struct flock whole {};
    whole.l_type = type;
    whole.l_whence = SEEK_SET;
    return ::fcntl(fd, command, &whole) == 0;
}

// Whether another process finds a record lock on the file that stands in the way of a write lock.
bool RecordLockedForOthers(const fs::path& path) {
    return InChild(false, [&] {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct flock probe {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        return fd >= 0 && ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK ? 1 : 0;
    }) == 1;
}

class PageFileRules : public ::testing::Test {
public:
    void SetUp() override {
        fs::create_directories(input);
        fs::create_directories(output);
        WriteFile(datPath, PageData(30));
        WriteFile(iniPath, Settings);
    }

    // What a run makes of `previous` (nullopt: no page file yet), made in a folder of its own.
    static std::string Result(const std::optional<std::string>& previous) {
        TempFolder elsewhere;
        WriteFile(elsewhere / "zuv.dat", PageData(30));
        WriteFile(elsewhere / "zuv.ini", Settings);
        if (previous) WriteFile(elsewhere / "pages.wbx", *previous);
        ConvertPagesTo(elsewhere / "zuv.dat", elsewhere / "zuv.ini", elsewhere / "pages.wbx");
        return ReadFile(elsewhere / "pages.wbx").value();
    }

    // A run in a child process, as nobody when `asNobody`, as on a kernel before 3.15 when
    // `oldKernel`.
    int Run(const fs::path& pages, bool asNobody = false, bool oldKernel = false) {
        return InChild(asNobody, [&] {
            SetOldKernelForTesting(oldKernel);
            return ConvertForOutcome(datPath, iniPath, pages);
        });
    }

    TempFolder folder;
    fs::path input = folder / "input";
    fs::path output = folder / "output";
    fs::path datPath = input / "zuv.dat";
    fs::path iniPath = input / "zuv.ini";
    fs::path pagesPath = output / "pages.wbx";
};

// ---- Files a run must not write: it fails at once and the folder stays as it was.

struct Refusal {
    const char* name;
    std::function<bool(PageFileRules&)> setUp;  // false: the case cannot be made here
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
    {"WritableFileInReadOnlyFolder",
     [](PageFileRules& t) {
         WriteFile(t.pagesPath, Previous);
         return ::chown(t.pagesPath.c_str(), Nobody, NoGroup) == 0 && ::chmod(t.output.c_str(), 0755) == 0;
     },
     true, WriteFailed},
    {"Fifo", [](PageFileRules& t) { return ::mkfifo(t.pagesPath.c_str(), 0666) == 0; }, false, WriteFailed},
    {"LinkToFifo",
     [](PageFileRules& t) {
         return ::mkfifo((t.output / "fifo").c_str(), 0666) == 0 && ::symlink("fifo", t.pagesPath.c_str()) == 0;
     },
     false, WriteFailed},
    {"DeviceNode", [](PageFileRules& t) { return ::mknod(t.pagesPath.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; },
     false, WriteFailed},
    {"Socket", [](PageFileRules& t) { return MakeSocket(t.pagesPath); }, false, WriteFailed},
    {"LinksInALoop",
     [](PageFileRules& t) {
         return ::symlink("other", t.pagesPath.c_str()) == 0 &&
                ::symlink("pages.wbx", (t.output / "other").c_str()) == 0;
     },
     false, WriteFailed},
    {"LinkIntoAMissingFolder",
     [](PageFileRules& t) { return ::symlink("missing/pages.wbx", t.pagesPath.c_str()) == 0; }, false, WriteFailed},
    {"PageDataIsAFifo",
     [](PageFileRules& t) {
         WriteFile(t.pagesPath, Previous);
         fs::remove(t.datPath);
         return ::mkfifo(t.datPath.c_str(), 0666) == 0;
     },
     false, OpenFailed},
    {"PageDataIsADevice",
     [](PageFileRules& t) {
         WriteFile(t.pagesPath, Previous);
         fs::remove(t.datPath);
         return ::symlink("/dev/zero", t.datPath.c_str()) == 0;
     },
     false, OpenFailed},
};

class RefusedPageFile : public PageFileRules, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedPageFile, FailsAtOnceAndChangesNothing) {
    if (!GetParam().setUp(*this)) GTEST_SKIP() << "cannot make this case here: " << std::strerror(errno);
    const auto before = Snapshot(output);
    const int outcome = Run(pagesPath, GetParam().asNobody);
    EXPECT_EQ(outcome, GetParam().expected) << OutcomeName(outcome);
    EXPECT_EQ(Snapshot(output), before);
}

INSTANTIATE_TEST_SUITE_P(, RefusedPageFile, ::testing::ValuesIn(Refusals),
                         [](const auto& test) { return std::string(test.param.name); });

// Root may write a file without write permission, as the system lets it: the new file keeps
// the mode.
TEST_F(PageFileRules, RootWritesAReadOnlyFileAndKeepsItsMode) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root may write a read-only file";
    WriteFile(pagesPath, Previous);
    ::chmod(pagesPath.c_str(), 0444);
    EXPECT_EQ(Run(pagesPath), Converted);
    EXPECT_EQ(ReadFile(pagesPath), Result(Previous));
    EXPECT_EQ(Stat(pagesPath).st_mode & 07777, 0444u);
}

// ---- A settings file that is there but cannot be read fails the run before anything is
// written: its layout values must not become zeros over the user's page file. A settings file
// that is not there reads as zeros (the conversion tests show that).

TEST_F(PageFileRules, UnreadableSettingsFileFailsAndWritesNothing) {
    // The output is nobody's, so only the settings file can stop the run.
    WriteFile(pagesPath, Previous);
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
    std::function<fs::path(PageFileRules&)> pages;
};

void PrintTo(const SameFile& same, std::ostream* out) { *out << same.name; }

const SameFile SameFiles[] = {
    {"LinkToPageData",
     [](PageFileRules& t) {
         fs::create_symlink(t.datPath, t.pagesPath);
         return t.pagesPath;
     }},
    {"HardLinkToSettings",
     [](PageFileRules& t) {
         fs::create_hard_link(t.iniPath, t.pagesPath);
         return t.pagesPath;
     }},
};

class InputAsPageFile : public PageFileRules, public ::testing::WithParamInterface<SameFile> {};

TEST_P(InputAsPageFile, IsRefusedBeforeAnythingIsWritten) {
    const auto pages = GetParam().pages(*this);
    const auto inputs = Snapshot(input), outputs = Snapshot(output);
    EXPECT_EQ(Run(pages), InputAsOutput);
    EXPECT_EQ(Snapshot(input), inputs);
    EXPECT_EQ(Snapshot(output), outputs);
}

INSTANTIATE_TEST_SUITE_P(, InputAsPageFile, ::testing::ValuesIn(SameFiles),
                         [](const auto& test) { return std::string(test.param.name); });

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

class LinkedPageFile : public PageFileRules, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(LinkedPageFile, UpdatesTheFileTheLinkNamesAndKeepsTheLink) {
    const auto& test = GetParam();
    fs::create_directories(folder / "real");
    const auto real = folder / test.real;
    if (test.hasPrevious) WriteFile(real, Previous);
    for (const auto& [name, to] : test.links) {
        const std::string target = to.starts_with("@") ? (folder.path().string() + to.substr(1)) : to;
        fs::create_symlink(target, output / name);
    }
    const auto links = Snapshot(output);

    EXPECT_EQ(Run(pagesPath), Converted);
    EXPECT_EQ(Snapshot(output), links);
    EXPECT_EQ(ReadFile(real), Result(test.hasPrevious ? std::optional(Previous) : std::nullopt));
    // The backup lies beside the file replaced.
    EXPECT_EQ(ReadFile(real.string() + ".bak"), test.hasPrevious ? std::optional(Previous) : std::nullopt);
    EXPECT_EQ(TemporaryFiles(folder / "real"), Entries{});
}

INSTANTIATE_TEST_SUITE_P(, LinkedPageFile, ::testing::ValuesIn(LinkCases),
                         [](const auto& test) { return std::string(test.param.name); });

// ---- A link in a sticky folder that anyone may write to (the system's temporary folder) is
// followed only when it is the caller's or the folder owner's, whatever the system's setting:
// another user's link there must not steer a run, least of all root's, to a file of its choice,
// whether it names the page file or a folder on the way to it.

struct SharedFolderLink {
    const char* name;
    mode_t folderMode;
    uid_t folderOwner;
    uid_t linkOwner;
    bool asNobody;  // the caller: nobody, or root
    bool followed;
    bool toFolder = false;  // the link names the page file's folder, not the page file
};

void PrintTo(const SharedFolderLink& link, std::ostream* out) { *out << link.name; }

const SharedFolderLink SharedFolderLinks[] = {
    {"AnotherUsersLinkStopsRoot", 01777, 0, OtherUser, false, false},
    {"AnotherUsersLinkStopsAUser", 01777, 0, OtherUser, true, false},
    {"TheCallersOwnLink", 01777, OtherUser, Nobody, true, true},
    {"TheFolderOwnersLink", 01777, OtherUser, OtherUser, false, true},
    {"StickyFolderOnlyItsOwnerWrites", 01755, 0, OtherUser, false, true},
    {"WorldWritableFolderWithoutTheStickyBit", 0777, 0, OtherUser, false, true},
    // A link on the way to the page file's folder, which the system's rule would leave to the
    // system's setting.
    {"AnotherUsersLinkToAFolderStopsRoot", 01777, 0, OtherUser, false, false, true},
    {"TheFolderOwnersLinkToAFolder", 01777, OtherUser, OtherUser, false, true, true},
};

class LinkInASharedFolder : public PageFileRules, public ::testing::WithParamInterface<SharedFolderLink> {};

TEST_P(LinkInASharedFolder, IsFollowedOnlyWhenTheSystemsRuleAllows) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make links of other users";
    const auto& test = GetParam();
    const auto shared = folder / "shared";
    const auto victim = folder / "victim" / "pages.wbx";
    fs::create_directories(shared);
    fs::create_directories(victim.parent_path());
    ASSERT_EQ(::chmod(victim.parent_path().c_str(), 0777), 0);
    WriteFile(victim, Previous);
    ASSERT_EQ(::chmod(victim.c_str(), 0666), 0);
    const auto link = shared / (test.toFolder ? "folder" : "pages.wbx");
    fs::create_symlink(test.toFolder ? victim.parent_path() : victim, link);
    ASSERT_EQ(::lchown(link.c_str(), test.linkOwner, test.linkOwner), 0);
    ASSERT_EQ(::chown(shared.c_str(), test.folderOwner, test.folderOwner), 0);
    ASSERT_EQ(::chmod(shared.c_str(), test.folderMode), 0);
    const auto before = Snapshot(shared);

    const int outcome = Run(test.toFolder ? link / "pages.wbx" : link, test.asNobody);
    EXPECT_EQ(outcome, test.followed ? Converted : WriteFailed) << OutcomeName(outcome);
    EXPECT_EQ(ReadFile(victim), test.followed ? Result(Previous) : Previous);
    EXPECT_EQ(fs::exists(victim.string() + ".bak"), test.followed);
    EXPECT_EQ(Snapshot(shared), before);
}

INSTANTIATE_TEST_SUITE_P(, LinkInASharedFolder, ::testing::ValuesIn(SharedFolderLinks),
                         [](const auto& test) { return std::string(test.param.name); });

// ---- Owner, group and mode of a user's file that root updates; the backup keeps them too,
// also when it is a copy (the page file has a second name, which keeps the old bytes).

class OwnedPageFile : public PageFileRules, public ::testing::WithParamInterface<bool> {};

TEST_P(OwnedPageFile, KeepsOwnerGroupAndMode) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root may update another user's file";
    const bool hardLinked = GetParam();
    WriteFile(pagesPath, Previous);
    ASSERT_EQ(::chown(pagesPath.c_str(), Nobody, NoGroup), 0);
    ASSERT_EQ(::chmod(pagesPath.c_str(), 0640), 0);
    if (hardLinked) fs::create_hard_link(pagesPath, output / "second.wbx");

    EXPECT_EQ(Run(pagesPath), Converted);
    EXPECT_EQ(ReadFile(pagesPath), Result(Previous));
    EXPECT_EQ(ReadFile(pagesPath.string() + ".bak"), Previous);
    for (const char* name : {"pages.wbx", "pages.wbx.bak"}) {
        SCOPED_TRACE(name);
        const auto info = Stat(output / name);
        EXPECT_EQ(info.st_uid, Nobody);
        EXPECT_EQ(info.st_gid, NoGroup);
        EXPECT_EQ(info.st_mode & 07777, 0640u);
    }
    if (hardLinked) {
        // The link is split: the other name keeps the previous file, apart from the backup.
        EXPECT_EQ(ReadFile(output / "second.wbx"), Previous);
        EXPECT_NE(Stat(output / "second.wbx").st_ino, Stat(output / "pages.wbx.bak").st_ino);
    }
    EXPECT_EQ(TemporaryFiles(output), Entries{});
}

INSTANTIATE_TEST_SUITE_P(, OwnedPageFile, ::testing::Bool(),
                         [](const auto& test) { return test.param ? "HardLinked" : "SingleName"; });

// A user who may write a file of another's but not give it away: the new file is the user's,
// and the previous group's permissions go rather than pass to the user's group.
TEST_F(PageFileRules, AUserUpdatingAnotherUsersFileNeverWidensItsPermissions) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
    WriteFile(pagesPath, Previous);
    ASSERT_EQ(::chown(pagesPath.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(pagesPath.c_str(), 0666), 0);
    ASSERT_EQ(::chown(output.c_str(), Nobody, NoGroup), 0);
    EXPECT_EQ(Run(pagesPath, true), Converted);
    const auto info = Stat(pagesPath);
    EXPECT_EQ(info.st_uid, Nobody);
    EXPECT_EQ(info.st_mode & 07777, 0606u);
    EXPECT_EQ(ReadFile(pagesPath.string() + ".bak"), Previous);
}

// ---- Extended attributes: the access control list, the user's own attributes. A list shows its
// mask as the group's permissions: a new file given only the mode would let the group do what
// named users may.

struct AclEntry {
    std::uint16_t tag;
    std::uint16_t permissions;
    std::uint32_t id;
};

constexpr std::uint16_t UserObj = 0x01, NamedUser = 0x02, GroupObj = 0x04, Mask = 0x10, Other = 0x20;
constexpr std::uint32_t NoId = 0xffffffff;

// An access control list as the system stores it in "system.posix_acl_access".
std::string AclBytes(std::initializer_list<AclEntry> entries) {
    std::string bytes;
    auto put = [&](auto value) { bytes.append(reinterpret_cast<const char*>(&value), sizeof value); };
    put(std::uint32_t{2});
    for (const auto& entry : entries) {
        put(entry.tag);
        put(entry.permissions);
        put(entry.id);
    }
    return bytes;
}

std::optional<std::string> Attribute(const fs::path& path, const char* name) {
    std::string value(4096, '\0');
    const ssize_t size = ::lgetxattr(path.c_str(), name, value.data(), value.size());
    if (size < 0) return std::nullopt;
    value.resize(static_cast<std::size_t>(size));
    return value;
}

// Owner rw, the named user nobody rw, the owning group r, nothing for others: the mode shows 0660.
const std::string NobodyMayWrite =
    AclBytes({{UserObj, 6, NoId}, {NamedUser, 6, Nobody}, {GroupObj, 4, NoId}, {Mask, 6, NoId}, {Other, 0, NoId}});

struct AttributeCase {
    const char* name;
    std::optional<std::string> acl;   // of the previous file
    std::optional<std::string> note;  // its "user.note"
    bool asNobody;                    // nobody updates root's file, in a folder of nobody's
    std::optional<std::string> keptAcl;
    mode_t mode;  // of the new file
};

void PrintTo(const AttributeCase& test, std::ostream* out) { *out << test.name; }

const AttributeCase AttributeCases[] = {
    {"AccessListKept", NobodyMayWrite, std::nullopt, false, NobodyMayWrite, 0660},
    {"UserAttributeKept", std::nullopt, "from the user", false, std::nullopt, 0640},
    {"BothKept", NobodyMayWrite, "from the user", false, NobodyMayWrite, 0660},
    // The new file is nobody's, in nobody's group: the list's group entries would pass to that
    // group, so it goes, with the group's permissions; the user's attribute stays.
    {"AUserWhoCannotKeepTheGroupDropsTheList", NobodyMayWrite, "from the user", true, std::nullopt, 0600},
};

class PageFileAttributes : public PageFileRules, public ::testing::WithParamInterface<AttributeCase> {};

TEST_P(PageFileAttributes, AreKeptAndNeverWiden) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files of another user";
    const auto& test = GetParam();
    WriteFile(pagesPath, Previous);
    ASSERT_EQ(::chmod(pagesPath.c_str(), 0640), 0);
    if (test.asNobody) {
        ASSERT_EQ(::chown(output.c_str(), Nobody, NoGroup), 0);
    }
    if (test.acl && ::setxattr(pagesPath.c_str(), "system.posix_acl_access", test.acl->data(), test.acl->size(), 0) != 0) {
        GTEST_SKIP() << "the file system keeps no access control lists here: " << std::strerror(errno);
    }
    if (test.note && ::setxattr(pagesPath.c_str(), "user.note", test.note->data(), test.note->size(), 0) != 0) {
        GTEST_SKIP() << "the file system keeps no user attributes here: " << std::strerror(errno);
    }
    if (test.acl) {
        ASSERT_EQ(Attribute(pagesPath, "system.posix_acl_access"), test.acl) << "stored otherwise";
    }

    const int outcome = Run(pagesPath, test.asNobody);
    ASSERT_EQ(outcome, Converted) << OutcomeName(outcome);
    EXPECT_EQ(ReadFile(pagesPath), Result(Previous));
    EXPECT_EQ(Attribute(pagesPath, "system.posix_acl_access"), test.keptAcl);
    EXPECT_EQ(Attribute(pagesPath, "user.note"), test.note);
    EXPECT_EQ(Stat(pagesPath).st_mode & 07777, test.mode);
    // The backup is the previous file, all of it.
    const auto backup = output / "pages.wbx.bak";
    EXPECT_EQ(Attribute(backup, "system.posix_acl_access"), test.acl);
    EXPECT_EQ(Attribute(backup, "user.note"), test.note);
}

INSTANTIATE_TEST_SUITE_P(, PageFileAttributes, ::testing::ValuesIn(AttributeCases),
                         [](const auto& test) { return std::string(test.param.name); });

// ---- The backup of what a run replaced (PageFileSafetyContractTest.cpp has what it holds):
// the page file keeps its mode whether the run replaced it or not, a backup made of it has that
// mode too, and an older backup the run had no cause to replace stays as it was.

class PageFileMode : public PageFileRules, public ::testing::WithParamInterface<bool> {};

TEST_P(PageFileMode, IsKeptByTheNewFileAndTheBackup) {
    const bool changed = GetParam();
    const auto backupPath = output / "pages.wbx.bak";
    WriteFile(pagesPath, changed ? Previous : Result(std::nullopt));
    ASSERT_EQ(::chmod(pagesPath.c_str(), 0600), 0);
    WriteFile(backupPath, "[Older]\r\n");
    ASSERT_EQ(::chmod(backupPath.c_str(), 0644), 0);

    EXPECT_EQ(Run(pagesPath), Converted);
    EXPECT_EQ(ReadFile(backupPath), changed ? Previous : "[Older]\r\n");
    EXPECT_EQ(Stat(pagesPath).st_mode & 07777, 0600u);
    EXPECT_EQ(Stat(backupPath).st_mode & 07777, changed ? 0600u : 0644u);
    EXPECT_EQ(TemporaryFiles(output), Entries{});
}

INSTANTIATE_TEST_SUITE_P(, PageFileMode, ::testing::Bool(),
                         [](const auto& test) { return test.param ? "ChangedFile" : "UnchangedFile"; });

// The failure names the backup, which is what the user must move away.
TEST_F(PageFileRules, AFolderInTheBackupsPlaceFailsTheRunBeforeAnythingIsReplaced) {
    WriteFile(pagesPath, Previous);
    fs::create_directories(output / "pages.wbx.bak" / "inside");
    const auto before = Snapshot(output);
    try {
        ConvertPagesTo(datPath, iniPath, pagesPath);
        ADD_FAILURE() << "the run succeeded";
    } catch (const FileWriteError& error) {
        EXPECT_EQ(error.what(), DisplayPath(output / "pages.wbx.bak") + " に書き込めません");
    }
    EXPECT_EQ(Snapshot(output), before);
}

// ---- A page file that cannot be replaced although it can be written: the run fails, and the
// folder stays as it was, the older backup too (the backup changes only once the new file is in
// place). Both ways a kernel offers: the exchange of two names, and the older kernels' renames.

struct Unreplaceable {
    const char* name;
    std::function<bool(PageFileRules&)> setUp;  // false: the case cannot be made here
    bool asNobody;
    bool inOwnMounts;  // the run in a mount namespace of its own, the page file bind-mounted
};

void PrintTo(const Unreplaceable& test, std::ostream* out) { *out << test.name; }

// A sticky folder anyone may write to, of another user, with a page file of a third (root's)
// that nobody may write.
bool OthersFileInSharedFolder(PageFileRules& t, bool olderBackup) {
    WriteFile(t.pagesPath, Previous);
    if (olderBackup) WriteFile(t.output / "pages.wbx.bak", "[Older]\r\n");
    return ::chmod(t.pagesPath.c_str(), 0666) == 0 && ::chown(t.output.c_str(), OtherUser, OtherUser) == 0 &&
           ::chmod(t.output.c_str(), 01777) == 0;
}

const Unreplaceable Unreplaceables[] = {
    {"AnotherUsersFileInASharedFolder", [](PageFileRules& t) { return OthersFileInSharedFolder(t, true); }, true,
     false},
    {"AnotherUsersFileInASharedFolderWithoutBackup",
     [](PageFileRules& t) { return OthersFileInSharedFolder(t, false); }, true, false},
    {"BindMountedPageFile",
     [](PageFileRules& t) {
         WriteFile(t.pagesPath, Previous);
         WriteFile(t.output / "pages.wbx.bak", "[Older]\r\n");
         WriteFile(t.folder / "mounted.wbx", Previous);
         return true;
     },
     false, true},
};

class UnreplaceablePageFile : public PageFileRules,
                              public ::testing::WithParamInterface<std::tuple<Unreplaceable, bool>> {};

TEST_P(UnreplaceablePageFile, FailsAndKeepsTheOlderBackup) {
    const auto& [test, oldKernel] = GetParam();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files of other users and mounts";
    ASSERT_TRUE(test.setUp(*this));
    const auto before = Snapshot(output);
    const int outcome = InChild(test.asNobody, [&] {
        if (test.inOwnMounts &&
            (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
             ::mount((folder / "mounted.wbx").c_str(), pagesPath.c_str(), nullptr, MS_BIND, nullptr) != 0)) {
            return 101;
        }
        SetOldKernelForTesting(oldKernel);
        return ConvertForOutcome(datPath, iniPath, pagesPath);
    });
    if (outcome == 101) GTEST_SKIP() << "cannot bind-mount a file here";
    EXPECT_EQ(outcome, WriteFailed) << OutcomeName(outcome);
    EXPECT_EQ(Snapshot(output), before);
}

INSTANTIATE_TEST_SUITE_P(, UnreplaceablePageFile, ::testing::Combine(::testing::ValuesIn(Unreplaceables), ::testing::Bool()),
                         [](const auto& test) {
                             return std::string(std::get<0>(test.param).name) +
                                    (std::get<1>(test.param) ? "OnAnOldKernel" : "");
                         });

// ---- Another program or another run holding the page file.

struct Holder {
    const char* name;
    std::function<bool(int fd)> lock;
};

void PrintTo(const Holder& holder, std::ostream* out) { *out << holder.name; }

const Holder Holders[] = {
    {"ExclusiveFlock", [](int fd) { return ::flock(fd, LOCK_EX) == 0; }},
    {"SharedFlock", [](int fd) { return ::flock(fd, LOCK_SH) == 0; }},
    {"FcntlReadLock", [](int fd) { return RecordLock(fd, F_SETLK, F_RDLCK); }},
    {"FcntlWriteLock", [](int fd) { return RecordLock(fd, F_SETLK, F_WRLCK); }},
    {"OfdWriteLock", [](int fd) { return RecordLock(fd, F_OFD_SETLK, F_WRLCK); }},
};

class LockedPageFile : public PageFileRules, public ::testing::WithParamInterface<Holder> {};

// The run fails rather than replace the file under the holder, whose later writes then land
// in the page file itself.
TEST_P(LockedPageFile, FailsAndTheHoldersWritesStay) {
    WriteFile(pagesPath, Previous);
    const int fd = ::open(pagesPath.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(GetParam().lock(fd));
    // In this process: a forked child would not inherit the record locks.
    EXPECT_EQ(ConvertForOutcome(datPath, iniPath, pagesPath), WriteFailed);
    const std::string added = "[Holder]\r\nKey=2\r\n";
    ASSERT_EQ(::write(fd, added.data(), added.size()), static_cast<ssize_t>(added.size()));
    ::close(fd);
    EXPECT_EQ(ReadFile(pagesPath), Previous + added);
    EXPECT_EQ(FolderEntries(output), Entries{"pages.wbx"});
}

INSTANTIATE_TEST_SUITE_P(, LockedPageFile, ::testing::ValuesIn(Holders),
                         [](const auto& test) { return std::string(test.param.name); });

// Locks held by another process: on the page file the run fails and changes nothing; on the
// page data file it cannot open it. On a kernel before 3.15 too, where the run takes classic
// record locks instead of OFD ones.
struct HeldFile {
    const char* name;
    std::function<fs::path(PageFileRules&)> path;
    Outcome expected;
};

void PrintTo(const HeldFile& held, std::ostream* out) { *out << held.name; }

const HeldFile HeldFiles[] = {
    {"PageFile", [](PageFileRules& t) { return t.pagesPath; }, WriteFailed},
    {"PageData", [](PageFileRules& t) { return t.datPath; }, OpenFailed},
};

const Holder OtherProcessHolders[] = {
    {"ExclusiveFlock", [](int fd) { return ::flock(fd, LOCK_EX) == 0; }},
    {"FcntlReadLock", [](int fd) { return RecordLock(fd, F_SETLK, F_RDLCK); }},
    {"FcntlWriteLock", [](int fd) { return RecordLock(fd, F_SETLK, F_WRLCK); }},
    {"OfdReadLock", [](int fd) { return RecordLock(fd, F_OFD_SETLK, F_RDLCK); }},
    {"OfdWriteLock", [](int fd) { return RecordLock(fd, F_OFD_SETLK, F_WRLCK); }},
};

class FileHeldByAnotherProcess : public PageFileRules,
                                 public ::testing::WithParamInterface<std::tuple<HeldFile, Holder, bool>> {};

TEST_P(FileHeldByAnotherProcess, FailsTheRun) {
    const auto& [held, holder, oldKernel] = GetParam();
    WriteFile(pagesPath, Previous);
    const auto before = Snapshot(output);
    LockingProcess other(held.path(*this), holder.lock);
    ASSERT_TRUE(other.Held());
    const int outcome = Run(pagesPath, false, oldKernel);
    EXPECT_EQ(outcome, held.expected) << OutcomeName(outcome);
    EXPECT_EQ(Snapshot(output), before);
}

INSTANTIATE_TEST_SUITE_P(, FileHeldByAnotherProcess,
                         ::testing::Combine(::testing::ValuesIn(HeldFiles), ::testing::ValuesIn(OtherProcessHolders),
                                            ::testing::Bool()),
                         [](const auto& test) {
                             return std::string(std::get<0>(test.param).name) + "By" + std::get<1>(test.param).name +
                                    (std::get<2>(test.param) ? "OnAnOldKernel" : "");
                         });

// On a kernel without OFD locks a run still updates the page file, and holds it the classic way
// meanwhile: another process sees its record lock. The backup is kept as ever, also for a file
// with a second name (copied), a file the run creates, and one a killed run left a second name of.
class OnAnOldKernel : public PageFileRules, public ::testing::WithParamInterface<const char*> {};

TEST_P(OnAnOldKernel, UpdatesWithClassicLocksAndKeepsTheBackup) {
    const std::string kind = GetParam();
    const bool existed = kind != "NewFile";
    if (existed) WriteFile(pagesPath, Previous);
    WriteFile(output / "pages.wbx.bak", "[Older]\r\n");
    if (kind == "HardLinkedFile") fs::create_hard_link(pagesPath, output / "second.wbx");
    // What a run killed between linking and unlinking leaves: a temporary's name that is a second
    // name of the page file. Closing any descriptor of the file would end the classic lock: the
    // clean-up removes that name without ever opening it, and no later run finds it.
    if (kind == "SecondNameLeftByAKilledRun") fs::create_hard_link(pagesPath, output / ".quimbalet-deadbeef.tmp");
    const int outcome = InChild(false, [&] {
        SetOldKernelForTesting(true);
        bool seenLocked = !existed;
        SetWriteFaultForTesting([&](std::size_t) {
            seenLocked = seenLocked || RecordLockedForOthers(pagesPath);
            return false;
        });
        const int converted = ConvertForOutcome(datPath, iniPath, pagesPath);
        return converted == Converted && !seenLocked ? 50 : converted;
    });
    EXPECT_NE(outcome, 50) << "no record lock on the page file during the run";
    ASSERT_EQ(outcome, Converted) << OutcomeName(outcome);
    EXPECT_EQ(ReadFile(pagesPath), Result(existed ? std::optional(Previous) : std::nullopt));
    EXPECT_EQ(ReadFile(output / "pages.wbx.bak"), existed ? Previous : "[Older]\r\n");
    if (kind == "HardLinkedFile") {
        EXPECT_EQ(ReadFile(output / "second.wbx"), Previous);
        EXPECT_NE(Stat(output / "second.wbx").st_ino, Stat(output / "pages.wbx.bak").st_ino);
    }
    EXPECT_EQ(TemporaryFiles(output), Entries{});
}

INSTANTIATE_TEST_SUITE_P(, OnAnOldKernel,
                         ::testing::Values("ExistingFile", "HardLinkedFile", "NewFile", "SecondNameLeftByAKilledRun"),
                         [](const auto& test) { return std::string(test.param); });

// ---- Names up to the longest a folder allows.

struct NameCase {
    std::size_t length;
    bool hasPrevious;
};

class LongPageFileName : public PageFileRules, public ::testing::WithParamInterface<NameCase> {};

TEST_P(LongPageFileName, Works) {
    const auto [length, hasPrevious] = GetParam();
    const auto pages = output / (std::string(length - 4, 'p') + ".wbx");
    if (hasPrevious) WriteFile(pages, Previous);
    EXPECT_EQ(Run(pages), Converted);
    EXPECT_EQ(ReadFile(pages), Result(hasPrevious ? std::optional(Previous) : std::nullopt));
    // A name with no room left for ".bak" gets no backup.
    const bool backedUp = hasPrevious && length + 4 <= 255;
    EXPECT_EQ(ReadFile(pages.string() + ".bak").has_value(), backedUp);
    EXPECT_EQ(TemporaryFiles(output), Entries{});
}

INSTANTIATE_TEST_SUITE_P(, LongPageFileName,
                         ::testing::Values(NameCase{200, true}, NameCase{248, false}, NameCase{251, true},
                                           NameCase{252, true}, NameCase{255, false}, NameCase{255, true}),
                         [](const auto& test) {
                             return std::to_string(test.param.length) + (test.param.hasPrevious ? "Existing" : "New");
                         });

// ---- Temporary files that runs left behind.

enum class Kind { File, Folder, Fifo, Device };

struct Leftover {
    const char* name;
    std::string file;
    Kind kind;
    std::function<bool(int fd)> hold;  // a lock a live run or another program holds; empty: none
    bool removed;
    uid_t owner = 0;             // whose file it is (the tests run as root)
    mode_t folderMode = 0755;    // of the page file's folder
};

void PrintTo(const Leftover& leftover, std::ostream* out) { *out << leftover.name; }

const Leftover Leftovers[] = {
    {"OfARunThatIsGone", ".quimbalet-0a1b2c3d.tmp", Kind::File, {}, true},
    {"OfALiveRun", ".quimbalet-0a1b2c3d.tmp", Kind::File, [](int fd) { return ::flock(fd, LOCK_EX) == 0; }, false},
    {"HeldByAFcntlReadLock", ".quimbalet-0a1b2c3d.tmp", Kind::File,
     [](int fd) { return RecordLock(fd, F_SETLK, F_RDLCK); }, false},
    {"HeldByAFcntlWriteLock", ".quimbalet-0a1b2c3d.tmp", Kind::File,
     [](int fd) { return RecordLock(fd, F_SETLK, F_WRLCK); }, false},
    {"HeldByAnOfdLock", ".quimbalet-0a1b2c3d.tmp", Kind::File,
     [](int fd) { return RecordLock(fd, F_OFD_SETLK, F_RDLCK); }, false},
    {"ShorterName", ".quimbalet-0a1b2c.tmp", Kind::File, {}, false},
    {"CapitalLetters", ".quimbalet-0A1B2C3D.tmp", Kind::File, {}, false},
    {"SomeoneElsesFile", ".pages.wbx.a1B2c3", Kind::File, {}, false},
    // In a sticky folder root removes only what a run can have left: its own files, the page
    // file's owner's or the folder owner's. Elsewhere whoever may write the folder may remove
    // any name in it: another user's goes too.
    {"AnotherUsersTemporaryInAStickyFolder", ".quimbalet-0a1b2c3d.tmp", Kind::File, {}, false, OtherUser, 01777},
    {"AnotherUsersTemporary", ".quimbalet-0a1b2c3d.tmp", Kind::File, {}, true, OtherUser},
    {"FolderOfThatName", ".quimbalet-0a1b2c3d.tmp", Kind::Folder, {}, false},
    {"FifoOfThatName", ".quimbalet-0a1b2c3d.tmp", Kind::Fifo, {}, false},
    {"DeviceOfThatName", ".quimbalet-0a1b2c3d.tmp", Kind::Device, {}, false},
};

class LeftoverFile : public PageFileRules, public ::testing::WithParamInterface<Leftover> {};

// Also: what is not a regular file is never even opened (opening a device can act).
TEST_P(LeftoverFile, IsRemovedOnlyWhenItIsOursAndNoOneHoldsIt) {
    const auto& test = GetParam();
    const auto path = output / test.file;
    ASSERT_EQ(::chmod(output.c_str(), test.folderMode), 0);
    switch (test.kind) {
        case Kind::File:
            WriteFile(path, "[Partial");
            ASSERT_EQ(::lchown(path.c_str(), test.owner, test.owner), 0);
            break;
        case Kind::Folder: fs::create_directories(path); break;
        case Kind::Fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0); break;
        case Kind::Device:
            if (::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) GTEST_SKIP() << "cannot make a device here";
            break;
    }
    const int held = test.hold ? ::open(path.c_str(), O_RDWR | O_CLOEXEC) : -1;
    if (test.hold) {
        ASSERT_TRUE(test.hold(held));
    }
    const int opens = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(opens, 0);
    ASSERT_GE(::inotify_add_watch(opens, path.c_str(), IN_OPEN), 0);

    EXPECT_EQ(ConvertForOutcome(datPath, iniPath, pagesPath), Converted);
    if (held >= 0) ::close(held);
    EXPECT_EQ(fs::exists(fs::symlink_status(path)), !test.removed);
    EXPECT_EQ(ReadFile(pagesPath), Result(std::nullopt));
    if (test.kind != Kind::File) {
        char events[4096];
        EXPECT_LE(::read(opens, events, sizeof events), 0) << "the run opened it";
    }
    ::close(opens);
}

INSTANTIATE_TEST_SUITE_P(, LeftoverFile, ::testing::ValuesIn(Leftovers),
                         [](const auto& test) { return std::string(test.param.name); });

// A folder whose files can only grow (append-only) would keep the run's temporary file for good:
// the run fails before it writes anything there.
TEST_F(PageFileRules, AnAppendOnlyFolderFailsTheRunBeforeAnythingIsWritten) {
    WriteFile(pagesPath, Previous);
    const int folderFd = ::open(output.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folderFd, 0);
    int flags = 0;
    if (::ioctl(folderFd, FS_IOC_GETFLAGS, &flags) != 0) {
        ::close(folderFd);
        GTEST_SKIP() << "no file flags on this file system";
    }
    int appendOnly = flags | FS_APPEND_FL;
    if (::ioctl(folderFd, FS_IOC_SETFLAGS, &appendOnly) != 0) {
        ::close(folderFd);
        GTEST_SKIP() << "cannot make a folder append-only here";
    }
    const auto before = FolderEntries(output);
    const int outcome = Run(pagesPath);
    const auto after = FolderEntries(output);
    EXPECT_EQ(::ioctl(folderFd, FS_IOC_SETFLAGS, &flags), 0);
    ::close(folderFd);
    EXPECT_EQ(outcome, WriteFailed) << OutcomeName(outcome);
    EXPECT_EQ(after, before);
    EXPECT_EQ(ReadFile(pagesPath), Previous);
}

// The way to the page file is walked by open folders and judged by what was opened: a user who
// swaps their own folder inside a sticky folder anyone may write to for a link to root's folder,
// just as a run of root's goes through it, does not steer the run there. The swap is made by the
// test between the run's look at the folder and its open of it (the system call seam).
namespace swap {
fs::path shared, mine, away, roots;
int opensBeforeMine = 0;
int opens = 0;

int SwapAtTheOpenOfMine(std::string_view call) {
    if (call != "openat" || ++opens != opensBeforeMine + 1) return 0;
    fs::rename(mine, away);
    fs::create_directory_symlink(roots, mine);
    EXPECT_EQ(::lchown(mine.c_str(), OtherUser, OtherUser), 0);
    return 0;
}
}  // namespace swap

TEST_F(PageFileRules, AFolderSwappedForALinkDuringTheWalkIsNotFollowed) {
    swap::shared = output / "shared";
    swap::mine = swap::shared / "mine";
    swap::away = swap::shared / "away";
    swap::roots = output / "roots";
    fs::create_directories(swap::mine);
    fs::create_directories(swap::roots);
    ASSERT_EQ(::chmod(swap::shared.c_str(), 01777), 0);
    ASSERT_EQ(::chown(swap::mine.c_str(), OtherUser, OtherUser), 0);
    WriteFile(swap::roots / "pages.wbx", Previous);
    // The folders opened on the way before "mine": every part of its path but the root and itself.
    swap::opensBeforeMine = -1;
    for ([[maybe_unused]] const auto& part : swap::mine.relative_path()) ++swap::opensBeforeMine;
    const int outcome = InChild(false, [&] {
        swap::opens = 0;
        SetSystemCallFaultForTesting(swap::SwapAtTheOpenOfMine);
        const int converted = ConvertForOutcome(datPath, iniPath, swap::mine / "pages.wbx");
        SetSystemCallFaultForTesting(nullptr);
        return fs::is_symlink(swap::mine) ? converted : 60;
    });
    EXPECT_NE(outcome, 60) << "the swap was not made";
    EXPECT_EQ(outcome, WriteFailed) << OutcomeName(outcome);
    EXPECT_EQ(FolderEntries(swap::roots), Entries{"pages.wbx"});
    EXPECT_EQ(ReadFile(swap::roots / "pages.wbx"), Previous);
}

}  // namespace
}  // namespace quimbalet
