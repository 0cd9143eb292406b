#pragma once

#include <string>

#include "checks.hpp"

namespace doctor {

// The character set of the terminal that the report is for, as the locale gives it.
enum class Charset { Utf8, SingleByte };

// The findings for people: one paragraph each, marked by its severity, with its fix.
std::string FormatReport(const Diagnosis& diagnosis, Charset charset);

}  // namespace doctor
