// The descriptor walk of PathWalk.h.
#include "platform/posix/PathWalk.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "platform/posix/SystemCalls.h"

namespace quimbalet {

namespace {

constexpr int MaxLinkHops = 40;

class Walk {
public:
    std::optional<Place> To(const std::filesystem::path& given) {
        if (!given.has_filename() || !StartAt(given)) return std::nullopt;
        while (!rest_.empty()) {
            std::string part = std::move(rest_.back());
            rest_.pop_back();
            if (part.empty() || part == ".") continue;
            const Step step = Take(part);
            if (step == Step::Failed) return std::nullopt;
            if (step == Step::Arrived) return Place{std::move(at_), std::move(part)};
        }
        return std::nullopt;  // a path of "." and ".." only: no file
    }

private:
    static constexpr int Traversal = O_PATH | O_DIRECTORY | O_CLOEXEC;
    enum class Step { Went, Arrived, Failed };

    bool StartAt(const std::filesystem::path& given) {
        at_.reset(sys::open(given.is_absolute() ? "/" : ".", Traversal));
        Push(given.relative_path());
        return at_.valid();
    }

    // The parts of `path` to be walked next, before what is still to come.
    void Push(const std::filesystem::path& path) {
        std::vector<std::string> parts;
        for (const auto& part : path) parts.push_back(part.string());
        rest_.insert(rest_.end(), parts.rbegin(), parts.rend());
    }

    Step Take(const std::string& part) {
        if (part == "..") {
            at_.reset(sys::openat(at_.get(), "..", Traversal));
            return at_ ? Step::Went : Step::Failed;
        }
        struct stat info {};
        if (sys::fstatat(at_.get(), part.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            // Nothing there: the file to create, when it is the last part.
            return errno == ENOENT && rest_.empty() ? Step::Arrived : Step::Failed;
        }
        if (S_ISLNK(info.st_mode)) return Follow(part, info) ? Step::Went : Step::Failed;
        if (rest_.empty()) return Step::Arrived;
        return Enter(part) ? Step::Went : Step::Failed;
    }

    // The link's parts go first, then what came after the link; an absolute one starts over.
    bool Follow(const std::string& part, const struct stat& info) {
        if (++hops_ > MaxLinkHops || !MayFollow(at_.get(), info)) return false;
        std::string link(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
        const ssize_t length = sys::readlinkat(at_.get(), part.c_str(), link.data(), link.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= link.size()) return false;
        link.resize(static_cast<std::size_t>(length));
        const std::filesystem::path target(link);
        Push(target.relative_path());
        if (target.is_absolute()) at_.reset(sys::open("/", Traversal));
        return at_.valid();
    }

    // A folder on the way, opened without following a link: one put there since it was looked
    // at is taken up again, as the link it now is.
    bool Enter(const std::string& part) {
        UniqueFd next(sys::openat(at_.get(), part.c_str(), Traversal | O_NOFOLLOW));
        struct stat opened {};
        if (next && sys::fstat(next.get(), &opened) == 0 && S_ISDIR(opened.st_mode)) {
            at_ = std::move(next);
            return true;
        }
        if (!next && errno != ENOTDIR && errno != ELOOP) return false;
        rest_.push_back(part);
        return ++hops_ <= MaxLinkHops;
    }

    UniqueFd at_;                    // the folder reached so far
    std::vector<std::string> rest_;  // the parts still to walk, the next at the back
    int hops_ = 0;
};

}  // namespace

std::optional<Place> WalkTo(const std::filesystem::path& given) { return Walk().To(given); }

bool MayFollow(int folder, const struct stat& link) {
    struct stat place {};
    if (sys::fstat(folder, &place) != 0) return false;
    const bool open = (place.st_mode & S_ISVTX) != 0 && (place.st_mode & S_IWOTH) != 0;
    return !open || link.st_uid == ::geteuid() || link.st_uid == place.st_uid;
}

}  // namespace quimbalet
