#include "result_file_sink.hpp"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <string>
#include <sys/auxv.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include "failure.hpp"
#include "result_path.hpp"

namespace esao3 {
namespace {

constexpr mode_t NewFileMode = 0666;  // less the umask

int result_file = -1;
std::string pending_line;

std::string CurrentDirectory() {
    char directory[PATH_MAX];
    if (getcwd(directory, sizeof directory) == nullptr) RaiseInOutError(errno);
    return directory;
}

// Installed setuid or with capabilities for /dev/port, the program must not
// let its caller name, through argv[0] or a planted link, a file that the
// caller could not write: the result file is found and opened with the
// caller's own file-system identity. Only /dev/port needs the raised rights.
class CallerFileIdentity {
public:
    CallerFileIdentity() : elevated_(getauxval(AT_SECURE) != 0) {
        if (!elevated_) return;
        setfsgid(getgid());
        setfsuid(getuid());
    }
    ~CallerFileIdentity() {
        if (!elevated_) return;
        setfsuid(geteuid());
        setfsgid(getegid());
    }
    CallerFileIdentity(const CallerFileIdentity&) = delete;
    CallerFileIdentity& operator=(const CallerFileIdentity&) = delete;

private:
    bool elevated_;
};

void Open(const char* program_path) {
    const CallerFileIdentity identity;
    const std::string path = FormResultPath(program_path, CurrentDirectory);
    result_file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, NewFileMode);
    if (result_file < 0) RaiseInOutError(errno);
}

// Held until the close, so that the file stays empty while the operation runs.
void Write(std::string_view line) { pending_line += line; }

void Close() {
    std::string_view rest = pending_line;
    while (!rest.empty()) {
        // On failure the descriptor is left to the end of the process.
        const ssize_t written = write(result_file, rest.data(), rest.size());
        if (written < 0) RaiseInOutError(errno);
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    if (close(result_file) < 0) RaiseInOutError(errno);
}

}  // namespace

const ResultSink ResultFileSink = {Open, Write, Close};

}  // namespace esao3
