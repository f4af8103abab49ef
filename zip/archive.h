// The archive writer: packs the files of a NameList into a new ZIP archive (local headers, data,
// central directory, end record; no data descriptors, spanning or encryption). Each file is
// deflated at level 5, or stored when deflate does not make it smaller.
//
// Order of calls: InitNameList and AddNameMask (name_list.h), CreateArchive, SetProgressHook,
// SetFileHook, BuildArchive, then on success FreeNameList and CloseArchive. ZipStatus tells the
// result of CreateArchive and of BuildArchive. One archive is built at a time.
#pragma once

#include <cstdint>
#include <string_view>

#include "zip/name_list.h"
#include "zip/zip_status.h"

namespace zip {

// Called as a file's data is read: `done` bytes of `total` (the file's size). Answering false
// stops the build with ZipStatus 2926.
using ZipProgressHook = bool (*)(int32_t done, int32_t total);
// Called once per file before its data is compressed, with the method about to be tried (8) and
// the stored name (back-slashes as separators).
using ZipFileHook = void (*)(uint8_t method, std::string_view name);

// Creates the empty archive file `name` (cut to 79 characters; ".ZIP" added when it has no
// extension). ZipStatus 9963, and nothing touched, when a file of that name exists already.
void CreateArchive(std::string_view name);
void SetProgressHook(ZipProgressHook hook);
void SetFileHook(ZipFileHook hook);
// Writes every selected file of `list` into the archive made by CreateArchive. On failure the
// partial archive is deleted and the empty file of CreateArchive is back under the archive name.
// On success the archive is left open until CloseArchive.
void BuildArchive(const NameList& list);
void CloseArchive();

}  // namespace zip
