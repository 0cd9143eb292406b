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

}  // namespace

[[gnu::noinline]] void RaiseFailure(FailureKind kind) {
    throw Failure{kind, 0, {}, OffsetInExecutable(__builtin_return_address(0))};
}

[[gnu::noinline]] void RaiseInOutError(int code) {
    throw Failure{FailureKind::EInOutError, code, {},
                  OffsetInExecutable(__builtin_return_address(0))};
}

[[gnu::noinline]] void RaiseConvertError(std::string parameter_text) {
    throw Failure{FailureKind::EConvertError, 0, std::move(parameter_text),
                  OffsetInExecutable(__builtin_return_address(0))};
}

}  // namespace esao3
