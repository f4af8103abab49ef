#include "door/node_setup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dos/runtime.h"
#include "platform/dos/testing_faults.h"
#include "tests/common/temp_dir.h"
#include "tests/door/setup/run_error.h"

namespace door {
namespace {

NodeSetup SampleSetup() {
  NodeSetup setup;
  setup.force_fossil = true;
  setup.drop_location = "C:\\BBS\\NODE1\\DOOR.SYS";
  setup.bulletin_dir = "n/a";
  setup.custom_uart = true;
  setup.uart_base = "2E8";
  setup.irq = "5";
  setup.vector = "D";
  return setup;
}

std::string FileOf(const std::vector<NodeSetup>& records) {
  std::string bytes;
  for (const NodeSetup& record : records) {
    auto encoded = EncodeNodeSetup(record);
    bytes.append(reinterpret_cast<const char*>(encoded.data()), encoded.size());
  }
  return bytes;
}

TEST(NodeSetupRecord, FieldsSitAtTheirOffsets) {
  auto bytes = EncodeNodeSetup(SampleSetup());
  struct Field {
    size_t offset;
    std::string text;  // length byte, then the characters
  };
  const Field fields[] = {
      {3, std::string(1, '\1')},
      {5,
       "\x15"
       "C:\\BBS\\NODE1\\DOOR.SYS"},
      {85, "\x03n/a"},
      {175, std::string(1, '\1')},
      {176,
       "\x03"
       "2E8"},
      {185,
       "\x01"
       "5"},
      {194,
       "\x01"
       "D"},
  };
  for (const Field& field : fields) {
    std::string stored(reinterpret_cast<const char*>(bytes.data() + field.offset),
                       field.text.size());
    EXPECT_EQ(stored, field.text) << "at offset " << field.offset;
  }
  // A new record holds zeros wherever no field is.
  for (size_t unused : {0, 1, 2, 4, 165, 170, 174}) EXPECT_EQ(bytes[unused], 0) << unused;
}

TEST(NodeSetupRecord, DecodingGivesBackTheFieldsAndKeepsTheUnusedBytes) {
  auto bytes = EncodeNodeSetup(SampleSetup());
  for (size_t unused : {0, 1, 2, 4, 165, 166, 174})
    bytes[unused] = static_cast<uint8_t>(0xA0 + unused % 16);
  NodeSetup decoded = DecodeNodeSetup(bytes.data());
  EXPECT_TRUE(decoded.force_fossil);
  EXPECT_EQ(decoded.drop_location, "C:\\BBS\\NODE1\\DOOR.SYS");
  EXPECT_EQ(decoded.bulletin_dir, "n/a");
  EXPECT_TRUE(decoded.custom_uart);
  EXPECT_EQ(decoded.uart_base, "2E8");
  EXPECT_EQ(decoded.irq, "5");
  EXPECT_EQ(decoded.vector, "D");
  EXPECT_EQ(EncodeNodeSetup(decoded), bytes);
}

TEST(NodeSetupRecord, ALengthBeyondTheCapacityStaysInsideTheField) {
  auto bytes = EncodeNodeSetup(SampleSetup());
  bytes[5] = 200;    // drop-file location, capacity 79
  bytes[176] = 255;  // base address, capacity 8
  NodeSetup decoded = DecodeNodeSetup(bytes.data());
  EXPECT_EQ(decoded.drop_location.size(), 79u);
  EXPECT_EQ(decoded.uart_base.size(), 8u);
  EXPECT_EQ(decoded.bulletin_dir, "n/a");
  // Too long a text is cut to its capacity and leaves the next field alone.
  NodeSetup setup = SampleSetup();
  setup.drop_location = std::string(100, 'X');
  setup.uart_base = "123456789ABC";
  NodeSetup round = DecodeNodeSetup(EncodeNodeSetup(setup).data());
  EXPECT_EQ(round.drop_location, std::string(79, 'X'));
  EXPECT_EQ(round.bulletin_dir, "n/a");
  EXPECT_EQ(round.uart_base, "12345678");
  EXPECT_EQ(round.irq, "5");
}

TEST(NodeSetupRecord, HexValueCountsEachUnknownCharacterAsMinusOne) {
  const std::pair<std::string, int32_t> cases[] = {
      {"", 0},     {"3E8", 1000},   {"2E8", 744}, {"2e8", 504}, {"D", 13},
      {"72", 114}, {"FFFF", 65535}, {"G", -1},    {"0", 0},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(HexValue(text), value) << text;
  EXPECT_EQ(static_cast<uint8_t>(HexValue("172")), 0x72);
}

class LoadNodeSetupTest : public ::testing::Test {
 protected:
  void TearDown() override { platform::testing::ClearFileFaults(); }
  flipo_test::TempGameDir dir_;
};

TEST_F(LoadNodeSetupTest, SelectsTheNodesRecordAndEndsTheProgramPastTheLast) {
  NodeSetup first = SampleSetup();
  NodeSetup second;
  second.drop_location = "C:\\NODE2";
  second.bulletin_dir = "C:\\BULL";
  dir_.Write("setup.dat", FileOf({first, second}));

  LoadNodeSetup(2);
  EXPECT_EQ(CurrentSetup.drop_location, "C:\\NODE2");
  EXPECT_EQ(CurrentSetup.bulletin_dir, "C:\\BULL");
  EXPECT_FALSE(CurrentSetup.custom_uart);
  LoadNodeSetup(1);
  EXPECT_EQ(CurrentSetup.uart_base, "2E8");

  for (int16_t node : {int16_t{3}, int16_t{0}, int16_t{-1}, int16_t{-32768}})
    EXPECT_EQ(flipo_test::RunErrorOf([node] { LoadNodeSetup(node); }), platform::kReadPastEnd)
        << node;
  NodeSetup copy;
  EXPECT_FALSE(ReadNodeSetup(3, copy));
  EXPECT_TRUE(ReadNodeSetup(2, copy));
  EXPECT_EQ(copy.drop_location, "C:\\NODE2");
}

TEST_F(LoadNodeSetupTest, ARecordCutShortIsAReadPastTheEnd) {
  std::string bytes = FileOf({SampleSetup(), SampleSetup()});
  dir_.Write("SETUP.DAT", bytes.substr(0, bytes.size() - 1));
  LoadNodeSetup(1);
  EXPECT_EQ(flipo_test::RunErrorOf([] { LoadNodeSetup(2); }), platform::kReadPastEnd);
}

TEST_F(LoadNodeSetupTest, NoFileGivesTheEmptyRecordAndAFailedOpenIsARuntimeError) {
  CurrentSetup = SampleSetup();
  LoadNodeSetup(1);
  EXPECT_EQ(CurrentSetup.drop_location, "");
  EXPECT_FALSE(CurrentSetup.force_fossil);
  EXPECT_FALSE(CurrentSetup.custom_uart);

  dir_.Write("SETUP.DAT", FileOf({SampleSetup()}));
  platform::testing::SetReadFailPath(dir_.Host("SETUP.DAT"));
  EXPECT_EQ(flipo_test::RunErrorOf([] { LoadNodeSetup(1); }), platform::kDeviceReadFault);
  NodeSetup copy;
  EXPECT_FALSE(ReadNodeSetup(1, copy));
}

}  // namespace
}  // namespace door
