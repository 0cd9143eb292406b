#pragma once

#include <cstdint>
#include <string>

namespace esao3 {

enum class FailureKind { EConvertError, EOverflow, EInvalidOp, EInOutError };

// EInOutError codes of a transfer that ended without an error but without its byte.
constexpr int ReadWithoutByte = 100;
constexpr int WriteWithoutByte = 101;

// What went wrong and where; the wording is left to the failure report.
struct Failure {
    FailureKind kind;
    int code = 0;                // EInOutError: errno, ReadWithoutByte or WriteWithoutByte
    std::string parameter_text = {};  // EConvertError: the text that is not a number
    std::uintptr_t address = 0;  // offset of the raising call in the executable
};

// Called with every failure where it is raised, before it would be thrown. A
// program whose only answer to a failure is its report sets one that reports
// and ends the process there: a run that fails then does not pay for the
// unwinder's first use (some 37,000 instructions and a futex call). With none
// set, the failure is thrown.
using FailureHandler = void (*)(const Failure& failure);
void SetFailureHandler(FailureHandler handler);

[[noreturn]] void RaiseFailure(FailureKind kind);
[[noreturn]] void RaiseInOutError(int code);
[[noreturn]] void RaiseConvertError(std::string parameter_text);

}  // namespace esao3
