#include "terminal/progress.h"

#include <cstdio>

#include "door/output.h"
#include "door/text.h"
#include "transfer/protocol.h"
#include "transfer/zmodem_sender.h"

namespace terminal {

TransferProgress Progress;

namespace {

constexpr uint8_t kBlack = 0;
constexpr uint8_t kRed = 4;
constexpr uint8_t kLightGreen = 10;
constexpr uint8_t kLightCyan = 11;
constexpr uint8_t kLightRed = 12;
constexpr uint8_t kLightMagenta = 13;
constexpr uint8_t kYellow = 14;
constexpr uint8_t kWhite = 15;

// The transfer fields are 12 columns wide: a shorter value is padded so that nothing of a longer
// one before it stays on the screen.
constexpr size_t kFieldWidth = 12;
constexpr const char* kIndicator = "\xDF\xDF";  // two upper half blocks

struct Place {
  int x, y;
};
constexpr Place kDirectionAt{40, 5};
constexpr Place kPercentAt{73, 5};
constexpr Place kFileNameAt{36, 6};
constexpr Place kFileSizeAt{36, 7};
constexpr Place kBytesSentAt{68, 6};
constexpr Place kBytesLeftAt{68, 7};
constexpr Place kIndicatorA{28, 2};
constexpr Place kIndicatorB{24, 2};
constexpr Place kPackingNameAt{37, 9};
constexpr Place kPackingBytesAt{50, 9};

void Local(uint8_t colour, Place at, std::string_view text) {
  door::WriteLocalAt(colour, kBlack, at.x, at.y, text);
}

std::string Field(std::string_view text) {
  return door::PadRight(text, kFieldWidth);
}

// The caller-side writes while packing. Their colour sequence starts "ESC [0;" so the caller's
// attributes are reset inside the same sequence too.
void PackingColour(int16_t foreground) {
  door::SendRaw("\x1b[0m");
  door::SendRaw("\x1b[0" + door::AnsiColorText(foreground, kBlack).substr(2));
}

void PackingLine(int16_t foreground, int16_t row, std::string_view text) {
  PackingColour(foreground);
  door::RemoteGotoXY(1, row);
  door::SendRaw(text);
}

}  // namespace

std::string PercentText(double fraction) {
  char text[16];
  std::snprintf(text, sizeof text, "%4.1f", fraction * 100);
  return text;
}

void CopyProgress(transfer::ZmodemSender& sender) {
  Progress.FileTotal = static_cast<int32_t>(transfer::CurrentFileSize(sender));
  Progress.FileRemaining = static_cast<int32_t>(transfer::BytesLeft(sender));
  Progress.FileDone = static_cast<int32_t>(transfer::BytesSent(sender));
  Progress.ShownFileName = door::UpperText(transfer::CurrentFileName(sender));
  Progress.FractionDone =
      Progress.FileTotal != 0
          ? 1.0 - static_cast<double>(Progress.FileRemaining) / Progress.FileTotal
          : 0.0;
}

void ShowTransferStatus(transfer::ZmodemSender& sender, bool starting, bool ending) {
  if (!starting && !ending) {
    CopyProgress(sender);
    Local(kWhite, kFileNameAt, Field(Progress.ShownFileName));
    Local(kWhite, kFileSizeAt, Field(door::LongText(Progress.FileTotal)));
    Local(kLightMagenta, kPercentAt, PercentText(Progress.FractionDone));
    Local(kLightCyan, kBytesSentAt, Field(door::LongText(Progress.FileDone)));
    Local(kLightCyan, kBytesLeftAt, Field(door::LongText(Progress.FileRemaining) + "  "));
    Local(kLightGreen, kDirectionAt, Progress.Uploading ? "UPLOADING" : "DOWNLOADING");
    Local(Progress.Uploading ? kLightRed : kRed, kIndicatorA, kIndicator);
    Local(Progress.Uploading ? kRed : kLightRed, kIndicatorB, kIndicator);
  }
  if (ending) {
    Local(kRed, kIndicatorA, kIndicator);
    Local(kRed, kIndicatorB, kIndicator);
    const std::string blank(kFieldWidth, ' ');
    Local(kLightGreen, kDirectionAt, std::string(11, ' '));
    Local(kLightMagenta, kPercentAt, std::string(5, ' '));
    Local(kWhite, kFileNameAt, blank);
    Local(kWhite, kFileSizeAt, blank);
    Local(kLightCyan, kBytesSentAt, blank);
    Local(kLightCyan, kBytesLeftAt, blank);
  }
}

void ShowZipFile(uint8_t /*method*/, std::string_view name) {
  const std::string shown = door::PadRight(name.substr(0, transfer::kMaxFileName), kFieldWidth);
  Local(kYellow, kPackingNameAt, shown);
  PackingLine(kWhite, 23, "Currently Zipping " + shown + "      ");
}

bool ShowZipBytes(int32_t done, int32_t total) {
  const std::string bytes = door::LongText(done) + " of " + door::LongText(total);
  Local(kYellow, kPackingBytesAt, bytes + "   ");
  PackingLine(kYellow, 24, bytes + "      ");
  return true;
}

void BlankPackingFields() {
  Local(kYellow, kPackingBytesAt, std::string(27, ' '));
  Local(kYellow, kPackingNameAt, std::string(12, ' '));
}

}  // namespace terminal
