#pragma once

#include <cstdint>
#include <string>

// Before mpfr.h, so that it declares the intmax_t conversions.
#define MPFR_USE_INTMAX_T
#include <mpfr.h>

// An MPFR number of a fixed precision for the length of a scope.
class MpfrReal {
public:
    explicit MpfrReal(mpfr_prec_t precision) { mpfr_init2(value_, precision); }
    ~MpfrReal() { mpfr_clear(value_); }
    MpfrReal(const MpfrReal&) = delete;
    MpfrReal& operator=(const MpfrReal&) = delete;

    operator mpfr_ptr() { return value_; }

private:
    mpfr_t value_;
};

// The double nearest to a decimal text.
inline double NearestDouble(const std::string& decimal) {
    MpfrReal value(53);
    mpfr_set_str(value, decimal.c_str(), 10, MPFR_RNDN);
    return mpfr_get_d(value, MPFR_RNDN);
}
