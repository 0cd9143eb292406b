#pragma once

#include <string>

#include "checks.hpp"

namespace doctor {

// The findings for people: one paragraph each, marked by its severity, with its fix.
std::string FormatReport(const Diagnosis& diagnosis);

}  // namespace doctor
