#pragma once

// An account and groups that only an NSS service other than "files" knows:
// Debian's libnss-extrausers reads them from /var/lib/extrausers/, with no
// directory server. The setup lines make them so on a throwaway root, where
// /etc/nsswitch.conf is replaced by a bind mount.

#include <string>
#include <unistd.h>

namespace extra_users {

// eleve (1500), in the groups eleve (1500) and esao3 (1600), at home in /home/eleve.
inline const std::string Setup =
    "mkdir -p /var/lib/extrausers /home/eleve\n"
    "echo 'eleve:x:1500:1500:Eleve:/home/eleve:/bin/sh' > /var/lib/extrausers/passwd\n"
    "printf 'eleve:x:1500:\\nesao3:x:1600:eleve\\n' > /var/lib/extrausers/group\n"
    "printf 'passwd: files extrausers\\ngroup: files extrausers\\n' > /tmp/nsswitch.conf\n"
    "mount --bind /tmp/nsswitch.conf /etc/nsswitch.conf\n";

// The service's module for the architecture of this build, which the
// programs load. Debian's amd64 package holds the i386 one too, in /usr/lib32.
inline bool ServiceInstalled() {
    const char* module = sizeof(void*) == 4 ? "/usr/lib32/libnss_extrausers.so.2"
                                            : "/usr/lib/libnss_extrausers.so.2";
    return access(module, R_OK) == 0;
}

}  // namespace extra_users
