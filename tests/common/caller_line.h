// What a BBS leaves for a call (a DOOR.SYS, a SETUP.DAT) and the peer's side of the caller's
// line, for the tests that run the door with a caller on it.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "door/node_setup.h"

namespace flipo_test {

// A 52-line DOOR.SYS for "Jane Caller" at 38400 with an hour left, on the port `port_line` names.
inline std::string DoorSys(const std::string& port_line) {
  std::string text;
  for (int line = 1; line <= 52; ++line) {
    if (line == 1)
      text += port_line;
    else if (line == 2)
      text += "38400";
    else if (line == 10)
      text += "Jane Caller";
    else if (line == 18)
      text += "3600";
    text += "\r\n";
  }
  return text;
}

// SETUP.DAT with `nodes` standard records: drop file and bulletin in the current directory.
inline std::string SetupFile(int nodes = 1) {
  door::NodeSetup setup;
  setup.drop_location = "n/a";
  setup.bulletin_dir = "n/a";
  auto bytes = door::EncodeNodeSetup(setup);
  std::string out;
  for (int i = 0; i < nodes; ++i)
    out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return out;
}

// Everything the peer receives within `seconds`, until the door lets go of the line or `enough`
// bytes have come.
inline std::string Drain(int fd, double seconds, size_t enough = std::string::npos) {
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline && got.size() < enough) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

}  // namespace flipo_test
