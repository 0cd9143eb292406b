#pragma once

#include <cstdint>

namespace esao3 {

// One complete access to an I/O port through /dev/port. Fails with EInOutError.
std::uint8_t ReadPort(std::uint16_t port);
void WritePort(std::uint16_t port, std::int32_t value);

}  // namespace esao3
