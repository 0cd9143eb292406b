#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace doctor {

// How a program's file is linked, from its ELF program headers and dynamic section.
struct ElfLinkage {
    std::string interpreter;          // PT_INTERP, the dynamic loader; empty: none is started
    std::vector<std::string> needed;  // DT_NEEDED, the shared libraries it is linked to
};

// Nothing when the bytes are not an x86 ELF file, of 32 or 64 bits, whose headers hold together.
std::optional<ElfLinkage> ParseElfLinkage(std::string_view image);

}  // namespace doctor
