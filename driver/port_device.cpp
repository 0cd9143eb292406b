#include "port_device.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "failure.hpp"
#include "port_rights.hpp"

// Every access opens the device and closes it again: nothing stays open
// between two accesses, so no descriptor outlives the byte it was opened for
// and another process may use the port device between any two of them.
// Only a program that asks for it holds the device open instead, and then
// pays one system call per access. The byte at offset n of /dev/port is I/O
// port n.
//
// Two recordings at once would select each other's channels between a select
// and its read, and write over each other's outputs: a holder locks the whole
// device for writing. The lock is a POSIX record lock, so that F_GETLK names
// the holder's pid, and the kernel drops it when the holder ends however it
// ends. The one-shot accesses take no lock: brenval never waits.

namespace esao3 {
namespace {

constexpr char PortDevicePath[] = "/dev/port";

int held_descriptor = -1;

int OpenWithPortDeviceRights(int flags) {
    RaisePortDeviceRights();
    const int descriptor = open(PortDevicePath, flags);
    const int open_error = errno;
    LowerPortDeviceRights();
    if (descriptor < 0) RaiseInOutError(open_error);
    return descriptor;
}

int OpenPortDevice(std::uint16_t port) {
    const int descriptor = OpenWithPortDeviceRights(O_RDWR);
    if (lseek(descriptor, port, SEEK_SET) < 0) {
        const int error = errno;
        close(descriptor);
        RaiseInOutError(error);
    }
    return descriptor;
}

void ClosePortDevice(int descriptor) {
    if (close(descriptor) < 0) RaiseInOutError(errno);
}

[[noreturn]] void FailLock(int descriptor, int error) {
    close(descriptor);
    RaiseInOutError(error);
}

[[noreturn]] void FailTransfer(int descriptor, ssize_t transferred, int without_byte_code) {
    const int error = transferred < 0 ? errno : without_byte_code;
    close(descriptor);
    RaiseInOutError(error);
}

// Locks the whole device for writing; when another process holds it, returns
// that one. A holder that ends between the two calls lets the lock be tried again.
std::optional<CardHolder> LockWholeDevice(int descriptor) {
    for (;;) {
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        if (fcntl(descriptor, F_SETLK, &whole) == 0) return std::nullopt;
        if (errno != EACCES && errno != EAGAIN) FailLock(descriptor, errno);
        if (fcntl(descriptor, F_GETLK, &whole) < 0) FailLock(descriptor, errno);
        if (whole.l_type == F_UNLCK) continue;
        close(descriptor);
        return CardHolder{whole.l_pid > 0 ? std::optional<pid_t>(whole.l_pid) : std::nullopt};
    }
}

}  // namespace

std::optional<CardHolder> HoldPortDeviceOpen() {
    if (held_descriptor >= 0) return std::nullopt;
    // Close-on-exec: whatever the process might start must not inherit every
    // port of the PC.
    int descriptor = OpenWithPortDeviceRights(O_RDWR | O_CLOEXEC);
    // Held as descriptor 2, for a program started with standard error closed,
    // the device would take the failure report, and the PC's first ports with it.
    if (descriptor <= STDERR_FILENO) {
        const int moved = fcntl(descriptor, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        const int error = errno;
        close(descriptor);
        if (moved < 0) RaiseInOutError(error);
        descriptor = moved;
    }
    // Only now: closing the first descriptor would have dropped a lock taken through it.
    const std::optional<CardHolder> holder = LockWholeDevice(descriptor);
    if (!holder) held_descriptor = descriptor;
    // Every later access goes through this descriptor, or the run ends for
    // the card held elsewhere: no open of /dev/port is left to raise rights for.
    GiveUpRaisedRightsForGood();
    return holder;
}

std::uint8_t ReadPort(std::uint16_t port) {
    if (held_descriptor >= 0) {
        unsigned char byte = 0;
        const ssize_t transferred = pread(held_descriptor, &byte, 1, port);
        if (transferred != 1) RaiseInOutError(transferred < 0 ? errno : ReadWithoutByte);
        return byte;
    }
    const int descriptor = OpenPortDevice(port);
    unsigned char byte = 0;
    const ssize_t transferred = read(descriptor, &byte, 1);
    if (transferred != 1) FailTransfer(descriptor, transferred, ReadWithoutByte);
    ClosePortDevice(descriptor);
    return byte;
}

void WritePort(std::uint16_t port, std::int32_t value) {
    const unsigned char byte = static_cast<unsigned char>(value & 0xFF);
    if (held_descriptor >= 0) {
        const ssize_t transferred = pwrite(held_descriptor, &byte, 1, port);
        if (transferred != 1) RaiseInOutError(transferred < 0 ? errno : WriteWithoutByte);
        return;
    }
    const int descriptor = OpenPortDevice(port);
    const ssize_t transferred = write(descriptor, &byte, 1);
    if (transferred != 1) FailTransfer(descriptor, transferred, WriteWithoutByte);
    ClosePortDevice(descriptor);
}

}  // namespace esao3
