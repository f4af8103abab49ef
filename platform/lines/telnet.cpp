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
    Request(Side::Local, option, true, replies);
    Request(Side::Remote, option, true, replies);
  }
}

void TelnetCodec::Request(Side side, uint8_t option, bool enable, std::vector<uint8_t>& replies) {
  Option& o = side == Side::Local ? local_[option] : remote_[option];
  const uint8_t yes = side == Side::Local ? kTelnetWill : kTelnetDo;
  const uint8_t no = side == Side::Local ? kTelnetWont : kTelnetDont;
  const Q wanted = enable ? Q::Yes : Q::No;
  const Q away = enable ? Q::WantYes : Q::WantNo;  // a request on its way towards `wanted`
  const Q back = enable ? Q::WantNo : Q::WantYes;  // one on its way the other way
  if (o.state == wanted) return;
  if (o.state == away) {
    o.opposite = false;  // whatever was queued, the request already sent is the one wanted
    return;
  }
  if (o.state == back) {
    o.opposite = true;  // asked again once the answer to the first request is in
    return;
  }
  o.state = away;
  o.opposite = false;
  Send(replies, enable ? yes : no, option);
}

// The Q method's table for one received WILL/WONT (the peer's side) or DO/DONT (ours).
void TelnetCodec::Negotiate(uint8_t command, uint8_t option, std::vector<uint8_t>& replies) {
  const bool remote_side = command == kTelnetWill || command == kTelnetWont;
  const bool enable = command == kTelnetWill || command == kTelnetDo;
  Option& o = remote_side ? remote_[option] : local_[option];
  const bool supported = remote_side ? RemoteSupported(option) : LocalSupported(option);
  const uint8_t yes = remote_side ? kTelnetDo : kTelnetWill;
  const uint8_t no = remote_side ? kTelnetDont : kTelnetWont;

  if (enable) {
    switch (o.state) {
      case Q::No:
        if (supported) {
          o.state = Q::Yes;
          Send(replies, yes, option);
        } else if (!o.refused) {
          o.refused = true;
          Send(replies, no, option);
        }
        break;
      case Q::Yes:
        break;
      case Q::WantNo:
        // Our "no" answered by "yes": the peer is wrong, but the option ends as asked.
        o.state = o.opposite ? Q::Yes : Q::No;
        o.opposite = false;
        break;
      case Q::WantYes:
        if (o.opposite) {
          o.state = Q::WantNo;
          o.opposite = false;
          Send(replies, no, option);
        } else {
          o.state = Q::Yes;
        }
        break;
    }
    return;
  }
  switch (o.state) {
    case Q::No:
      break;
    case Q::Yes:
      o.state = Q::No;
      Send(replies, no, option);
      break;
    case Q::WantNo:
      if (o.opposite) {
        o.state = Q::WantYes;
        o.opposite = false;
        Send(replies, yes, option);
      } else {
        o.state = Q::No;
      }
      break;
    case Q::WantYes:
      o.state = Q::No;
      o.opposite = false;
      break;
  }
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
