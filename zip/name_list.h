// Which files go into an archive: the caller's list of names and DOS wildcard masks, its expansion
// by directory search into the list of files found, and the name each file is stored under.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zip {

// A counted string of fixed capacity: longer text is cut to it.
template <uint8_t Capacity>
struct CountedText {
  uint8_t length = 0;
  char text[Capacity] = {};

  void Assign(std::string_view s) {
    length = static_cast<uint8_t>(s.size() < Capacity ? s.size() : Capacity);
    for (uint8_t i = 0; i < length; ++i) text[i] = s[i];
  }
  std::string_view view() const { return std::string_view(text, length); }
};

struct NameEntry {
  uint8_t* directory = nullptr;  // heap counted string: the folder with its separator, or empty
  CountedText<8> name;           // name or name mask, upper case
  CountedText<4> extension;      // extension without its point, or extension mask
  NameEntry* next = nullptr;
};

struct NameList {
  NameEntry* first = nullptr;
  NameEntry* last = nullptr;
};

void InitNameList(NameList& list);
// Appends a name or mask ("README", "README.", "*.PCX", "SUB/MAIN.PCX"). A missing name or
// extension matches any; a lone point matches files without extension. False when memory is
// short (ZipStatus 8); the entries added before stay.
[[nodiscard]] bool AddNameMask(std::string_view name, NameList& list);
// Appends an exact file name (the files found by ExpandNameList).
[[nodiscard]] bool AddFileName(std::string_view path, NameList& list);
void FreeNameList(NameList& list);

// Searches every entry of `masks`, in order, and appends the files found to `files` in the order
// of the directory search. ZipStatus 2 when an entry matches no file, 8 when memory is short
// (the files list is then released).
void ExpandNameList(const NameList& masks, NameList& files);

// A DOS name cut into its parts after the name rules: at most 79 characters, '/' as '\', upper
// case; the folder up to its last '\' or ':' (67 kept), the name up to the first point (8 kept),
// the extension from that point on (4 kept, the point included).
struct NameParts {
  std::string directory;
  std::string name;
  std::string extension;
};
NameParts SplitDosName(std::string_view raw);

// The directory text of an entry.
std::string DirectoryOf(const NameEntry& entry);
// Directory + name + "." + extension: a file without extension ends in a point.
std::string FullPathOf(const NameEntry& entry);
// The name a file is stored under: the full path with one leading ".." and the separator after
// it taken off. Back-slashes stay; the archive writer turns them into slashes.
std::string StoredNameOf(std::string_view full_path);

}  // namespace zip
