#include "file_capability.hpp"

#include <cstddef>

// The attribute is the kernel's struct vfs_cap_data, little-endian: a word
// holding the revision and the effective flag, then a permitted and an
// inheritable word for each 32 capabilities, and from revision 3 on the user
// id that root had in the namespace where it was set. The inheritable set
// only passes on what the starting process already has, so it is not read.

namespace doctor {
namespace {

constexpr std::uint32_t RevisionMask = 0xFF000000;
constexpr std::uint32_t EffectiveFlag = 0x000001;

struct Revision {
    std::uint32_t number;
    std::size_t size;
    std::size_t capability_words;
    bool has_namespace_root;
};

constexpr Revision Revisions[] = {
    {0x01000000, 12, 1, false},
    {0x02000000, 20, 2, false},
    {0x03000000, 24, 2, true},
};

std::uint32_t Word(std::string_view bytes, std::size_t index) {
    std::uint32_t word = 0;
    for (std::size_t byte = 0; byte < 4; ++byte)
        word |= std::uint32_t{static_cast<unsigned char>(bytes[index * 4 + byte])} << (8 * byte);
    return word;
}

}  // namespace

std::optional<FileCapability> ParseFileCapability(std::string_view attribute) {
    if (attribute.size() < 4) return std::nullopt;
    const std::uint32_t magic = Word(attribute, 0);
    for (const Revision& revision : Revisions) {
        if ((magic & RevisionMask) != revision.number) continue;
        if (attribute.size() != revision.size) return std::nullopt;
        FileCapability capability;
        capability.effective = magic & EffectiveFlag;
        for (std::size_t word = 0; word < revision.capability_words; ++word) {
            capability.permitted |= std::uint64_t{Word(attribute, 1 + 2 * word)} << (32 * word);
        }
        if (revision.has_namespace_root) capability.namespace_root = Word(attribute, 5);
        return capability;
    }
    return std::nullopt;
}

}  // namespace doctor
