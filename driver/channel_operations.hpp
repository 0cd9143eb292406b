#pragma once

#include <cstdint>
#include <string>

// The operations a client can ask of the ESAO3, under their command names.
// A number that an operation does not serve is answered with the error
// sentinel or the empty text and touches no register.

namespace esao3 {

inline constexpr std::int32_t IntegerErrorSentinel = -777;
inline constexpr double RealErrorSentinel = -777.0;

// ea and ead pause this long between selecting a channel and reading its count.
inline constexpr unsigned AnalogConversionPauseMicroseconds = 1000;

std::int32_t ea(std::int32_t channel);
std::string nea(std::int32_t channel);
double ead(std::int32_t channel);
std::string nead(std::int32_t channel);

// sad writes the low 8 bits of volts / 0.04: beyond code 255 (10.2 V) or below
// code 0 the output wraps around, 12 V giving 1.76 V.
inline constexpr double AnalogOutputLowestVolts = 0;
inline constexpr double AnalogOutputHighestVolts = 10.2;

std::int32_t sa(std::int32_t channel, std::int32_t value);
std::string nsa(std::int32_t channel);
std::int32_t rsa(std::int32_t channel);
double sad(std::int32_t channel, double volts);
// sad's rule for a writer that needs to know what it latched: the code for
// the volts, and the volts the output then gives, the code times 0.04.
std::uint8_t AnalogOutputCode(double volts);
double AnalogOutputVolts(std::uint8_t code);
std::string nsad(std::int32_t channel);
double rsad(std::int32_t channel);

std::int32_t eb(std::int32_t channel);
// eb's rule for a reader of several inputs at one instant: the register that
// holds digital input 0-15, and the input's state in a byte read from it.
std::uint16_t DigitalInputRegister(std::int32_t input);
std::int32_t DigitalInputState(std::uint8_t register_byte, std::int32_t input);
std::string neb(std::int32_t channel);

std::int32_t sb(std::int32_t output, std::int32_t state);
std::string nsb(std::int32_t output);
std::int32_t rsb(std::int32_t output);

std::string titre();
std::string detail();

}  // namespace esao3
