#include "door/node_setup.h"

#include <algorithm>
#include <string_view>

#include "door/text.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/runtime.h"

namespace door {
namespace {

// Table: field => offset and capacity in the record. The gaps (0-2, 4, 165-174) are bytes the
// door never reads; they travel in `raw`.
constexpr size_t kForceFossilAt = 3;
constexpr size_t kDropLocationAt = 5;
constexpr size_t kBulletinDirAt = 85;
constexpr size_t kPathCapacity = 79;
constexpr size_t kCustomUartAt = 175;
constexpr size_t kUartBaseAt = 176;
constexpr size_t kIrqAt = 185;
constexpr size_t kVectorAt = 194;
constexpr size_t kShortCapacity = 8;
// In the in-memory copy only: the two bytes at 165 hold the 16-bit value 1 after loading.
constexpr size_t kLoadedMarkAt = 165;

static_assert(kDropLocationAt + 1 + kPathCapacity == kBulletinDirAt);
static_assert(kBulletinDirAt + 1 + kPathCapacity + 10 == kCustomUartAt);
static_assert(kUartBaseAt + 1 + kShortCapacity == kIrqAt);
static_assert(kIrqAt + 1 + kShortCapacity == kVectorAt);
static_assert(kVectorAt + 1 + kShortCapacity == kNodeSetupSize, "a SETUP.DAT record is 203 bytes");

// A length byte larger than the field's capacity (a damaged record) is cut to the capacity, so
// that a field never reads into its neighbour.
std::string DecodeCounted(const uint8_t* bytes, size_t at, size_t capacity) {
  size_t length = std::min<size_t>(bytes[at], capacity);
  return std::string(reinterpret_cast<const char*>(bytes + at + 1), length);
}

// The tail after the text is zero-filled, so a record written by the setup tool holds no stale
// characters of a longer earlier value.
void EncodeCounted(std::array<uint8_t, kNodeSetupSize>& out, size_t at, size_t capacity,
                   std::string_view text) {
  size_t length = std::min(text.size(), capacity);
  out[at] = static_cast<uint8_t>(length);
  std::fill(out.begin() + static_cast<ptrdiff_t>(at + 1),
            out.begin() + static_cast<ptrdiff_t>(at + 1 + capacity), uint8_t{0});
  std::copy_n(text.begin(), length, out.begin() + static_cast<ptrdiff_t>(at + 1));
}

constexpr std::string_view kSetupFile = "setup.dat";

}  // namespace

NodeSetup CurrentSetup;

std::array<uint8_t, kNodeSetupSize> EncodeNodeSetup(const NodeSetup& setup) {
  std::array<uint8_t, kNodeSetupSize> out = setup.raw;
  out[kForceFossilAt] = setup.force_fossil ? 1 : 0;
  EncodeCounted(out, kDropLocationAt, kPathCapacity, setup.drop_location);
  EncodeCounted(out, kBulletinDirAt, kPathCapacity, setup.bulletin_dir);
  out[kCustomUartAt] = setup.custom_uart ? 1 : 0;
  EncodeCounted(out, kUartBaseAt, kShortCapacity, setup.uart_base);
  EncodeCounted(out, kIrqAt, kShortCapacity, setup.irq);
  EncodeCounted(out, kVectorAt, kShortCapacity, setup.vector);
  return out;
}

NodeSetup DecodeNodeSetup(const uint8_t* bytes) {
  NodeSetup setup;
  std::copy_n(bytes, kNodeSetupSize, setup.raw.begin());
  setup.force_fossil = bytes[kForceFossilAt] != 0;
  setup.drop_location = DecodeCounted(bytes, kDropLocationAt, kPathCapacity);
  setup.bulletin_dir = DecodeCounted(bytes, kBulletinDirAt, kPathCapacity);
  setup.custom_uart = bytes[kCustomUartAt] != 0;
  setup.uart_base = DecodeCounted(bytes, kUartBaseAt, kShortCapacity);
  setup.irq = DecodeCounted(bytes, kIrqAt, kShortCapacity);
  setup.vector = DecodeCounted(bytes, kVectorAt, kShortCapacity);
  return setup;
}

int32_t HexValue(const std::string& text) {
  static constexpr std::string_view kDigits = "0123456789ABCDEF";
  int32_t value = 0;
  for (char c : text) {
    size_t place = kDigits.find(c);
    int32_t digit = place == std::string_view::npos ? -1 : static_cast<int32_t>(place);
    // Unsigned arithmetic so that a long text wraps instead of overflowing; callers take the
    // low 16 or 8 bits.
    value = static_cast<int32_t>(static_cast<uint32_t>(value) * 16u + static_cast<uint32_t>(digit));
  }
  return value;
}

namespace {

// Reads record node - 1 into `bytes`; any failure is answered as its DOS or runtime code. A node
// below 1 has no record: DOS would seek before the start and the read finds nothing.
uint16_t ReadRecord(int16_t node, std::array<uint8_t, kNodeSetupSize>& bytes) {
  platform::DosFile file;
  uint16_t err = platform::DosOpen(kSetupFile, platform::FileMode(), *file.out());
  if (err) return err;
  if (node < 1) return platform::kReadPastEnd;
  uint32_t position = 0;
  err = platform::DosSeek(file.get(), static_cast<int32_t>(node - 1) * int32_t{kNodeSetupSize},
                          platform::SeekFrom::Start, position);
  if (err) return err;
  size_t done = 0;
  err = platform::DosRead(file.get(), bytes.data(), bytes.size(), done);
  if (err) return err;
  if (done != bytes.size()) return platform::kReadPastEnd;
  return file.Close();
}

}  // namespace

void LoadNodeSetup(int16_t node) {
  CurrentSetup = NodeSetup{};
  if (!FileExists(kSetupFile)) return;
  std::array<uint8_t, kNodeSetupSize> bytes{};
  platform::CheckIo(ReadRecord(node, bytes));
  CurrentSetup = DecodeNodeSetup(bytes.data());
  CurrentSetup.raw[kLoadedMarkAt] = 1;
  CurrentSetup.raw[kLoadedMarkAt + 1] = 0;
}

bool ReadNodeSetup(int16_t node, NodeSetup& setup) {
  std::array<uint8_t, kNodeSetupSize> bytes{};
  if (ReadRecord(node, bytes) != platform::kDosOk) return false;
  setup = DecodeNodeSetup(bytes.data());
  return true;
}

}  // namespace door
