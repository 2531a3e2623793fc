// The floors the whole-command benchmarks compare the converter with: the work a conversion cannot
// avoid, done by one small process each, with no shell and no second process, so that nothing
// but that work is in the time.
//
//   quimbalet-floor new DAT SIZE OUT
//       reads DAT whole, writes SIZE bytes to a new file beside OUT, syncs it, renames it to OUT
//       and syncs the folder: a new page file.
//   quimbalet-floor update DAT OLD SIZE
//       reads DAT whole, reads OLD whole and finds every line end in it (the one pass an update
//       cannot avoid), writes SIZE bytes to a new file beside OLD and syncs it, renames OLD over
//       OLD.bak (an older backup), the new file to OLD, and syncs the folder: an update.
//
// The bytes written are not the page file's (writing any bytes of a size costs the same). Exits
// 0, or 1 with a message when a call fails.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Fail(const std::string& what) {
    std::perror(what.c_str());
    std::exit(1);
}

constexpr std::size_t Block = 1 << 20;

// Reads the file whole, a block at a time, into one buffer; returns how many line ends it held
// when `countLines`.
std::size_t ReadWhole(const std::filesystem::path& path, bool countLines) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Fail(path.string());
    std::vector<char> buffer(Block);
    std::size_t lines = 0;
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0) Fail(path.string());
        if (got == 0) break;
        if (!countLines) continue;
        for (const char* at = buffer.data(), *end = at + got;
             (at = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)))); ++at) {
            ++lines;
        }
    }
    ::close(fd);
    return lines;
}

// Writes `size` bytes to a new file at `path` and syncs it.
void WriteSynced(const std::filesystem::path& path, std::size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) Fail(path.string());
    const std::vector<char> bytes(Block, 'x');
    for (std::size_t left = size; left > 0;) {
        const std::size_t part = left < Block ? left : Block;
        if (::write(fd, bytes.data(), part) != static_cast<ssize_t>(part)) Fail(path.string());
        left -= part;
    }
    if (::fsync(fd) != 0) Fail(path.string());
    ::close(fd);
}

void Rename(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) Fail(to.string());
}

void SyncFolder(const std::filesystem::path& file) {
    const auto folder = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) Fail(folder.string());
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 4 && args[0] == "new") {
        const std::filesystem::path out = args[3];
        ReadWhole(args[1], false);
        auto fresh = out;
        fresh += ".floor";
        WriteSynced(fresh, std::stoull(args[2]));
        Rename(fresh, out);
        SyncFolder(out);
        return 0;
    }
    if (args.size() == 4 && args[0] == "update") {
        const std::filesystem::path old = args[2];
        ReadWhole(args[1], false);
        if (ReadWhole(old, true) == 0) std::fputs("quimbalet-floor: no line in the old file\n", stderr);
        auto fresh = old, backup = old;
        fresh += ".floor";
        backup += ".bak";
        WriteSynced(fresh, std::stoull(args[3]));
        Rename(old, backup);
        Rename(fresh, old);
        SyncFolder(old);
        return 0;
    }
    std::fputs("usage: quimbalet-floor new DAT SIZE OUT | update DAT OLD SIZE\n", stderr);
    return 2;
}
