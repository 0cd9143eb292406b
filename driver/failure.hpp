#pragma once

#include <cstdint>
#include <string>

namespace esao3 {

enum class FailureKind { EConvertError, EOverflow, EInvalidOp, EInOutError };

// What went wrong and where; the wording is left to the failure report.
struct Failure {
    FailureKind kind;
    int code = 0;                // EInOutError: errno, 100 (read without byte), 101 (write without byte)
    std::string parameter_text = {};  // EConvertError: the text that is not a number
    std::uintptr_t address = 0;  // offset of the raising call in the executable
};

[[noreturn]] void RaiseFailure(FailureKind kind);
[[noreturn]] void RaiseInOutError(int code);
[[noreturn]] void RaiseConvertError(std::string parameter_text);

}  // namespace esao3
