#pragma once

// Moves the process into a mount namespace of its own, through a new user namespace that maps
// the caller's own user and group when it is not root, and stops mounts propagating between it
// and the host. Must be called while the process has a single thread. Prints why it fails.
bool EnterPrivateMountNamespace();

// Covers /dev with a tmpfs that shows the same entries (device nodes and directories bound from
// the host's /dev, symbolic links copied), without any /dev/port of the host, and with the empty
// mount points for the simulated port device and the control directory. Prints why it fails.
bool BuildPrivateDev();

// Both print why they fail.
bool BindFile(const char* source, const char* target);
void Unmount(const char* target);
