#pragma once

// The simulated port device, where the driver looks for the real one.
inline constexpr const char* kPortDevicePath = "/dev/port";
inline constexpr const char* kPortDeviceName = "port";
// Where the card's file system is mounted; it exists only inside the simulation's namespace.
inline constexpr const char* kControlDirectory = "/dev/esao3-sim";
inline constexpr const char* kControlDirectoryName = "esao3-sim";
inline constexpr const char* kPortFileInControlDirectory = "/dev/esao3-sim/port";
