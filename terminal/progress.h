// What the sysop sees while resources are packed and sent: fields of the FLIPO.RAW screen filled
// in by the archiver's and the sender's callbacks; and, while packing, the file and its bytes on
// rows 23 and 24 of the caller's text screen.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace transfer {
struct ZmodemSender;
}  // namespace transfer

namespace terminal {

struct TransferProgress {
  double FractionDone = 0;  // 1 - remaining / total; 0 for an empty file
  int32_t FileTotal = 0;
  int32_t FileRemaining = 0;
  int32_t FileDone = 0;
  std::string ShownFileName;  // upper case
  bool Uploading = false;
};

extern TransferProgress Progress;

// Takes the current file's values from the sender.
void CopyProgress(transfer::ZmodemSender& sender);

// The sender's status hook: the transfer fields and indicators; blanks them at the end.
void ShowTransferStatus(transfer::ZmodemSender& sender, bool starting, bool ending);
// The archiver's file hook: the file being packed, locally and on the caller's row 23.
void ShowZipFile(uint8_t method, std::string_view name);
// The archiver's progress hook: bytes read of the file's size, locally and on the caller's row
// 24. Packing always goes on.
[[nodiscard]] bool ShowZipBytes(int32_t done, int32_t total);
// Clears the two packing fields once an archive is finished.
void BlankPackingFields();

// "75.0", "100.0": the percent field's text.
std::string PercentText(double fraction);

}  // namespace terminal
