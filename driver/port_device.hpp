#pragma once

#include <cstdint>

namespace esao3 {

// One complete access to an I/O port through /dev/port. Fails with EInOutError.
std::uint8_t ReadPort(std::uint16_t port);
void WritePort(std::uint16_t port, std::int32_t value);

// For a program that makes many accesses in a row (a recording): opens
// /dev/port once, close-on-exec, and every later ReadPort and WritePort is one
// positioned transfer on that descriptor, kept until the process ends. Once it
// is open the run gives up its raised rights for good. Fails with EInOutError.
void HoldPortDeviceOpen();

}  // namespace esao3
