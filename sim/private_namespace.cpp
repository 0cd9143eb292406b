#include "private_namespace.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "messages.hpp"
#include "paths.hpp"

namespace {

bool Fail(const std::string& what) {
    std::fprintf(stderr, "esao3-sim: %s: %s\n", what.c_str(), std::strerror(errno));
    return false;
}

bool WriteProcFile(const char* path, const std::string& text) {
    const int file = open(path, O_WRONLY | O_CLOEXEC);
    if (file < 0) return Fail(esao3::Translated(N_("cannot open %s"), {path}));
    const bool written = write(file, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (!written) Fail(esao3::Translated(N_("cannot write %s"), {path}));
    close(file);
    return written;
}

bool EnterUserNamespace() {
    const uid_t user = geteuid();
    const gid_t group = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        return Fail(esao3::Translated(
            N_("cannot create a user namespace to mount the simulated card without being root (run "
               "as root, or let the kernel allow unprivileged user namespaces)")));
    }
    // An unprivileged process may map only itself, and only once it has given up setgroups.
    return WriteProcFile("/proc/self/setgroups", "deny") &&
           WriteProcFile("/proc/self/uid_map",
                         std::to_string(user) + ' ' + std::to_string(user) + " 1") &&
           WriteProcFile("/proc/self/gid_map",
                         std::to_string(group) + ' ' + std::to_string(group) + " 1");
}

// Makes `name` of the host's /dev (open as `host_dev`) appear the same in the new /dev.
bool CopyDevEntry(int host_dev, const char* name) {
    struct stat status {};
    if (fstatat(host_dev, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return Fail(esao3::Translated(N_("cannot look at /dev/%s"), {name}));
    }
    const std::string target = std::string("/dev/") + name;
    // The covered /dev stays reachable through the descriptor, which mount accepts as a path.
    const std::string source = "/proc/self/fd/" + std::to_string(host_dev) + '/' + name;

    if (std::string_view(name) == "ptmx" && S_ISCHR(status.st_mode)) {
        // The kernel finds the pty instance of /dev/ptmx in the "pts" beside the path it was
        // opened by, which a bind-mounted node does not have; a link to pts/ptmx does.
        if (symlink("pts/ptmx", target.c_str()) != 0)
            return Fail(esao3::Translated(N_("cannot create %s"), {target}));
        return true;
    }
    if (S_ISLNK(status.st_mode)) {
        char link[PATH_MAX];
        const ssize_t length = readlinkat(host_dev, name, link, sizeof link - 1);
        if (length < 0) return Fail(esao3::Translated(N_("cannot read the link /dev/%s"), {name}));
        link[length] = '\0';
        if (symlink(link, target.c_str()) != 0)
            return Fail(esao3::Translated(N_("cannot create %s"), {target}));
        return true;
    }
    if (S_ISDIR(status.st_mode)) {
        if (mkdir(target.c_str(), 0755) != 0)
            return Fail(esao3::Translated(N_("cannot create %s"), {target}));
        // Recursive, so that what is mounted there (/dev/pts, /dev/shm, ...) comes along.
        if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
            return Fail(esao3::Translated(N_("cannot bind %s"), {target}));
        }
        return true;
    }
    // Device nodes, sockets, pipes: bound onto an empty file.
    if (mknod(target.c_str(), S_IFREG | 0600, 0) != 0)
        return Fail(esao3::Translated(N_("cannot create %s"), {target}));
    return BindFile(source.c_str(), target.c_str());
}

}  // namespace

bool EnterPrivateMountNamespace() {
    if (geteuid() == 0) {
        if (unshare(CLONE_NEWNS) != 0)
            return Fail(esao3::Translated(N_("cannot create a mount namespace")));
    } else if (!EnterUserNamespace()) {
        return false;
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return Fail(esao3::Translated(N_("cannot make the mounts of the namespace private")));
    }
    return true;
}

bool BuildPrivateDev() {
    const int host_dev = open("/dev", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (host_dev < 0) return Fail(esao3::Translated(N_("cannot open /dev")));
    const int listing = openat(host_dev, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* const entries = listing < 0 ? nullptr : fdopendir(listing);
    if (entries == nullptr) {
        Fail(esao3::Translated(N_("cannot list /dev")));
        if (listing >= 0) close(listing);
        close(host_dev);
        return false;
    }

    bool built = mount("tmpfs", "/dev", "tmpfs", MS_NOSUID, "mode=755") == 0;
    if (!built) Fail(esao3::Translated(N_("cannot mount a tmpfs on /dev")));
    while (built) {
        errno = 0;
        const dirent* entry = readdir(entries);
        if (entry == nullptr) {
            if (errno != 0) built = Fail(esao3::Translated(N_("cannot list /dev")));
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || name == kPortDeviceName ||
            name == kControlDirectoryName) {
            continue;
        }
        built = CopyDevEntry(host_dev, entry->d_name);
    }
    closedir(entries);
    close(host_dev);
    if (!built) return false;

    if (mknod(kPortDevicePath, S_IFREG | 0600, 0) != 0) {
        return Fail(esao3::Translated(N_("cannot create %s"), {kPortDevicePath}));
    }
    if (mkdir(kControlDirectory, 0755) != 0) {
        return Fail(esao3::Translated(N_("cannot create %s"), {kControlDirectory}));
    }
    return true;
}

bool BindFile(const char* source, const char* target) {
    if (mount(source, target, nullptr, MS_BIND, nullptr) != 0) {
        return Fail(esao3::Translated(N_("cannot bind %s"), {target}));
    }
    return true;
}

void Unmount(const char* target) {
    // Detached, so that a process the command left behind with the file open does not stop it.
    if (umount2(target, MNT_DETACH) != 0)
        Fail(esao3::Translated(N_("cannot unmount %s"), {target}));
}
