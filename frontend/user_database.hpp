#pragma once

namespace esao3 {

// In a program linked whole (started without the dynamic loader), the user
// and group databases are read through the C library's built-in "files"
// service alone, whatever /etc/nsswitch.conf names beside it. The other
// services (systemd, ldap, sss, ...) are shared modules, which a static C
// library loads with a second, shared C library beside its own: libnss_systemd
// then crashes the program on its own release already (a getgrnam of a group
// that /etc/group lacks ends in SIGSEGV on Debian 12), and a module of
// another release may do anything. Does nothing in a program linked to the
// shared C library. Called before the first lookup; reads nsswitch.conf.
void KeepToBuiltInUserDatabase();

}  // namespace esao3
