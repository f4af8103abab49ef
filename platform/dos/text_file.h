// Text files as DOS programs read them: lines end at CR LF or LF, a Ctrl-Z byte ends the file,
// and a line longer than the reader's capacity is cut to it (the rest of the line is skipped).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos/dos_files.h"

namespace platform {

class TextReader {
 public:
  TextReader() = default;
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  // Opens read-only with deny-none sharing.
  uint16_t Open(std::string_view dos_path);
  // Reads the next line without its end, cut to `capacity` characters. Answers false at the end
  // of the file (nothing left to read); a last line without a line end is still a line.
  bool ReadLine(std::string& line, size_t capacity = 255);
  // The next byte of the file, or -1 at its end (Ctrl-Z included).
  int ReadByte();
  bool AtEnd();
  // The DOS error of a read that failed (0 when none did). A failed read ends the text like its
  // end does, so callers that must tell the two apart check this afterwards.
  uint16_t error() const { return error_; }
  void Close() { file_.Close(); }
  bool is_open() const { return file_.is_open(); }

 private:
  bool Fill();
  DosFile file_;
  char buffer_[4096];
  size_t length_ = 0;
  size_t position_ = 0;
  bool ended_ = false;
  uint16_t error_ = 0;
};

// Appends `line` and CR LF to a text file in one write, creating the file (upper-case name) when
// it is missing and never cutting it. Lines that several processes append at once all arrive
// whole; a line that a full disk cuts short is taken back (error 101), so the file still ends
// with a whole line.
uint16_t AppendTextLine(std::string_view dos_path, std::string_view line);

}  // namespace platform
