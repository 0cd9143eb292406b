#pragma once

#include <string>
#include <string_view>

namespace doctor {

// A Debian release as os-release(5) names it: both empty where the system is not Debian. Debian
// testing has a codename but no version number.
struct DebianRelease {
    std::string version_id;  // "12"
    std::string codename;    // "bookworm"
};

DebianRelease ParseOsRelease(std::string_view text);

}  // namespace doctor
