#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One whole run as the run fuzzer takes it, and its bytes:
//   locale, failing access, failure code (2 bytes, little-endian), the bytes
//   the card reads at PresetPorts, argc, then the arguments separated by zero
//   bytes. Missing bytes count as zero and missing arguments as empty, so
//   that every byte string is some run.
namespace run_input {

// The tests' locales (built into LOCPATH) and the C library's own.
inline constexpr std::array<const char*, 8> Locales = {
    "C", "POSIX", "C.UTF-8", "fr_FR.UTF-8", "fr_FR.ISO-8859-1", "en_US.UTF-8", "en_US.ISO-8859-1", "en_US"};

// Every register the card is read at; 0x308 is the fuzzed build's digital-output register.
inline constexpr std::array<std::uint16_t, 5> PresetPorts = {0x30D, 0x30C, 0x304, 0x314, 0x308};

inline constexpr std::size_t MaxFailingAccess = 3;  // no operation makes more accesses
inline constexpr std::size_t MaxArguments = 6;      // a program name, a command, two numbers, surplus

struct RunInput {
    std::size_t locale = 0;          // index into Locales
    std::size_t failing_access = 0;  // 1-based; 0: every access succeeds
    std::int16_t failure_code = 0;
    std::array<std::uint8_t, PresetPorts.size()> presets{};
    std::vector<std::string> arguments;  // the whole argument vector, argv[0] first
};

inline constexpr std::size_t HeaderSize = 4 + PresetPorts.size() + 1;

inline RunInput Decode(const std::uint8_t* data, std::size_t size) {
    std::array<std::uint8_t, HeaderSize> header{};
    for (std::size_t at = 0; at < HeaderSize && at < size; ++at) header[at] = data[at];
    RunInput input;
    input.locale = header[0] % Locales.size();
    input.failing_access = header[1] % (MaxFailingAccess + 1);
    input.failure_code = static_cast<std::int16_t>(header[2] | header[3] << 8);
    for (std::size_t port = 0; port < PresetPorts.size(); ++port) input.presets[port] = header[4 + port];
    const std::size_t argc = header[4 + PresetPorts.size()] % (MaxArguments + 1);

    std::size_t at = size < HeaderSize ? size : HeaderSize;
    input.arguments.resize(argc);
    for (std::string& argument : input.arguments) {
        for (; at < size && data[at] != 0; ++at) argument += static_cast<char>(data[at]);
        if (at < size) ++at;  // the separating zero byte
    }
    return input;
}

inline std::string Encode(const RunInput& input) {
    std::string bytes;
    bytes += static_cast<char>(input.locale);
    bytes += static_cast<char>(input.failing_access);
    bytes += static_cast<char>(input.failure_code & 0xFF);
    bytes += static_cast<char>((input.failure_code >> 8) & 0xFF);
    for (const std::uint8_t preset : input.presets) bytes += static_cast<char>(preset);
    bytes += static_cast<char>(input.arguments.size());
    for (std::size_t at = 0; at < input.arguments.size(); ++at) {
        if (at > 0) bytes += '\0';
        bytes += input.arguments[at];
    }
    return bytes;
}

}  // namespace run_input
