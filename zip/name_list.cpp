#include "zip/name_list.h"

#include <new>

#include "platform/dos/dos_files.h"
#include "support/heap.h"
#include "support/paths.h"
#include "zip/archiver_state.h"

namespace zip {
namespace {

constexpr size_t kMaxPath = 79;
constexpr size_t kMaxDirectory = 67;
// Only files and read-only files: hidden and system files, folders and labels stay out.
constexpr uint8_t kSearchAttributes = platform::kAttrReadOnly | platform::kAttrArchive;

using SplitName = NameParts;

}  // namespace

NameParts SplitDosName(std::string_view raw) {
  std::string path = support::UpperCased(raw.substr(0, kMaxPath));
  for (char& c : path)
    if (c == '/') c = '\\';
  SplitName out;
  size_t cut = path.find_last_of("\\:");
  size_t rest = cut == std::string::npos ? 0 : cut + 1;
  out.directory = path.substr(0, rest).substr(0, kMaxDirectory);
  size_t point = path.find('.', rest);
  if (point == std::string::npos) {
    out.name = path.substr(rest, 8);
  } else {
    out.name = path.substr(rest, point - rest).substr(0, 8);
    out.extension = path.substr(point, 4);
  }
  return out;
}

namespace {

// A '*' turns itself and every later position of the part into '?'.
void ExpandStar(std::string& part, size_t width) {
  size_t star = part.find('*');
  if (star == std::string::npos) return;
  part.resize(width, '?');
  for (size_t i = star; i < width; ++i) part[i] = '?';
}

bool Append(const SplitName& split, NameList& list) {
  uint8_t* directory = support::HeapString(split.directory);
  if (!directory) {
    detail::SetStatus(kZipNoMemory);
    return false;
  }
  void* block = nullptr;
  if (!support::TryAllocate(block, sizeof(NameEntry))) {
    support::FreeHeapString(directory);
    detail::SetStatus(kZipNoMemory);
    return false;
  }
  auto* entry = new (block) NameEntry;
  entry->directory = directory;
  entry->name.Assign(split.name);
  entry->extension.Assign(split.extension);
  if (list.last) {
    list.last->next = entry;
  } else {
    list.first = entry;
  }
  list.last = entry;
  return true;
}

std::string SearchPattern(const NameEntry& entry) {
  std::string pattern;
  std::string directory = DirectoryOf(entry);
  if (!directory.empty()) pattern = support::WithDirSeparator(directory);
  pattern += entry.name.view();
  pattern += '.';
  pattern += entry.extension.view();
  return pattern;
}

}  // namespace

void InitNameList(NameList& list) {
  list.first = nullptr;
  list.last = nullptr;
}

bool AddNameMask(std::string_view name, NameList& list) {
  SplitName split = SplitDosName(name);
  if (split.name.empty()) split.name = "????????";
  if (split.extension.empty()) {
    split.extension = "???";
  } else {
    split.extension.erase(0, 1);  // the point; a lone point leaves "no extension"
  }
  ExpandStar(split.name, 8);
  ExpandStar(split.extension, 3);
  return Append(split, list);
}

bool AddFileName(std::string_view path, NameList& list) {
  SplitName split = SplitDosName(path);
  if (!split.extension.empty()) split.extension.erase(0, 1);
  return Append(split, list);
}

void FreeNameList(NameList& list) {
  NameEntry* entry = list.first;
  while (entry) {
    NameEntry* next = entry->next;
    support::FreeHeapString(entry->directory);
    entry->~NameEntry();
    void* block = entry;
    support::ReleaseBlock(block, sizeof(NameEntry));
    entry = next;
  }
  InitNameList(list);
}

void ExpandNameList(const NameList& masks, NameList& files) {
  detail::SetStatus(kZipOk);
  for (const NameEntry* mask = masks.first; mask; mask = mask->next) {
    platform::SearchRec found;
    if (platform::DosFindFirst(SearchPattern(*mask), kSearchAttributes, found) != 0) {
      detail::SetStatus(kZipNoMatch);
      return;
    }
    std::string directory = DirectoryOf(*mask);
    do {
      if (!AddFileName(directory + found.name, files)) {
        detail::SetStatus(kZipNoMemory);
        FreeNameList(files);
        return;
      }
    } while (platform::DosFindNext(found) == 0);
  }
}

std::string DirectoryOf(const NameEntry& entry) {
  return support::HeapStringText(entry.directory);
}

std::string FullPathOf(const NameEntry& entry) {
  std::string path = DirectoryOf(entry);
  path += entry.name.view();
  path += '.';
  path += entry.extension.view();
  return path;
}

std::string StoredNameOf(std::string_view full_path) {
  if (full_path.substr(0, 2) == "..") {
    full_path.remove_prefix(2);
    if (!full_path.empty() && (full_path[0] == '\\' || full_path[0] == '/'))
      full_path.remove_prefix(1);
  }
  return std::string(full_path);
}

}  // namespace zip
