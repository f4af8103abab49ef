#include "platform/dos/text_file.h"

namespace platform {
namespace {
constexpr char kCtrlZ = 0x1A;
constexpr uint32_t kAppendGuard = 0x7FFFFFFF;
}  // namespace

uint16_t TextReader::Open(std::string_view dos_path) {
  file_.Close();
  length_ = position_ = 0;
  ended_ = false;
  error_ = 0;
  return DosOpen(dos_path, kOpenReadShared, *file_.out());
}

bool TextReader::Fill() {
  if (ended_ || !file_.is_open()) return false;
  if (position_ < length_) return true;
  size_t got = 0;
  uint16_t err = DosRead(file_.get(), buffer_, sizeof buffer_, got);
  if (err != kDosOk || got == 0) {
    error_ = err;
    ended_ = true;
    return false;
  }
  length_ = got;
  position_ = 0;
  return true;
}

int TextReader::ReadByte() {
  if (!Fill()) return -1;
  char c = buffer_[position_];
  if (c == kCtrlZ) {
    ended_ = true;
    return -1;
  }
  ++position_;
  return static_cast<unsigned char>(c);
}

bool TextReader::AtEnd() {
  if (!Fill()) return true;
  return buffer_[position_] == kCtrlZ;
}

bool TextReader::ReadLine(std::string& line, size_t capacity) {
  line.clear();
  if (AtEnd()) return false;
  for (;;) {
    int c = ReadByte();
    if (c < 0 || c == '\n') break;
    if (c == '\r') {
      if (!AtEnd() && static_cast<unsigned char>(buffer_[position_]) == '\n') {
        ++position_;
        break;
      }
      // A CR that is not followed by LF is part of the line.
    }
    if (line.size() < capacity) line.push_back(static_cast<char>(c));
  }
  return true;
}

uint16_t AppendTextLine(std::string_view dos_path, std::string_view line) {
  DosFile file;
  uint16_t err = DosOpenAppend(dos_path, *file.out());
  if (err) return err;
  std::string text(line);
  text += "\r\n";
  // The writers of one file take turns on a guard byte far past any real end, so that a line a
  // full disk cut short is taken back before anybody appends after it. Without the turn (a
  // lock that cannot be had) the line is still one write at the end.
  RangeLock turn;
  (void)turn.Lock(file.get(), kAppendGuard, 1, 2000);
  uint32_t end = 0;
  bool end_known = turn.held() && DosFileSize(file.get(), end) == kDosOk;
  size_t done = 0;
  err = DosWrite(file.get(), text.data(), text.size(), done);
  if (err == kDosOk && done == text.size()) return kDosOk;
  uint32_t position = 0;
  if (done > 0 && end_known &&
      DosSeek(file.get(), static_cast<int32_t>(end), SeekFrom::Start, position) == kDosOk)
    (void)DosTruncateHere(file.get());
  return err != kDosOk ? err : kDiskFull;
}

}  // namespace platform
