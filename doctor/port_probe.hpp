#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace doctor {

// The registers that can be read without changing anything on the card.
struct CardRegisters {
    std::uint8_t digital_inputs_low = 0;   // 0x304
    std::uint8_t digital_inputs_high = 0;  // 0x314
    std::uint8_t count_high = 0;           // 0x30D
    std::uint8_t count_low = 0;            // 0x30C
};

// The code the programs report for a read that gives no byte.
inline constexpr int ReadWithoutByte = 100;

struct PortProbe {
    int open_error = 0;  // errno of opening the device for reading and writing; 0 when it opened
    int read_error = 0;  // errno, or ReadWithoutByte, of the first read that failed
    std::uint16_t failed_port = 0;
    std::optional<CardRegisters> registers;  // when every read succeeded
};

// Opens the device as the programs do and reads the registers once. Never writes.
PortProbe ProbePortDevice(const std::string& path);

}  // namespace doctor
