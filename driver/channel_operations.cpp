#include "channel_operations.hpp"

#include <string_view>
#include <sys/prctl.h>
#include <unistd.h>

#include "port_device.hpp"
#include "register_map.hpp"
#include "rounding.hpp"

namespace esao3 {
namespace {

constexpr std::uint8_t AnalogDataHighBits = 0x03;
constexpr unsigned AnalogChannelShift = 5;  // the channel goes into bits 5-7
constexpr double EadDivisor = 1000;
// Held in the extended format: just below 0.04, which decides the code of
// everyday values such as 0.02 and 0.06 volts.
constexpr long double VoltsPerOutputCode = 0.04L;
constexpr std::uint32_t SbOutputFactor = 100;
constexpr std::int32_t InputsPerRegister = 8;

constexpr std::uint8_t DigitalOutputMasks[] = {0x01, 0x02, 0x10, 0x20};

bool InRange(std::int32_t number, std::int32_t first, std::int32_t last) {
    return number >= first && number <= last;
}

std::string Label(std::string_view prefix, std::int32_t number) {
    return std::string(prefix) + std::to_string(number);
}

// A sleep ends when its timer expires plus the process's timer slack, 50 us
// by default, which a client waits for at every analog reading. With the
// least slack the pause ends as soon after its 1 ms as the kernel wakes the
// run. Set at the first pause (a recording has set it already).
void TakeLeastTimerSlack() {
    static bool taken = false;
    if (taken) return;
    taken = true;
    prctl(PR_SET_TIMERSLACK, 1, 0, 0, 0);
}

std::int32_t ReadAnalogChannel(std::int32_t channel) {
    WritePort(AnalogChannelSelect, channel << AnalogChannelShift);
    TakeLeastTimerSlack();
    // The outcome of the sleep does not matter: an early wake-up is not retried.
    usleep(AnalogConversionPauseMicroseconds);
    const std::int32_t high = ReadPort(AnalogDataHigh) & AnalogDataHighBits;
    const std::int32_t low = ReadPort(AnalogDataLow);
    return high * 256 + low;
}

void WriteAnalogOutput(std::int64_t code) {
    WritePort(AnalogOutputData, static_cast<std::int32_t>(code & 0xFF));
}

void SetDigitalOutput(std::uint16_t port, std::int32_t output, bool on) {
    const std::uint8_t mask = DigitalOutputMasks[output];
    const std::uint8_t current = ReadPort(port);
    WritePort(port, on ? current | mask : current & static_cast<std::uint8_t>(~mask));
}

}  // namespace

std::int32_t ea(std::int32_t channel) {
    if (!InRange(channel, 0, 7)) return IntegerErrorSentinel;
    return ReadAnalogChannel(channel);
}

std::string nea(std::int32_t channel) {
    if (!InRange(channel, 0, 3)) return {};
    return Label("entr\xE9" "e analogique ", channel);
}

double ead(std::int32_t channel) {
    if (!InRange(channel, 0, 7)) return RealErrorSentinel;
    return ReadAnalogChannel(channel) / EadDivisor;
}

std::string nead(std::int32_t channel) {
    if (!InRange(channel, 0, 3)) return {};
    return Label("EAD ", channel);
}

std::int32_t sa(std::int32_t channel, std::int32_t value) {
    if (channel != 0) return IntegerErrorSentinel;
    WriteAnalogOutput(value);
    return value;
}

std::string nsa(std::int32_t channel) {
    if ((channel & 0xFFFF) != 0) return {};
    return "sortie analogique 0";
}

std::int32_t rsa(std::int32_t) { return IntegerErrorSentinel; }

std::uint8_t AnalogOutputCode(double volts) {
    const long double quotient = static_cast<long double>(volts) / VoltsPerOutputCode;
    return static_cast<std::uint8_t>(RoundToInt64(quotient) & 0xFF);
}

double AnalogOutputVolts(std::uint8_t code) { return code * static_cast<double>(VoltsPerOutputCode); }

double sad(std::int32_t channel, double volts) {
    if (channel != 0) return RealErrorSentinel;
    WriteAnalogOutput(AnalogOutputCode(volts));
    return volts;
}

std::string nsad(std::int32_t channel) {
    if (channel != 0) return {};
    return "sortie 0 (volts)";
}

double rsad(std::int32_t) { return RealErrorSentinel; }

std::uint16_t DigitalInputRegister(std::int32_t input) {
    return input < InputsPerRegister ? DigitalInputs0To7 : DigitalInputs8To15;
}

std::int32_t DigitalInputState(std::uint8_t register_byte, std::int32_t input) {
    return (register_byte >> (input % InputsPerRegister)) & 1;
}

std::int32_t eb(std::int32_t channel) {
    if (!InRange(channel, 0, 15)) return IntegerErrorSentinel;
    return DigitalInputState(ReadPort(DigitalInputRegister(channel)), channel);
}

std::string neb(std::int32_t channel) {
    if (!InRange(channel, 0, 15)) return {};
    return Label("entr\xE9" "e logique ", channel);
}

std::int32_t sb(std::int32_t output, std::int32_t state) {
    if (!DigitalOutputPort || !InRange(output, 0, 3)) return IntegerErrorSentinel;
    SetDigitalOutput(*DigitalOutputPort, output, state == 1);
    // Wraps around like the 32-bit arithmetic it stands for.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(output) * SbOutputFactor +
                                     static_cast<std::uint32_t>(state));
}

std::string nsb(std::int32_t output) {
    if (!InRange(output, 0, 7)) return {};
    return Label("sortie logique ", output);
}

std::int32_t rsb(std::int32_t) { return IntegerErrorSentinel; }

std::string titre() { return "ESAO3 (et ESAO4 ?)"; }

std::string detail() {
    return "pilote ex\xE9" "cutable pour Jeulin ESAO3 (et ESAO4 ?), Torvane, 20-08-2005";
}

}  // namespace esao3
