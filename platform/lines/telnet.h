// The telnet side of a line whose BBS hands the door its raw telnet socket. The door speaks
// eight-bit data (ZMODEM subpackets hold any byte, the terminal's replies end in 255), so the
// line asks for binary mode both ways and suppress-go-ahead, doubles IAC on output, and takes
// commands, negotiation and subnegotiation out of the input.
//
// Negotiation keeps the four states of RFC 1143's "Q method" for each option on each side (ours
// and the peer's), with the queued change of mind. A request for the state an option is already
// in is not answered, and a request for an option we refuse is refused once: a peer that asks
// again and again, or two ends that answer each other's answers, cannot make this side talk for
// ever.
//
// The codec does no I/O: bytes go in, data and replies come out, and its state survives between
// calls, because a host read may end anywhere, even between an IAC and the byte after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

inline constexpr uint8_t kTelnetSe = 240;
inline constexpr uint8_t kTelnetSb = 250;
inline constexpr uint8_t kTelnetWill = 251;
inline constexpr uint8_t kTelnetWont = 252;
inline constexpr uint8_t kTelnetDo = 253;
inline constexpr uint8_t kTelnetDont = 254;
inline constexpr uint8_t kTelnetIac = 255;

inline constexpr uint8_t kTelnetBinary = 0;
inline constexpr uint8_t kTelnetEcho = 1;
inline constexpr uint8_t kTelnetSuppressGoAhead = 3;

class TelnetCodec {
 public:
  enum class Side : uint8_t { Local, Remote };

  // The offers made when the line opens: WILL and DO for BINARY and SUPPRESS-GO-AHEAD.
  void Start(std::vector<uint8_t>& replies);

  // Asks for an option to be switched on or off on one side (WILL/WONT for ours, DO/DONT for
  // the peer's); the request goes to `replies` unless one is already on its way or the option
  // is already so.
  void Request(Side side, uint8_t option, bool enable, std::vector<uint8_t>& replies);

  // Decodes `length` host bytes in place and answers how many data bytes are left at the
  // front of `data`. Answers to the peer's negotiation are appended to `replies`; they are wire
  // bytes, to be sent as they are.
  size_t Decode(uint8_t* data, size_t length, std::vector<uint8_t>& replies);

  // Appends the wire form of `length` data bytes to `wire`.
  void Encode(const uint8_t* data, size_t length, std::vector<uint8_t>& wire) const;

  // Whether an option is in force on our side (we WILL) and on the peer's (it WILL).
  bool LocalEnabled(uint8_t option) const { return local_[option].state == Q::Yes; }
  bool RemoteEnabled(uint8_t option) const { return remote_[option].state == Q::Yes; }

 private:
  enum class Q : uint8_t { No, Yes, WantNo, WantYes };
  struct Option {
    Q state = Q::No;
    bool opposite = false;  // in WantNo or WantYes: change back once the answer comes
    bool refused = false;   // the peer asked for it and was told no
  };
  enum class State : uint8_t { Data, Iac, Negotiate, Sub, SubIac };

  void Negotiate(uint8_t command, uint8_t option, std::vector<uint8_t>& replies);

  State state_ = State::Data;
  uint8_t command_ = 0;    // WILL/WONT/DO/DONT waiting for its option byte
  bool after_cr_ = false;  // text mode only: a NUL after CR is padding
  Option local_[256] = {};
  Option remote_[256] = {};
};

}  // namespace platform
