#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Stands in for the port device at link time: remembers every access and
// answers reads from preset bytes (0xFF where none is set, as an empty bus does).
namespace fake_port {

struct Access {
    bool write;
    std::uint16_t port;
    std::uint8_t byte;  // the byte written, or the byte the read returned
    bool operator==(const Access&) const = default;
};

inline Access Read(std::uint16_t port, std::uint8_t byte) { return {false, port, byte}; }
inline Access Write(std::uint16_t port, std::uint8_t byte) { return {true, port, byte}; }

void Reset();
void Preset(std::uint16_t port, std::uint8_t byte);
// The n-th access (1-based) from now on fails with EInOutError and this code.
void FailAccess(int nth, int code);
const std::vector<Access>& Accesses();
std::string Describe(const std::vector<Access>& accesses);

}  // namespace fake_port
