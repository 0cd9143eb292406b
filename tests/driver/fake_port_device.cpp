/*
 * Plays the port device from memory: port calls and the test's own setup meet in the same
 * namespace-level state. Each transfer is counted first, which may raise the planned failure, and
 * only then logged. The state outlives a test, so Reset must come before a test relies on it.
 */
#include "fake_port_device.hpp"

#include <cstdio>

#include "failure.hpp"
#include "port_device.hpp"
#include "port_rights.hpp"

namespace fake_port {
namespace {

std::map<std::uint16_t, std::uint8_t> preset;
std::vector<Access> accesses;
int failing_access = 0;
int failure_code = 0;
int access_count = 0;

void CountAccess() {
    // The count is at least 1 here, so a failing_access of 0 plans no failure.
    if (++access_count == failing_access) esao3::RaiseInOutError(failure_code);
}

}  // namespace

void Reset() {
    preset.clear();
    accesses.clear();
    failing_access = failure_code = access_count = 0;
}

void Preset(std::uint16_t port, std::uint8_t byte) { preset[port] = byte; }

void FailAccess(int nth, int code) {
    // Stored as an absolute position: after 3 accesses, nth 2 makes the fifth fail.
    failing_access = access_count + nth;
    failure_code = code;
}

const std::vector<Access>& Accesses() { return accesses; }

std::string Describe(const std::vector<Access>& list) {
    std::string text;
    for (const Access& access : list) {
        char line[32];
        std::snprintf(line, sizeof line, "%s 0x%04X 0x%02X\n", access.write ? "write" : "read",
                      access.port, access.byte);
        text += line;
    }
    return text;
}

}  // namespace fake_port

namespace esao3 {

std::uint8_t ReadPort(std::uint16_t port) {
    fake_port::CountAccess();
    const auto found = fake_port::preset.find(port);
    const std::uint8_t byte = found == fake_port::preset.end() ? 0xFF : found->second;
    fake_port::accesses.push_back(fake_port::Read(port, byte));
    return byte;
}

void WritePort(std::uint16_t port, std::int32_t value) {
    fake_port::CountAccess();
    // Keeps the low eight bits: 0x164 is logged as 0x64.
    const auto byte = static_cast<std::uint8_t>(value & 0xFF);
    fake_port::accesses.push_back(fake_port::Write(port, byte));
    // A later read of this port returns the written byte, replacing any preset.
    fake_port::preset[port] = byte;
}

// The fake keeps no descriptor: holding it open changes nothing it records.
std::optional<CardHolder> HoldPortDeviceOpen() { return std::nullopt; }

// A test process holds only its own rights: there is nothing to lower or raise.
void KeepOnlyPortDeviceRights() {}
void RaisePortDeviceRights() {}
void LowerPortDeviceRights() {}
void GiveUpRaisedRightsForGood() {}

}  // namespace esao3
