#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file_capability.hpp"
#include "kernel_files.hpp"
#include "os_release.hpp"
#include "port_probe.hpp"
#include "program_linkage.hpp"

// Everything the checks look at, read once from the system.
namespace doctor {

// The group that the installation gives the port device and the programs to.
inline constexpr std::string_view RecommendedGroup = "esao3";

struct FileStatus {
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;  // permission bits, setuid bit included
    std::string owner_name = {};
    std::string group_name = {};
};

struct UserState {
    uid_t uid = 0;
    std::string name;
    std::vector<gid_t> session_groups;  // those of this process: effective and supplementary
    std::vector<gid_t> account_groups;  // those the group database lists now
    std::optional<std::uint64_t> effective_capabilities;
    std::optional<std::uint64_t> bounding_capabilities;
};

// The user namespace that the doctor runs in, from the kernel's own /proc; nothing where that
// cannot be read.
struct UserNamespace {
    std::optional<std::string> uid_map;  // /proc/self/uid_map
    std::optional<std::uint64_t> inode;  // of /proc/self/ns/user
};

struct DirectoryState {
    std::string path;
    FileStatus status;
};

struct ProgramState {
    std::string path;           // as found
    std::string resolved_path;  // the file it names, symbolic links followed; empty if unknown
    FileStatus file;            // of that file
    // Those that hold the file, then those that the path as found leads through, each from the
    // root down.
    std::vector<DirectoryState> directories;
    bool on_nosuid_mount = false;
    std::optional<FileCapability> capability;
    bool capability_malformed = false;
    std::optional<ElfLinkage> linkage;  // nothing: not an ELF file, or not readable
};

struct SystemState {
    UserState user;
    UserNamespace user_namespace;
    std::string port_device_path;
    bool kernel_has_port_device = false;
    std::optional<FileStatus> port_device;
    PortProbe probe;
    std::optional<gid_t> esao3_group;
    Lockdown lockdown = Lockdown::Unknown;
    std::string lockdown_argument;  // lockdown= on the kernel command line
    SecureBoot secure_boot = SecureBoot::Unknown;
    std::vector<std::string> program_directories;  // where brenval and brenvalfile were looked for
    std::vector<ProgramState> programs;
    std::optional<std::uint16_t> digital_output_port;
    DebianRelease built_release;
    DebianRelease running_release;
    std::string wine_prefix;
    // The files named brenvalfile in the prefix's drive_c: a Windows program started there
    // starts them, not the installed one.
    std::vector<ProgramState> wine_copies;
};

struct SystemPaths {
    std::string root;  // put before every system path; empty on a real system
    std::optional<std::string> programs_directory;  // else beside the doctor and along PATH
    std::optional<std::string> wine_prefix;         // else WINEPREFIX, or ~/.wine as Wine takes it
};

SystemState ReadSystemState(const SystemPaths& paths);

}  // namespace doctor
