// The line behind a virtual UART: the COMn endpoint (FLIPO_COMn) as the hardware thread drives
// it. The endpoint is opened and set up by HostLine (raw mode, non-blocking, given back at the
// end); the UART then reads and writes its descriptors itself, from the hardware thread only,
// and keeps the carrier: until the peer hangs up on a socket, pipe or pty, the DCD line on a
// serial device.
#pragma once

#include <memory>

#include "platform/hardware/uart16550.h"

namespace platform {

// COMn's endpoint; null when it cannot be opened (the UART then has no modem behind it).
std::unique_ptr<UartLine> OpenComLine(int com);
// A line over descriptors the caller owns and keeps open (tests: a socketpair).
std::unique_ptr<UartLine> DescriptorLine(int read_fd, int write_fd);

}  // namespace platform
