#include "platform/lines/telnet.h"

namespace platform {
namespace {

// Options we agree to on our side and on the peer's. ECHO is ours only: the door echoes what
// the caller types itself, so a client that asks us to echo is told yes.
bool LocalSupported(uint8_t option) {
  return option == kTelnetBinary || option == kTelnetSuppressGoAhead || option == kTelnetEcho;
}
bool RemoteSupported(uint8_t option) {
  return option == kTelnetBinary || option == kTelnetSuppressGoAhead;
}

void Send(std::vector<uint8_t>& out, uint8_t command, uint8_t option) {
  out.push_back(kTelnetIac);
  out.push_back(command);
  out.push_back(option);
}

}  // namespace

void TelnetCodec::Start(std::vector<uint8_t>& replies) {
  for (uint8_t option : {kTelnetBinary, kTelnetSuppressGoAhead}) {
    if (local_[option] == Option::No) {
      local_[option] = Option::Asked;
      Send(replies, kTelnetWill, option);
    }
    if (remote_[option] == Option::No) {
      remote_[option] = Option::Asked;
      Send(replies, kTelnetDo, option);
    }
  }
}

// A reduced form of the "Q method": an answer is sent only when the state changes, so two
// ends that both reply to replies can never loop, and an answer to our own request is taken
// silently.
void TelnetCodec::Negotiate(uint8_t command, uint8_t option, std::vector<uint8_t>& replies) {
  const bool remote_side = command == kTelnetWill || command == kTelnetWont;
  const bool enable = command == kTelnetWill || command == kTelnetDo;
  Option& state = remote_side ? remote_[option] : local_[option];
  const bool supported = remote_side ? RemoteSupported(option) : LocalSupported(option);
  const uint8_t yes = remote_side ? kTelnetDo : kTelnetWill;
  const uint8_t no = remote_side ? kTelnetDont : kTelnetWont;

  if (enable) {
    if (state == Option::Yes) return;
    if (state == Option::Asked) {
      state = Option::Yes;
      return;
    }
    if (supported) {
      state = Option::Yes;
      Send(replies, yes, option);
    } else {
      Send(replies, no, option);
    }
    return;
  }
  if (state == Option::No) return;
  const bool was_on = state == Option::Yes;
  state = Option::No;
  if (was_on) Send(replies, no, option);
}

size_t TelnetCodec::Decode(uint8_t* data, size_t length, std::vector<uint8_t>& replies) {
  size_t out = 0;
  for (size_t i = 0; i < length; ++i) {
    const uint8_t b = data[i];
    switch (state_) {
      case State::Data:
        if (b == kTelnetIac) {
          state_ = State::Iac;
          break;
        }
        if (after_cr_) {
          after_cr_ = false;
          if (b == 0) break;
        }
        if (b == '\r' && !RemoteEnabled(kTelnetBinary)) after_cr_ = true;
        data[out++] = b;
        break;
      case State::Iac:
        if (b == kTelnetIac) {
          data[out++] = b;
          after_cr_ = false;
          state_ = State::Data;
        } else if (b >= kTelnetWill) {
          command_ = b;
          state_ = State::Negotiate;
        } else if (b == kTelnetSb) {
          state_ = State::Sub;
        } else {
          // NOP, GA, AYT, break and the rest carry nothing the door could use.
          state_ = State::Data;
        }
        break;
      case State::Negotiate:
        Negotiate(command_, b, replies);
        state_ = State::Data;
        break;
      case State::Sub:
        if (b == kTelnetIac) state_ = State::SubIac;
        break;
      case State::SubIac:
        // IAC SE ends the subnegotiation; IAC IAC is a data byte inside it.
        state_ = (b == kTelnetSe) ? State::Data : State::Sub;
        break;
    }
  }
  return out;
}

void TelnetCodec::Encode(const uint8_t* data, size_t length, std::vector<uint8_t>& wire) const {
  const bool text_mode = !LocalEnabled(kTelnetBinary);
  for (size_t i = 0; i < length; ++i) {
    const uint8_t b = data[i];
    wire.push_back(b);
    if (b == kTelnetIac) {
      wire.push_back(kTelnetIac);
    } else if (b == '\r' && text_mode && (i + 1 == length || data[i + 1] != '\n')) {
      // Outside binary mode a bare CR must be followed by NUL, or the peer may take the next
      // byte as part of a line end.
      wire.push_back(0);
    }
  }
}

}  // namespace platform
