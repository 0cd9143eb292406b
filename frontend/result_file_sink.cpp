#include "result_file_sink.hpp"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "failure.hpp"
#include "result_path.hpp"

// The run holds only its caller's rights here (raised rights are kept for
// /dev/port alone), so the system refuses the caller nothing less than it
// would refuse the caller himself.
//
// What the system does not refuse is what a classmate may plant on the way
// to the file in a folder that others may write, such as a program folder
// shared by a class: a link to the caller's own notes, at fdll32.txt or where
// a trusted link leads; a hard link to them, where fs.protected_hardlinks is
// 0; a FIFO that would hold the run or take its line. In such a folder, as the
// kernel does in sticky world-writable ones, a link is followed and a file
// that is not a regular one is used only when the caller or the folder's
// owner made it, and a regular file with other names is not used at all. The
// links are followed here, one component at a time, so that each is judged
// by the folder that holds it. Every check is made on the entry that is then
// used, never on a name that could be swapped in between, and nothing is
// emptied before it.

namespace esao3 {
namespace {

constexpr mode_t NewFileMode = 0666;  // less the umask
// A link is found instead of being followed, and a FIFO is opened without
// waiting for a reader, so that both are checked before they are used.
constexpr int EntryFlags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK;
constexpr int MaxLinksFollowed = 40;  // the kernel's own limit on one path
constexpr char ResultFileName[] = "fdll32.txt";

int result_file = -1;
std::string pending_line;

std::string CurrentDirectory() {
    char directory[PATH_MAX];
    if (getcwd(directory, sizeof directory) == nullptr) RaiseInOutError(errno);
    return directory;
}

struct stat StatusOf(int descriptor) {
    struct stat status;
    if (fstat(descriptor, &status) != 0) RaiseInOutError(errno);
    return status;
}

[[noreturn]] void Refuse(int descriptor, int error) {
    close(descriptor);
    RaiseInOutError(error);
}

bool OthersMayWrite(const struct stat& folder) {
    return (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

bool MayUse(const struct stat& entry, const struct stat& folder) {
    return !OthersMayWrite(folder) || entry.st_uid == getuid() || entry.st_uid == folder.st_uid;
}

// A folder held while its entries are looked up, with the status that judges them.
struct Folder {
    int descriptor;
    struct stat status;
};

Folder HoldFolder(const char* path) {
    const int descriptor = open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) RaiseInOutError(errno);
    return {descriptor, StatusOf(descriptor)};
}

// The components of a link's target, pushed so that the first one is taken
// next. A target that ends with "/" must name a folder: "." stands for that.
void PushTarget(std::vector<std::string>& pending, std::string_view target) {
    if (target.ends_with('/')) pending.emplace_back(".");
    while (!target.empty()) {
        const std::size_t slash = target.rfind('/');
        const std::string_view last =
            slash == std::string_view::npos ? target : target.substr(slash + 1);
        if (!last.empty()) pending.emplace_back(last);
        target = slash == std::string_view::npos ? std::string_view() : target.substr(0, slash);
    }
}

std::string TargetOf(int link) {
    char target[PATH_MAX];  // the kernel keeps targets shorter
    const ssize_t length = readlinkat(link, "", target, sizeof target);
    if (length < 0) Refuse(link, errno);
    return std::string(target, static_cast<std::size_t>(length));
}

// A FIFO that no one reads: whose it is tells which refusal to give.
[[noreturn]] void RefuseUnreadEntry(const Folder& folder, const std::string& name) {
    struct stat entry;
    const bool planted =
        fstatat(folder.descriptor, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
        !MayUse(entry, folder.status);
    Refuse(folder.descriptor, planted ? EACCES : ENXIO);
}

// The entry at the end of the way, held and judged before it is emptied.
int CheckedFile(int file, const Folder& folder) {
    close(folder.descriptor);
    const struct stat status = StatusOf(file);
    const bool regular = S_ISREG(status.st_mode);
    const bool planted = regular ? OthersMayWrite(folder.status) && status.st_nlink > 1
                                 : !MayUse(status, folder.status);
    if (planted) Refuse(file, EACCES);
    if (regular && ftruncate(file, 0) != 0) Refuse(file, errno);
    return file;
}

// What ends the way at an entry that is no folder on it; 0 for a link to follow.
int Refusal(const struct stat& entry, const Folder& folder, bool last, int links_followed) {
    // The last component was a link at its open: anything else now was swapped in.
    if (!S_ISLNK(entry.st_mode)) return last ? EACCES : ENOTDIR;
    if (!MayUse(entry, folder.status)) return EACCES;
    if (links_followed > MaxLinksFollowed) return ELOOP;
    return 0;
}

// fdll32.txt followed from its folder as the kernel would follow it, with
// each relative target taken from the folder that holds its link.
int OpenAlongTheWay(const std::string& folder_path) {
    Folder folder = HoldFolder(folder_path.c_str());
    std::vector<std::string> pending = {ResultFileName};  // the next component last
    int links_followed = 0;
    for (;;) {
        const std::string name = std::move(pending.back());
        pending.pop_back();
        const bool last = pending.empty();
        if (last) {
            const int file = openat(folder.descriptor, name.c_str(), EntryFlags, NewFileMode);
            if (file >= 0) return CheckedFile(file, folder);
            if (errno == ENXIO) RefuseUnreadEntry(folder, name);
            if (errno != ELOOP) Refuse(folder.descriptor, errno);
        }
        const int entry = openat(folder.descriptor, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (entry < 0) Refuse(folder.descriptor, errno);
        const struct stat status = StatusOf(entry);
        if (S_ISDIR(status.st_mode) && !last) {
            close(folder.descriptor);
            folder = {entry, status};
            continue;
        }
        if (const int refusal = Refusal(status, folder, last, ++links_followed); refusal != 0) {
            close(entry);
            Refuse(folder.descriptor, refusal);
        }
        const std::string target = TargetOf(entry);
        close(entry);
        PushTarget(pending, target);
        if (target.starts_with('/')) {
            close(folder.descriptor);
            folder = HoldFolder("/");
        }
    }
}

// A run started with standard error closed would get the file as descriptor
// 2, and a failure's report would then land in it.
int AboveStandardStreams(int file) {
    if (file > STDERR_FILENO) return file;
    const int moved = fcntl(file, F_DUPFD, STDERR_FILENO + 1);
    if (moved < 0) Refuse(file, errno);
    close(file);
    return moved;
}

// The path less its "/fdll32.txt": "/" for "/fdll32.txt".
std::string FolderOf(const std::string& path) {
    const std::string folder = path.substr(0, path.size() - sizeof ResultFileName);
    return folder.empty() ? "/" : folder;
}

// The usual case, a folder that no one else may write, costs one stat and one
// open: no classmate can plant anything there, so the file is emptied as it is
// opened, unless it is a link, whose way is then followed. The folder is
// judged by its path, which the kernel resolves as it resolved the program's
// own: whoever could change that path's folders between the stat and the open
// could as well lead it to a folder of his own, whose owner the rule trusts.
void Open(const char* program_path) {
    const std::string path = FormResultPath(program_path, CurrentDirectory);
    const std::string folder_path = FolderOf(path);
    struct stat folder;
    if (stat(folder_path.c_str(), &folder) != 0) RaiseInOutError(errno);
    int file = -1;
    if (!OthersMayWrite(folder)) {
        file = open(path.c_str(), EntryFlags | O_TRUNC, NewFileMode);
        if (file < 0 && errno != ELOOP) RaiseInOutError(errno);
    }
    result_file = AboveStandardStreams(file >= 0 ? file : OpenAlongTheWay(folder_path));
}

// Held until the close, so that the file stays empty while the operation runs.
void Write(std::string_view line) { pending_line += line; }

void Close() {
    std::string_view rest = pending_line;
    while (!rest.empty()) {
        // On failure the descriptor is left to the end of the process.
        const ssize_t written = write(result_file, rest.data(), rest.size());
        if (written < 0) RaiseInOutError(errno);
        if (written == 0) RaiseInOutError(WriteWithoutByte);
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    if (close(result_file) < 0) RaiseInOutError(errno);
}

}  // namespace

const ResultSink ResultFileSink = {Open, Write, Close};

}  // namespace esao3
