/*
 * Reads from the bytes of an ELF file which dynamic loader and shared libraries it asks for.
 * ParseElfLinkage checks the identification bytes and picks the 32-bit or 64-bit structures; Parse
 * then goes from the file header to the program headers, the dynamic section and the string table
 * with the library names. Reads of the image go through Bytes, so a header pointing past the end
 * gives nothing instead of a read out of bounds.
 */
#include "program_linkage.hpp"

#include <elf.h>

#include <cstdint>
#include <cstring>

namespace doctor {
namespace {

std::optional<std::string_view> Bytes(std::string_view image, std::uint64_t offset,
                                      std::uint64_t size) {
    // Subtracting after the first test avoids offset + size, which could wrap around for large
    // values from the file and pass.
    if (offset > image.size() || size > image.size() - offset) return std::nullopt;
    return image.substr(offset, size);
}

// Copies the structure out, since its offset in the image need not be aligned for T.
template <typename T>
std::optional<T> Read(std::string_view image, std::uint64_t offset) {
    const auto bytes = Bytes(image, offset, sizeof(T));
    if (!bytes) return std::nullopt;
    T value;
    std::memcpy(&value, bytes->data(), sizeof(T));
    return value;
}

template <typename Header, typename Segment, typename Entry>
std::optional<ElfLinkage> Parse(std::string_view image) {
    const auto header = Read<Header>(image, 0);
    // The table is walked in steps of sizeof(Segment), which is right only if the file's entries
    // have that size.
    if (!header || header->e_phentsize != sizeof(Segment)) return std::nullopt;
    std::vector<Segment> segments;
    for (std::uint64_t index = 0; index < header->e_phnum; ++index) {
        const auto segment = Read<Segment>(image, header->e_phoff + index * sizeof(Segment));
        if (!segment) return std::nullopt;
        segments.push_back(*segment);
    }
    ElfLinkage linkage;
    std::optional<Segment> dynamic;
    for (const Segment& segment : segments) {
        if (segment.p_type == PT_DYNAMIC) dynamic = segment;
        if (segment.p_type != PT_INTERP) continue;
        const auto path = Bytes(image, segment.p_offset, segment.p_filesz);
        if (!path) return std::nullopt;
        linkage.interpreter = std::string(path->substr(0, path->find('\0')));
    }
    // A static PIE has a dynamic section too, for its own relocations, but needs no library.
    if (!dynamic) return linkage;
    std::vector<std::uint64_t> needed;
    std::optional<std::uint64_t> strings_address;
    std::uint64_t strings_size = 0;
    for (std::uint64_t at = 0; at + sizeof(Entry) <= dynamic->p_filesz; at += sizeof(Entry)) {
        const auto entry = Read<Entry>(image, dynamic->p_offset + at);
        if (!entry) return std::nullopt;
        if (entry->d_tag == DT_NULL) break;
        // Names are offsets into a string table whose own entry may come later, so they are kept
        // until the whole section is read.
        if (entry->d_tag == DT_NEEDED) needed.push_back(entry->d_un.d_val);
        if (entry->d_tag == DT_STRTAB) strings_address = entry->d_un.d_ptr;
        if (entry->d_tag == DT_STRSZ) strings_size = entry->d_un.d_val;
    }
    if (needed.empty()) return linkage;
    if (!strings_address) return std::nullopt;
    // DT_STRTAB is an address once loaded: the segment loaded there tells where it is in the file.
    std::optional<std::string_view> strings;
    for (const Segment& segment : segments) {
        // The address is compared first so that the subtraction cannot wrap. With p_vaddr 0x1000,
        // p_offset 0x400 and p_filesz 0x200, address 0x1100 lies in the segment and is found at
        // 0x500 in the file.
        if (segment.p_type != PT_LOAD || *strings_address < segment.p_vaddr ||
            *strings_address - segment.p_vaddr >= segment.p_filesz)
            continue;
        strings =
            Bytes(image, segment.p_offset + (*strings_address - segment.p_vaddr), strings_size);
        break;
    }
    if (!strings) return std::nullopt;
    for (const std::uint64_t offset : needed) {
        if (offset >= strings->size()) return std::nullopt;
        const std::string_view rest = strings->substr(offset);
        const std::size_t end = rest.find('\0');
        // A name must end within the table; one cut off makes the whole result nothing.
        if (end == std::string_view::npos) return std::nullopt;
        linkage.needed.emplace_back(rest.substr(0, end));
    }
    return linkage;
}

}  // namespace

// The structures are read as this x86 machine lays them out, the byte order of the files tried.
std::optional<ElfLinkage> ParseElfLinkage(std::string_view image) {
    // The size test comes first, as it makes the indexing of EI_DATA here and EI_CLASS below
    // valid.
    if (image.size() < EI_NIDENT || image.substr(0, SELFMAG) != ELFMAG ||
        image[EI_DATA] != ELFDATA2LSB)
        return std::nullopt;
    switch (image[EI_CLASS]) {
        case ELFCLASS32:
            return Parse<Elf32_Ehdr, Elf32_Phdr, Elf32_Dyn>(image);
        case ELFCLASS64:
            return Parse<Elf64_Ehdr, Elf64_Phdr, Elf64_Dyn>(image);
        default:
            return std::nullopt;
    }
}

}  // namespace doctor
