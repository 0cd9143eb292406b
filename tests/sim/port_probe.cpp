// port-probe: the accesses of the tests, run inside esao3-sim, one result line per step.
//
//   read:PORT        open /dev/port O_RDWR, lseek to PORT, read one byte, close, as the driver
//                    does: prints 0xNN, "none" when the read gives no byte, or "STEP error N"
//   write:PORT:BYTE  the same with a one-byte write: prints "ok", "none" or "STEP error N"
//   count:CHANNEL    selects the analog channel and reads its count as the driver does: a write
//                    of CHANNEL x 32 at 0x309, then a read at 0x30D and one at 0x30C, each an
//                    access of its own: prints the count in decimal, "none" or "STEP error N"
//   size             the port file's size by fstat and by lseek to its end
//   get:FILE         prints the control file $ESAO3_SIM/FILE as it is
//   set:FILE:TEXT    writes TEXT and a newline to $ESAO3_SIM/FILE in one write: "ok" or "error N"
//   terminate-parent sends SIGTERM to the parent process (esao3-sim) and waits until a SIGTERM
//                    comes back: prints "terminated"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr const char* kPortDevice = "/dev/port";

off_t Number(std::string_view text) {
    return static_cast<off_t>(std::stoul(std::string(text), nullptr, 0));
}

void PrintFailure(const char* step) { std::printf("%s error %d\n", step, errno); }

// One access: prints why it fails and returns -1, or returns the number of bytes moved.
ssize_t Transfer(off_t port, unsigned char& byte, bool write_it) {
    const int device = open(kPortDevice, O_RDWR);
    if (device < 0) {
        PrintFailure("open");
        return -1;
    }
    if (lseek(device, port, SEEK_SET) != port) {
        PrintFailure("lseek");
        close(device);
        return -1;
    }
    const ssize_t moved = write_it ? write(device, &byte, 1) : read(device, &byte, 1);
    if (moved < 0) {
        PrintFailure(write_it ? "write" : "read");
        close(device);
        return -1;
    }
    if (close(device) != 0) {
        PrintFailure("close");
        return -1;
    }
    return moved;
}

void Access(off_t port, const int* byte_to_write) {
    unsigned char byte = byte_to_write ? static_cast<unsigned char>(*byte_to_write) : 0;
    const ssize_t moved = Transfer(port, byte, byte_to_write != nullptr);
    if (moved < 0) return;
    if (moved == 0) {
        std::puts("none");
    } else if (byte_to_write) {
        std::puts("ok");
    } else {
        std::printf("0x%02X\n", byte);
    }
}

// False, having printed "none" if it has to, when the access moved no byte.
bool Moved(ssize_t moved) {
    if (moved == 0) std::puts("none");
    return moved > 0;
}

void Count(off_t channel) {
    constexpr off_t kChannelSelect = 0x309;
    constexpr off_t kCountHigh = 0x30D;
    constexpr off_t kCountLow = 0x30C;
    unsigned char select = static_cast<unsigned char>(channel * 32);
    unsigned char high = 0;
    unsigned char low = 0;
    if (Moved(Transfer(kChannelSelect, select, true)) && Moved(Transfer(kCountHigh, high, false)) &&
        Moved(Transfer(kCountLow, low, false))) {
        std::printf("%u\n", (high & 0x03u) * 256 + low);
    }
}

void Size() {
    const int device = open(kPortDevice, O_RDONLY);
    if (device < 0) return PrintFailure("open");
    struct stat status {};
    fstat(device, &status);
    std::printf("%lld %lld\n", static_cast<long long>(status.st_size),
                static_cast<long long>(lseek(device, 0, SEEK_END)));
    close(device);
}

std::string ControlPath(std::string_view name) {
    const char* directory = std::getenv("ESAO3_SIM");
    return std::string(directory ? directory : "") + '/' + std::string(name);
}

void Get(std::string_view name) {
    const int file = open(ControlPath(name).c_str(), O_RDONLY);
    if (file < 0) return PrintFailure("open");
    char buffer[4096];
    ssize_t length = 0;
    while ((length = read(file, buffer, sizeof buffer)) > 0) {
        std::fwrite(buffer, 1, static_cast<std::size_t>(length), stdout);
    }
    close(file);
}

void Set(std::string_view name, std::string_view text) {
    const int file = open(ControlPath(name).c_str(), O_WRONLY | O_TRUNC);
    if (file < 0) return PrintFailure("open");
    const std::string line = std::string(text) + '\n';
    if (write(file, line.data(), line.size()) < 0) {
        std::printf("error %d\n", errno);
    } else {
        std::puts("ok");
    }
    close(file);
}

void TerminateParent() {
    sigset_t terminate;
    sigemptyset(&terminate);
    sigaddset(&terminate, SIGTERM);
    sigprocmask(SIG_BLOCK, &terminate, nullptr);
    kill(getppid(), SIGTERM);
    int received = 0;
    sigwait(&terminate, &received);
    std::puts("terminated");
}

}  // namespace

int main(int argc, char** argv) {
    for (int index = 1; index < argc; ++index) {
        const std::string_view step = argv[index];
        const auto colon = step.find(':');
        const std::string_view verb = step.substr(0, colon);
        const std::string_view rest = colon == std::string_view::npos ? "" : step.substr(colon + 1);
        const auto second_colon = rest.find(':');
        const std::string_view first = rest.substr(0, second_colon);
        const std::string_view second =
            second_colon == std::string_view::npos ? "" : rest.substr(second_colon + 1);
        if (verb == "read") {
            Access(Number(first), nullptr);
        } else if (verb == "write") {
            const int byte = static_cast<int>(Number(second));
            Access(Number(first), &byte);
        } else if (verb == "count") {
            Count(Number(first));
        } else if (verb == "size") {
            Size();
        } else if (verb == "get") {
            Get(first);
        } else if (verb == "set") {
            Set(first, second);
        } else if (verb == "terminate-parent") {
            TerminateParent();
        } else {
            std::fprintf(stderr, "port-probe: unknown step %s\n", argv[index]);
            return 2;
        }
        std::fflush(stdout);
    }
    return 0;
}
