#pragma once

#include <cstdint>
#include <optional>
#include <sys/types.h>

namespace esao3 {

// One complete access to an I/O port through /dev/port. Fails with EInOutError.
std::uint8_t ReadPort(std::uint16_t port);
void WritePort(std::uint16_t port, std::int32_t value);

// Another process that holds the card: its pid, none where the kernel cannot
// name it (a process of another pid namespace).
struct CardHolder {
    std::optional<pid_t> pid;
};

// For a program that makes many accesses in a row (a recording): opens
// /dev/port once, close-on-exec, and every later ReadPort and WritePort is one
// positioned transfer on that descriptor, kept until the process ends, and
// the card is the process's alone until then. When another process holds it,
// that one is returned: nothing is held and no port was touched. Once it is
// held the run gives up its raised rights for good. Fails with EInOutError.
[[nodiscard]] std::optional<CardHolder> HoldPortDeviceOpen();

}  // namespace esao3
