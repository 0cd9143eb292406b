#include "result_file_sink.hpp"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "failure.hpp"
#include "result_path.hpp"

// The run holds only its caller's rights here (raised rights are kept for
// /dev/port alone), so the system refuses the caller nothing less than it
// would refuse the caller himself.
//
// What the system does not refuse is the entry a classmate may plant under
// the name fdll32.txt in a directory that others may write, such as a
// program folder shared by a class: a link to the caller's own notes, or a
// FIFO that would hold the run and receive its line. There, as the kernel
// does in sticky world-writable directories, a link is followed and a file
// that is not a regular one is used only when the caller or the directory's
// owner made it. Every check is made on the entry that is then used, never
// on a name that could be swapped in between.

namespace esao3 {
namespace {

constexpr mode_t NewFileMode = 0666;  // less the umask
constexpr int ResultFileFlags = O_WRONLY | O_CREAT | O_TRUNC;
// A link is found instead of being followed, and a FIFO is opened without
// waiting for a reader, so that both are checked before they are used.
constexpr int UncheckedEntryFlags = ResultFileFlags | O_NOFOLLOW | O_NONBLOCK;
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

bool OthersMayWrite(const struct stat& directory) {
    return (directory.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

bool MayUse(const struct stat& entry, const struct stat& directory) {
    return !OthersMayWrite(directory) || entry.st_uid == getuid() ||
           entry.st_uid == directory.st_uid;
}

// The link itself is held while its owner and its target are read, so both
// belong to the same link; the target is then opened as the kernel would
// follow it, relative to the link's directory.
int OpenThroughLink(int directory, const struct stat& directory_status) {
    const int link = openat(directory, ResultFileName, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (link < 0) RaiseInOutError(errno);
    const struct stat link_status = StatusOf(link);
    if (!S_ISLNK(link_status.st_mode) || !MayUse(link_status, directory_status))
        Refuse(link, EACCES);
    char target[PATH_MAX];
    const ssize_t length = readlinkat(link, "", target, sizeof target - 1);
    if (length < 0) Refuse(link, errno);
    target[length] = '\0';
    close(link);
    const int file = openat(directory, target, ResultFileFlags, NewFileMode);
    if (file < 0) RaiseInOutError(errno);
    return file;
}

// A link, or an entry that is no regular file: judged by the directory that
// holds it. An entry already held open is kept, so that a FIFO's reader does
// not see a writer come and go.
int OpenCheckedEntry(const std::string& path, int held) {
    const std::string directory_path = path.substr(0, path.size() - sizeof ResultFileName);
    const int directory =
        open(directory_path.empty() ? "/" : directory_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) {
        if (held >= 0) close(held);
        RaiseInOutError(errno);
    }
    const struct stat directory_status = StatusOf(directory);
    int file = held >= 0 ? held : openat(directory, ResultFileName, UncheckedEntryFlags, NewFileMode);
    if (file < 0 && errno == ELOOP) {
        file = OpenThroughLink(directory, directory_status);
    } else if (file < 0 && errno == ENXIO) {
        // A FIFO that no one reads: whose it is tells which refusal to give.
        struct stat fifo;
        const bool planted = fstatat(directory, ResultFileName, &fifo, AT_SYMLINK_NOFOLLOW) == 0 &&
                             !MayUse(fifo, directory_status);
        Refuse(directory, planted ? EACCES : ENXIO);
    } else if (file < 0) {
        Refuse(directory, errno);
    } else {
        const struct stat status = StatusOf(file);
        // The entry held must be the one that the directory holds under the name.
        struct stat named;
        const bool held_there = fstatat(directory, ResultFileName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                                named.st_dev == status.st_dev && named.st_ino == status.st_ino;
        if (!S_ISREG(status.st_mode) && (!held_there || !MayUse(status, directory_status))) {
            close(directory);
            Refuse(file, EACCES);
        }
    }
    close(directory);
    return file;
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

void Open(const char* program_path) {
    const std::string path = FormResultPath(program_path, CurrentDirectory);
    // The usual case, a regular file or none yet, costs one open and one fstat.
    const int file = open(path.c_str(), UncheckedEntryFlags, NewFileMode);
    if (file < 0 && errno != ELOOP && errno != ENXIO) RaiseInOutError(errno);
    const bool checked = file >= 0 && S_ISREG(StatusOf(file).st_mode);
    result_file = AboveStandardStreams(checked ? file : OpenCheckedEntry(path, file));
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
