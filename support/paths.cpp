#include "support/paths.h"

namespace support {
namespace {
bool IsSeparator(char c) {
  return c == '\0' || c == ':' || c == '\\';
}
std::string Cut(std::string_view s) {
  return std::string(s.substr(0, kMaxText));
}
}  // namespace

std::string UpperCased(std::string_view s) {
  std::string out = Cut(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

std::string WithDirSeparator(std::string_view s) {
  std::string out = Cut(s);
  if (out.empty() || IsSeparator(out.back())) return out;
  if (out.size() < kMaxText) out.push_back('\\');
  return out;
}

std::string DirectoryPart(std::string_view s) {
  s = s.substr(0, kMaxText);
  size_t p = s.size();
  while (p > 0 && !IsSeparator(s[p - 1])) --p;
  if (p == 0) return {};
  if (p == 1) return std::string(s.substr(0, 1));
  char sep = s[p - 1];
  if (sep == ':') return std::string(s.substr(0, p));
  if (s[p - 2] == ':') return std::string(s.substr(0, p));  // C:\ keeps its separator
  return std::string(s.substr(0, p - 1));
}

std::string FileNamePart(std::string_view s) {
  s = s.substr(0, kMaxText);
  size_t p = s.size();
  while (p > 0 && !IsSeparator(s[p - 1])) --p;
  return std::string(s.substr(p, 64));
}

bool ExtensionPresent(std::string_view s, size_t& point) {
  s = s.substr(0, kMaxText);
  size_t dot = s.find_last_of('.');
  if (dot == std::string_view::npos) {
    point = 0;
    return false;
  }
  point = dot + 1;
  return s.find('\\', dot) == std::string_view::npos;
}

std::string WithDefaultExtension(std::string_view s, std::string_view extension) {
  size_t point;
  if (s.empty()) return {};
  if (ExtensionPresent(s, point)) return Cut(s);
  std::string out(s);
  out += '.';
  out += extension.substr(0, 4);
  return Cut(out);
}

}  // namespace support
