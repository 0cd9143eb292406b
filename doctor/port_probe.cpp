#include "port_probe.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "register_map.hpp"

namespace doctor {
namespace {

// The byte at offset n of the port device is I/O port n.
bool ReadRegister(int descriptor, std::uint16_t port, std::uint8_t& byte, PortProbe& probe) {
    ssize_t transferred = -1;
    if (lseek(descriptor, port, SEEK_SET) >= 0) transferred = read(descriptor, &byte, 1);
    if (transferred == 1) return true;
    probe.read_error = transferred < 0 ? errno : ReadWithoutByte;
    probe.failed_port = port;
    return false;
}

}  // namespace

PortProbe ProbePortDevice(const std::string& path) {
    PortProbe probe;
    // O_RDWR alone, as the programs open it: the kernel checks writing too.
    const int descriptor = open(path.c_str(), O_RDWR);
    if (descriptor < 0) {
        probe.open_error = errno;
        return probe;
    }
    CardRegisters registers;
    if (ReadRegister(descriptor, esao3::DigitalInputs0To7, registers.digital_inputs_low, probe) &&
        ReadRegister(descriptor, esao3::DigitalInputs8To15, registers.digital_inputs_high, probe) &&
        ReadRegister(descriptor, esao3::AnalogDataHigh, registers.count_high, probe) &&
        ReadRegister(descriptor, esao3::AnalogDataLow, registers.count_low, probe))
        probe.registers = registers;
    close(descriptor);
    return probe;
}

}  // namespace doctor
