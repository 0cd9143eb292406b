/*
 * Gathers a snapshot of the machine into one SystemState: the user, the port device, the kernel's
 * settings, the installed programs and the copies under Wine. ReadSystemState at the end drives
 * the small readers above it and hands the raw text of kernel files to parsers declared elsewhere.
 * A reader that finds nothing says so in its result, with an empty optional, string or list or a
 * default value. Programs found along the search directories and inside the Wine prefix both go
 * through ReadProgram, so the two lists carry the same details.
 */
#include "system_state.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <utility>

#include "build_settings.hpp"

namespace doctor {
namespace {

// The programs that open /dev/port with rights of their own.
constexpr const char* ProgramNames[] = {"brenval", "brenvalfile", "esao3-record"};
// efivarfs names a file after the variable, a hyphen and the vendor GUID, so the GUID is part of
// the file name to open.
constexpr char SecureBootVariable[] = "SecureBoot-8be4df61-93ca-11d2-aa0d-00e098032b8c";

// Reads to the end of the stream instead of asking for a size first, because files under /proc
// report a size of 0. An empty file gives an empty string, which stays distinct from nothing for a
// file that cannot be opened.
std::optional<std::string> ReadWholeFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// False also covers a path that cannot be reached, such as one behind a directory without search
// permission or a dangling link.
bool Exists(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}

// The entry lives in storage that the next lookup may overwrite, so the name is copied out at
// once. An id without an entry shows as its decimal number.
std::string UserName(uid_t uid) {
    const passwd* entry = getpwuid(uid);
    return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

std::string GroupName(gid_t gid) {
    const group* entry = getgrgid(gid);
    return entry != nullptr ? entry->gr_name : std::to_string(gid);
}

// The mask drops the file type and keeps the permission, setuid, setgid and sticky bits: a regular
// file's 0104750 becomes 04750. A caller that needs the type must test it on the raw stat result
// first, as FindPrograms does.
FileStatus StatusOf(const struct stat& status) {
    return {status.st_uid, status.st_gid, status.st_mode & 07777, UserName(status.st_uid),
            GroupName(status.st_gid)};
}

std::optional<FileStatus> ReadFileStatus(const std::string& path) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return std::nullopt;
    return StatusOf(status);
}

// The first call only asks for the number of groups, the second fills the list. POSIX leaves open
// whether getgroups includes the effective group, so it is appended; it may therefore appear
// twice, and the list suits membership tests, not counting.
std::vector<gid_t> SessionGroups() {
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(getgroups(0, nullptr), 0)));
    const int count = getgroups(static_cast<int>(groups.size()), groups.data());
    groups.resize(static_cast<std::size_t>(std::max(count, 0)));
    groups.push_back(getegid());
    return groups;
}

// A user added to a group has it in the database at once, but only in the
// sessions started afterwards.
std::vector<gid_t> AccountGroups(const passwd& entry) {
    // With room for 0 groups the first call fails but leaves the needed number in count. The
    // second fills the list, the account's primary group included; if it still fails, the result
    // is empty.
    int count = 0;
    getgrouplist(entry.pw_name, entry.pw_gid, nullptr, &count);
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    if (getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) return {};
    groups.resize(static_cast<std::size_t>(count));
    return groups;
}

UserState ReadUser() {
    UserState user;
    user.uid = getuid();
    user.session_groups = SessionGroups();
    if (const passwd* entry = getpwuid(user.uid)) {
        user.name = entry->pw_name;
        user.account_groups = AccountGroups(*entry);
    } else {
        user.name = std::to_string(user.uid);
    }
    // One reading serves both masks, so they describe the process at the same moment.
    const std::string status = ReadWholeFile("/proc/self/status").value_or("");
    user.effective_capabilities = ParseStatusMask(status, "CapEff");
    user.bounding_capabilities = ParseStatusMask(status, "CapBnd");
    return user;
}

// Read through file descriptors of the kernel's own file systems: a process with a mount
// namespace of its own could have put other files in their place.
UserNamespace ReadUserNamespace() {
    UserNamespace user_namespace;
    // Tests the descriptor already open, not the path, so the file that is checked is the very one
    // that is read. A failed fstatfs counts as the wrong file system.
    const auto on = [](int descriptor, long magic) {
        struct statfs file_system;
        return fstatfs(descriptor, &file_system) == 0 &&
               static_cast<long>(file_system.f_type) == magic;
    };
    if (const int map = open("/proc/self/uid_map", O_RDONLY | O_CLOEXEC); map >= 0) {
        if (on(map, PROC_SUPER_MAGIC)) {
            std::string text;
            char buffer[1024];
            // One read may return only part of the map, so pieces of up to 1024 bytes are appended
            // until read gives 0 or an error.
            for (ssize_t size; (size = read(map, buffer, sizeof buffer)) > 0;)
                text.append(buffer, static_cast<std::size_t>(size));
            user_namespace.uid_map = std::move(text);
        }
        close(map);
    }
    if (const int own = open("/proc/self/ns/user", O_RDONLY | O_CLOEXEC); own >= 0) {
        struct stat status;
        // Opening the link leads to the namespace object itself, whose inode number identifies the
        // namespace; the link's own inode would not.
        if (on(own, NSFS_MAGIC) && fstat(own, &status) == 0) user_namespace.inode = status.st_ino;
        close(own);
    }
    return user_namespace;
}

std::optional<gid_t> GroupId(const char* name) {
    const group* entry = getgrnam(name);
    if (entry == nullptr) return std::nullopt;
    return entry->gr_gid;
}

// A directory that cannot be opened counts as having no entries, which ReadSecureBoot turns into
// Unknown and not Off.
bool DirectoryHasEntries(const std::string& path) {
    DIR* directory = opendir(path.c_str());
    if (directory == nullptr) return false;
    bool found = false;
    while (const dirent* entry = readdir(directory)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            found = true;
            break;
        }
    }
    closedir(directory);
    return found;
}

SecureBoot ReadSecureBoot(const std::string& root) {
    const std::string efi = root + "/sys/firmware/efi";
    if (!Exists(efi)) return SecureBoot::NotUefi;
    const std::string variables = efi + "/efivars";
    if (const auto bytes = ReadWholeFile(variables + "/" + SecureBootVariable))
        return ParseSecureBootVariable(*bytes);
    // Firmware without Secure Boot has no such variable; unmounted efivars shows none at all.
    return DirectoryHasEntries(variables) ? SecureBoot::Off : SecureBoot::Unknown;
}

std::string OwnDirectory() {
    char path[4096];
    // readlink adds no terminating zero, so the string is built from the returned length.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return {};
    const std::string executable(path, static_cast<std::size_t>(length));
    return executable.substr(0, executable.rfind('/'));
}

// A given programs directory replaces the whole search. Otherwise the doctor's own directory comes
// first, then PATH in its order, which decides under which path FindPrograms records a program.
std::vector<std::string> ProgramDirectories(const SystemPaths& paths) {
    if (paths.programs_directory) return {*paths.programs_directory};
    std::vector<std::string> directories;
    if (const std::string own = OwnDirectory(); !own.empty()) directories.push_back(own);
    // secure_getenv: a PATH given to a process with raised rights is not trusted.
    const char* search_path = secure_getenv("PATH");
    for (std::string_view rest = search_path != nullptr ? search_path : ""; !rest.empty();) {
        // Without a further colon, find gives npos, which min turns into the rest's length. For
        // "/a::/b" the rounds yield "/a", then an empty name that stands for the current
        // directory, then "/b".
        const std::size_t colon = std::min(rest.find(':'), rest.size());
        std::string directory(rest.substr(0, colon));
        rest.remove_prefix(std::min(colon + 1, rest.size()));
        if (directory.empty()) directory = ".";
        if (std::find(directories.begin(), directories.end(), directory) == directories.end())
            directories.push_back(std::move(directory));
    }
    return directories;
}

// From the root down to the directory that holds path.
std::vector<std::string> DirectoriesDownTo(const std::string& path) {
    std::error_code error;
    // absolute only prepends the current directory and leaves symbolic links in place, so the
    // directories are those that the path as written names.
    std::filesystem::path directory = std::filesystem::absolute(path, error).parent_path();
    std::vector<std::string> directories;
    if (error) return directories;
    for (;; directory = directory.parent_path()) {
        directories.insert(directories.begin(), directory.string());
        // The root is its own parent, which ends the climb. Each parent goes in at the front, so
        // /usr/bin/brenval gives /, /usr, /usr/bin.
        if (directory == directory.parent_path()) return directories;
    }
}

std::string ResolvedPath(const std::string& path) {
    // Given a null buffer, realpath allocates the result with malloc, so it must be released with
    // free once copied.
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return {};
    std::string text = resolved;
    std::free(resolved);
    return text;
}

// Whoever may write one of these directories may put another file in the program's place.
// Nothing when one of them cannot be read, which leaves the program unresolved.
std::optional<std::vector<DirectoryState>> DirectoriesOnTheWay(const ProgramState& program) {
    std::vector<DirectoryState> directories;
    // The resolved path goes first to keep the order that ProgramState promises. For
    // /usr/bin/brenval linking to /opt/x/brenval the list is /, /opt, /opt/x, /usr, /usr/bin, with
    // the shared root listed once.
    for (const std::string& start : {program.resolved_path, program.path}) {
        for (const std::string& directory : DirectoriesDownTo(start)) {
            const bool listed = std::any_of(
                directories.begin(), directories.end(),
                [&](const DirectoryState& listed_one) { return listed_one.path == directory; });
            if (listed) continue;
            const auto status = ReadFileStatus(directory);
            if (!status) return std::nullopt;
            directories.push_back({directory, *status});
        }
    }
    return directories;
}

// The headers are at the start of the file; what is past a size no program of ours reaches is
// not needed to find them.
std::optional<std::string> ReadProgramImage(const std::string& path) {
    constexpr std::streamsize Largest = 64 << 20;
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) return std::nullopt;
    // The file is opened at its end, so tellg gives its size. A failed tellg gives -1, which
    // becomes 0, and anything above 64 MiB is cut to that.
    const std::streamsize size = std::clamp<std::streamsize>(file.tellg(), 0, Largest);
    file.seekg(0);
    std::string image(static_cast<std::size_t>(size), '\0');
    file.read(image.data(), size);
    // Keeps only the bytes that really arrived, in case the file shrank or a read failed after its
    // size was taken.
    image.resize(static_cast<std::size_t>(file.gcount()));
    return image;
}

// The caller passes the status from the same stat that showed a regular file. Both paths must be
// set before DirectoriesOnTheWay, which reads them from the program.
ProgramState ReadProgram(const std::string& path, const FileStatus& file) {
    ProgramState program;
    program.path = path;
    program.resolved_path = ResolvedPath(path);
    program.file = file;
    if (!program.resolved_path.empty()) {
        // A resolved path is kept only together with its complete list of directories; if one
        // cannot be read, both end up empty.
        if (auto directories = DirectoriesOnTheWay(program))
            program.directories = std::move(*directories);
        else
            program.resolved_path.clear();
    }
    struct statvfs file_system;
    // On a nosuid mount the kernel ignores setuid bits and file capabilities at exec, so
    // GrantedRights asks for this before looking at either.
    program.on_nosuid_mount =
        statvfs(path.c_str(), &file_system) == 0 && (file_system.f_flag & ST_NOSUID) != 0;
    const FileCapabilityReading capability = ReadFileCapability(path);
    program.capability = capability.capability;
    program.capability_malformed = capability.malformed;
    if (const auto image = ReadProgramImage(path)) program.linkage = ParseElfLinkage(*image);
    return program;
}

std::vector<ProgramState> FindPrograms(const std::vector<std::string>& directories) {
    std::vector<ProgramState> programs;
    // Device and inode together identify a file, since inode numbers repeat across file systems.
    // The first path found is the one kept, also for hard links under two of the names.
    std::set<std::pair<dev_t, ino_t>> seen;  // one file reached along two directories counts once
    for (const std::string& directory : directories) {
        for (const char* name : ProgramNames) {
            const std::string path = directory + "/" + name;
            struct stat status;
            if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
            if (!seen.insert({status.st_dev, status.st_ino}).second) continue;
            programs.push_back(ReadProgram(path, StatusOf(status)));
        }
    }
    return programs;
}

// Variables set to an empty string count as unset. In a process with raised rights secure_getenv
// returns null, so the home directory comes from the user database; without an entry there the
// prefix is empty and FindWineCopies looks nowhere.
std::string WinePrefix(const SystemPaths& paths, const UserState& user) {
    if (paths.wine_prefix) return *paths.wine_prefix;
    if (const char* prefix = secure_getenv("WINEPREFIX"); prefix != nullptr && *prefix != '\0')
        return prefix;
    if (const char* home = secure_getenv("HOME"); home != nullptr && *home != '\0')
        return std::string(home) + "/.wine";
    const passwd* entry = getpwuid(user.uid);
    return entry != nullptr ? std::string(entry->pw_dir) + "/.wine" : std::string();
}

// Links to folders are not followed: they lead out of the prefix, to the whole system for Z:.
std::vector<ProgramState> FindWineCopies(const std::string& prefix) {
    std::vector<ProgramState> copies;
    if (prefix.empty()) return copies;
    std::error_code error;
    const auto options = std::filesystem::directory_options::skip_permission_denied;
    std::filesystem::recursive_directory_iterator walk(prefix + "/drive_c", options, error);
    // An error ends the walk without throwing, and the copies found up to then are still returned.
    for (const std::filesystem::recursive_directory_iterator end; !error && walk != end;
         walk.increment(error)) {
        if (walk->path().filename() != "brenvalfile") continue;
        struct stat status;
        const std::string path = walk->path().string();
        // A link to a file is followed here, unlike links to folders. Two paths to one file are
        // both kept, since each is a place a program could be started from.
        if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
        copies.push_back(ReadProgram(path, StatusOf(status)));
    }
    return copies;
}

}  // namespace

// The order matters where one step feeds another: the device path before its status and probe, the
// directories before the programs, the user before the Wine prefix, and the prefix before its
// copies. The root prefixes only the paths built here; the user and the namespace come from the
// running process.
SystemState ReadSystemState(const SystemPaths& paths) {
    SystemState state;
    state.user = ReadUser();
    state.port_device_path = paths.root + "/dev/port";
    state.kernel_has_port_device = Exists(paths.root + "/sys/class/mem/port");
    state.port_device = ReadFileStatus(state.port_device_path);
    state.probe = ProbePortDevice(state.port_device_path);
    // getgrnam needs a terminated string, which data() gives here because RecommendedGroup views a
    // whole string literal.
    state.esao3_group = GroupId(RecommendedGroup.data());
    if (const auto lockdown = ReadWholeFile(paths.root + "/sys/kernel/security/lockdown"))
        state.lockdown = ParseLockdown(*lockdown);
    state.lockdown_argument =
        ParseLockdownArgument(ReadWholeFile(paths.root + "/proc/cmdline").value_or(""));
    state.secure_boot = ReadSecureBoot(paths.root);
    state.program_directories = ProgramDirectories(paths);
    state.programs = FindPrograms(state.program_directories);
    state.digital_output_port = BuiltDigitalOutputPort();
    state.user_namespace = ReadUserNamespace();
    state.built_release = BuiltDebianRelease();
    // os-release(5): the file in /usr/lib stands in for a missing one in /etc.
    const auto os_release = ReadWholeFile(paths.root + "/etc/os-release");
    state.running_release = ParseOsRelease(
        os_release ? *os_release : ReadWholeFile(paths.root + "/usr/lib/os-release").value_or(""));
    state.wine_prefix = WinePrefix(paths, state.user);
    state.wine_copies = FindWineCopies(state.wine_prefix);
    return state;
}

}  // namespace doctor
