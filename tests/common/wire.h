// An independent reading of the ZMODEM wire for the tests: frames built the long way (bitwise
// CRCs, no tables), and a decoder that turns what the sender wrote into headers and subpackets.
// It shares no code with the sender, so a fault in the sender's framing cannot hide in both.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wire {

inline uint16_t Crc16(const std::string& bytes) {
  uint16_t crc = 0;
  for (unsigned char c : bytes) {
    crc = static_cast<uint16_t>(crc ^ (c << 8));
    for (int i = 0; i < 8; ++i)
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                           : static_cast<uint16_t>(crc << 1);
  }
  return crc;
}

inline uint32_t Crc32(const std::string& bytes, uint32_t crc = 0xFFFFFFFFu) {
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc;
}

inline std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

inline std::string HeaderBody(int type, uint32_t value) {
  return Bytes({type, static_cast<int>(value & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                static_cast<int>((value >> 16) & 0xFF), static_cast<int>(value >> 24)});
}

// Flags headers (ZRINIT, ZFILE) carry ZF0 in the last byte: value = ZF0 << 24 | ...
inline std::string HexHeader(int type, uint32_t value, bool upper = false) {
  std::string body = HeaderBody(type, value);
  uint16_t crc = Crc16(body);
  body.push_back(static_cast<char>(crc >> 8));
  body.push_back(static_cast<char>(crc & 0xFF));
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out =
      "**\x18"
      "B";
  for (unsigned char c : body) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  out += "\r\x8a\x11";
  return out;
}

inline std::string Escape(const std::string& raw) {
  std::string out;
  for (unsigned char c : raw) {
    if (c == 0x18 || c == 0x10 || c == 0x11 || c == 0x13 || c == 0x90 || c == 0x91 || c == 0x93) {
      out.push_back(0x18);
      out.push_back(static_cast<char>(c ^ 0x40));
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

inline std::string Bin32Header(int type, uint32_t value) {
  std::string body = HeaderBody(type, value);
  uint32_t crc = ~Crc32(body);
  for (int i = 0; i < 4; ++i) body.push_back(static_cast<char>(crc >> (8 * i)));
  return std::string(
             "*\x18"
             "C",
             3) +
         Escape(body);
}

inline std::string Bin16Header(int type, uint32_t value) {
  std::string body = HeaderBody(type, value);
  uint16_t crc = Crc16(body);
  body.push_back(static_cast<char>(crc >> 8));
  body.push_back(static_cast<char>(crc & 0xFF));
  return std::string(
             "*\x18"
             "A",
             3) +
         Escape(body);
}

struct Event {
  enum Kind { Header, Subpacket, Cancel, OverAndOut } kind = Header;
  char form = 0;  // 'A', 'B', 'C' for headers
  int type = -1;
  uint32_t value = 0;  // ZP0 least significant
  std::string data;    // subpacket data
  int end = 0;         // ZCRCE..ZCRCW
  bool crc_ok = false;
  size_t offset = 0;  // where in the stream the event ended
};

// Feeds on the sender's output a byte at a time and collects events.
class Decoder {
 public:
  bool crc32 = true;  // what the subpackets use (the ZRINIT the script sent decides)
  std::vector<Event> events;

  void Feed(const std::string& bytes) {
    for (unsigned char c : bytes) Byte(c);
  }
  size_t consumed() const { return offset_; }
  // What a receiver does after it has asked for a position again: hunt for the next header.
  void Resync() {
    mode_ = Hunt;
    zdle_ = false;
    pads_ = 0;
    after_pad_zdle_ = false;
  }

 private:
  enum Mode { Hunt, HexBody, BinBody, Data, DataCrc };
  Mode mode_ = Hunt;
  std::string raw_;
  std::string hex_;
  char form_ = 0;
  bool zdle_ = false;
  int pads_ = 0;
  int cans_ = 0;
  int os_ = 0;
  bool after_pad_zdle_ = false;
  int data_end_ = 0;
  int last_type_ = -1;
  size_t offset_ = 0;

  void Emit(Event e) {
    e.offset = offset_;
    events.push_back(std::move(e));
  }

  // ZDLE decoding; answers -1 while a pair is incomplete, -2 - end code for a frame end.
  int Decode(unsigned char c) {
    if (!zdle_) {
      if (c == 0x18) {
        zdle_ = true;
        return -1;
      }
      if (c == 0x11 || c == 0x13 || c == 0x91 || c == 0x93) return -1;
      return c;
    }
    zdle_ = false;
    if (c >= 0x68 && c <= 0x6B) return -2 - c;
    if (c == 0x6C) return 0x7F;
    if (c == 0x6D) return 0xFF;
    return c ^ 0x40;
  }

  void Byte(unsigned char c) {
    ++offset_;
    // Five CANs in a row never occur inside a frame (a CAN in data is escaped): a cancel,
    // wherever it falls.
    if (mode_ != Hunt) {
      if (c == 0x18) {
        if (++cans_ == 5) {
          Emit(Event{Event::Cancel});
          Resync();
          return;
        }
      } else {
        cans_ = 0;
      }
    }
    switch (mode_) {
      case Hunt:
        return HuntByte(c);
      case HexBody:
        return HexByte(c);
      case BinBody:
        return BinByte(c);
      case Data:
        return DataByte(c);
      case DataCrc:
        return DataCrcByte(c);
    }
  }

  void HuntByte(unsigned char c) {
    if (c == 0x18) {
      if (++cans_ == 5) Emit(Event{Event::Cancel});
    } else {
      cans_ = 0;
    }
    if (c == 'O') {
      if (++os_ == 2) Emit(Event{Event::OverAndOut});
    } else {
      os_ = 0;
    }
    if (after_pad_zdle_) {
      after_pad_zdle_ = false;
      if (c == 'A' || c == 'B' || c == 'C') {
        form_ = static_cast<char>(c);
        raw_.clear();
        hex_.clear();
        zdle_ = false;
        mode_ = c == 'B' ? HexBody : BinBody;
        return;
      }
    }
    if (c == '*') {
      ++pads_;
    } else if (c == 0x18 && pads_ > 0) {
      after_pad_zdle_ = true;
      pads_ = 0;
    } else {
      pads_ = 0;
    }
  }

  static int HexValue(char c) {
    const std::string digits = "0123456789abcdef";
    auto p = digits.find(c);
    return p == std::string::npos ? -1 : static_cast<int>(p);
  }

  void HexByte(unsigned char c) {
    hex_.push_back(static_cast<char>(c));
    if (hex_.size() < 14) return;
    std::string body;
    bool ok = true;
    for (size_t i = 0; i < 14; i += 2) {
      int hi = HexValue(hex_[i]), lo = HexValue(hex_[i + 1]);
      if (hi < 0 || lo < 0) ok = false;
      body.push_back(static_cast<char>((hi & 15) * 16 + (lo & 15)));
    }
    FinishHeader(body, ok && Crc16(body) == 0);
  }

  void BinByte(unsigned char c) {
    int v = Decode(c);
    if (v == -1) return;
    if (v < -1) {
      FinishHeader(raw_, false);
      return;
    }
    raw_.push_back(static_cast<char>(v));
    size_t need = form_ == 'C' ? 9 : 7;
    if (raw_.size() < need) return;
    bool ok = form_ == 'C' ? Crc32(raw_) == 0xDEBB20E3u : Crc16(raw_) == 0;
    FinishHeader(raw_, ok);
  }

  void FinishHeader(const std::string& body, bool ok) {
    Event e{Event::Header};
    e.form = form_;
    e.type = static_cast<unsigned char>(body[0]);
    for (int i = 0; i < 4; ++i)
      e.value |= static_cast<uint32_t>(static_cast<unsigned char>(body[1 + i])) << (8 * i);
    e.crc_ok = ok;
    last_type_ = e.type;
    Emit(e);
    mode_ = Hunt;
    // ZFILE and ZDATA in binary form are followed by data subpackets.
    if (ok && form_ != 'B' && (e.type == 4 || e.type == 10)) {
      raw_.clear();
      mode_ = Data;
    }
  }

  void DataByte(unsigned char c) {
    int v = Decode(c);
    if (v == -1) return;
    if (v < -1) {
      data_end_ = -2 - v;
      hex_.clear();
      mode_ = DataCrc;
      return;
    }
    raw_.push_back(static_cast<char>(v));
  }

  void DataCrcByte(unsigned char c) {
    int v = Decode(c);
    if (v == -1) return;
    hex_.push_back(static_cast<char>(v));
    size_t need = crc32 ? 4 : 2;
    if (hex_.size() < need) return;
    Event e{Event::Subpacket};
    e.data = raw_;
    e.end = data_end_;
    std::string covered = raw_ + static_cast<char>(data_end_) + hex_;
    e.crc_ok = crc32 ? Crc32(covered) == 0xDEBB20E3u : Crc16(covered) == 0;
    e.type = last_type_;
    Emit(e);
    raw_.clear();
    mode_ = (data_end_ == 0x68 || data_end_ == 0x6B) ? Hunt : Data;
  }
};

}  // namespace wire
