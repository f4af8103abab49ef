#include "door/text.h"

#include <charconv>

#include "platform/dos/dos_files.h"

namespace door {

std::string IntText(int16_t n) {
  return std::to_string(n);
}
std::string WordText(uint16_t n) {
  return std::to_string(n);
}
std::string LongText(int32_t n) {
  return std::to_string(n);
}

std::string Pad2(int16_t n) {
  return (n < 10 ? "0" : "") + IntText(n);
}

std::string Pad3(int16_t n) {
  if (n < 10) return "00" + IntText(n);
  if (n < 100) return "0" + IntText(n);
  return IntText(n);
}

std::string Pad4(int16_t n) {
  if (n < 10) return "000" + IntText(n);
  if (n < 100) return "00" + IntText(n);
  if (n < 1000) return "0" + IntText(n);
  return IntText(n);
}

std::string Right6(int32_t n) {
  size_t spaces = n < 10 ? 5 : n < 100 ? 4 : n < 1000 ? 3 : n < 10000 ? 2 : n < 100000 ? 1 : 0;
  return std::string(spaces, ' ') + LongText(n);
}

std::string PadRight(std::string_view s, size_t width) {
  std::string out(s);
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

std::string UpperText(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

bool FileExists(std::string_view name) {
  if (name.empty()) return false;
  platform::DosFile file;
  return platform::DosOpen(name, platform::kOpenReadShared, *file.out()) == platform::kDosOk;
}

bool DirExists(std::string_view path) {
  std::string name(path.substr(0, 67));
  name += '.';
  uint8_t attributes = 0;
  return platform::DosGetAttributes(name, attributes) == platform::kDosOk &&
         (attributes & platform::kAttrDirectory) != 0;
}

int32_t DecimalValue(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  text.remove_prefix(i);
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  int32_t value = 0;
  auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (err != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

int16_t DecimalValue16(std::string_view text) {
  int32_t v = DecimalValue(text);
  return (v < -32768 || v > 32767) ? 0 : static_cast<int16_t>(v);
}

}  // namespace door
