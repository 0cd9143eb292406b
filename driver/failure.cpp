/*
 * Turns each kind of failure into a Failure that carries the place of the raising call, hands it
 * to the handler if one is set, and throws it otherwise.
 */
#include "failure.hpp"

#include <utility>

extern "C" const char __executable_start[];

namespace esao3 {
namespace {

// The load address changes with every run; the offset from the executable's
// start names the same call every time.
[[gnu::always_inline]] inline std::uintptr_t OffsetInExecutable(const void* address) {
    return reinterpret_cast<std::uintptr_t>(address) -
           reinterpret_cast<std::uintptr_t>(__executable_start);
}

FailureHandler failure_handler = nullptr;

[[noreturn]] void Raise(Failure failure) {
    // A handler that returns does not swallow the failure: the throw below still follows, which
    // keeps the promise of noreturn.
    if (failure_handler != nullptr) failure_handler(failure);
    throw failure;
}

}  // namespace

void SetFailureHandler(FailureHandler handler) { failure_handler = handler; }

// Kept out of line so that the return address lies in the caller; inlined, it would name the
// caller's own caller.
[[gnu::noinline]] void RaiseFailure(FailureKind kind) {
    Raise(Failure{kind, 0, {}, OffsetInExecutable(__builtin_return_address(0))});
}

[[gnu::noinline]] void RaiseInOutError(int code) {
    Raise(Failure{FailureKind::EInOutError, code, {},
                  OffsetInExecutable(__builtin_return_address(0))});
}

[[gnu::noinline]] void RaiseConvertError(std::string parameter_text) {
    Raise(Failure{FailureKind::EConvertError, 0, std::move(parameter_text),
                  OffsetInExecutable(__builtin_return_address(0))});
}

}  // namespace esao3
