/*
 * Gives a benchmark its own mount namespace, then covers /dev there with a tmpfs holding a preset
 * port file and a working /dev/null. EnterPrivateNamespace must come before BuildPrivateDev, or
 * the tmpfs would hide /dev from other processes sharing the mounts. Failures end the process
 * through Die, with SKIPPED when the namespace or the tmpfs is refused and 1 otherwise.
 */
#define _GNU_SOURCE
#include "private_dev.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

void Die(int status, const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    fprintf(stderr, "%s: ", benchmark_name);
    vfprintf(stderr, format, arguments);
    if (errno != 0) fprintf(stderr, ": %s", strerror(errno));
    fprintf(stderr, "\n");
    va_end(arguments);
    exit(status);
}

double NowUs(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec * 1e6 + (double)now.tv_nsec / 1e3;
}

static void WriteProcFile(const char *path, const char *text) {
    const int file = open(path, O_WRONLY | O_CLOEXEC);
    if (file < 0 || write(file, text, strlen(text)) != (ssize_t)strlen(text))
        Die(SKIPPED, "cannot write %s", path);
    close(file);
}

void EnterPrivateNamespace(void) {
    if (geteuid() == 0) {
        if (unshare(CLONE_NEWNS) != 0) Die(SKIPPED, "cannot create a mount namespace");
    } else {
        /* Read before unshare: inside the new user namespace the ids show as the overflow id until
           the maps are written. */
        const uid_t user = geteuid();
        const gid_t group = getegid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            Die(SKIPPED, "cannot create a user and mount namespace (run as root)");
        char map[64];
        /* The kernel refuses an unprivileged write to gid_map until setgroups is denied, so this
           comes first. */
        WriteProcFile("/proc/self/setgroups", "deny");
        /* "1000 1000 1" maps the single id 1000 to itself. */
        snprintf(map, sizeof map, "%u %u 1", (unsigned)user, (unsigned)user);
        WriteProcFile("/proc/self/uid_map", map);
        snprintf(map, sizeof map, "%u %u 1", (unsigned)group, (unsigned)group);
        WriteProcFile("/proc/self/gid_map", map);
    }
    /* Where / is a shared mount, a later mount would otherwise spread back to the host. */
    if (mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0)
        Die(SKIPPED, "cannot make the mounts private");
}

int BuildPrivateDev(const PortPreset *presets, size_t count) {
    /* The host's /dev/null stays reachable through this descriptor once covered. */
    const int host_null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (host_null < 0) Die(1, "cannot open /dev/null");
    if (mount("tmpfs", "/dev", "tmpfs", MS_NOSUID, "mode=755,size=64m") != 0)
        Die(SKIPPED, "cannot mount a tmpfs on /dev");

    const int port = open("/dev/port", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (port < 0 || ftruncate(port, PORT_FILE_SIZE) != 0) Die(1, "cannot create /dev/port");
    for (size_t i = 0; i < count; ++i) {
        /* The port number is the file offset; bytes not preset stay zero from ftruncate. */
        if (pwrite(port, &presets[i].value, 1, presets[i].port) != 1) Die(1, "cannot preset /dev/port");
    }
    close(port);

    /* Without the right to make a device node (in a user namespace), the host's is bound there. */
    if (mknod("/dev/null", S_IFCHR | 0666, makedev(1, 3)) != 0) {
        char source[64];
        /* The path through the descriptor still reaches the host's device, now hidden under the
           tmpfs. */
        snprintf(source, sizeof source, "/proc/self/fd/%d", host_null);
        /* A bind mount needs an existing file to cover. */
        const int placeholder = open("/dev/null", O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (placeholder < 0) Die(1, "cannot create /dev/null");
        close(placeholder);
        if (mount(source, "/dev/null", NULL, MS_BIND, NULL) != 0) Die(1, "cannot bind /dev/null");
    }
    close(host_null);
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) Die(1, "cannot open the new /dev/null");
    return null;
}
