#include "transfer/protocol.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include "platform/dos/testing_faults.h"
#include "support/heap.h"
#include "support/status.h"
#include "tests/common/fake_port.h"
#include "tests/common/temp_dir.h"
#include "transfer/zmodem_sender.h"

namespace {

class ZmodemProtocol : public ::testing::Test {
 protected:
  void SetUp() override {
    transfer::CreateZmodemSender(sender, &port.record);
    ASSERT_NE(sender, nullptr);
    pr = sender->Protocol;
  }
  void TearDown() override {
    if (list != nullptr) transfer::FreeFileList(*sender, list, list_size);
    transfer::ReleaseZmodemSender(sender);
    platform::testing::ClearFileFaults();
  }
  void MakeList(uint16_t size) {
    list_size = size;
    transfer::NewFileList(*sender, list, size);
    transfer::AttachFileList(*sender, list);
  }
  std::string ListText() const { return reinterpret_cast<const char*>(list); }

  flipo_test::TempGameDir dir;
  flipo_test::FakePort port;
  transfer::ZmodemSender* sender = nullptr;
  transfer::ProtocolRecord* pr = nullptr;
  uint8_t* list = nullptr;
  uint16_t list_size = 0;
};

TEST_F(ZmodemProtocol, FileListAppendsWithinItsSize) {
  MakeList(20);
  transfer::AppendToFileList(*sender, list, "A.ZIP");
  transfer::AppendToFileList(*sender, list, "B.ZIP");
  EXPECT_EQ(support::GetCommStatus(), 0);
  EXPECT_EQ(ListText(), "A.ZIP;B.ZIP");

  struct Case {
    uint16_t size;
    size_t name_length;
    uint16_t status;
  };
  for (Case c : {Case{12, 10, 0}, Case{11, 10, 10008}}) {
    transfer::FreeFileList(*sender, list, list_size);
    MakeList(c.size);
    transfer::AppendToFileList(*sender, list, std::string(c.name_length, 'N'));
    EXPECT_EQ(support::GetCommStatus(), c.status) << c.size;
  }

  transfer::FreeFileList(*sender, list, list_size);
  MakeList(200);
  transfer::AppendToFileList(*sender, list, std::string(100, 'L'));
  EXPECT_EQ(ListText(), std::string(79, 'L'));
}

TEST_F(ZmodemProtocol, NextListedFileWalksTheList) {
  MakeList(20);
  std::memcpy(list, "A.ZIP;B.ZIP", 11);
  std::string name;
  EXPECT_TRUE(transfer::NextListedFile(*sender, name));
  EXPECT_EQ(name, "A.ZIP");
  EXPECT_TRUE(transfer::NextListedFile(*sender, name));
  EXPECT_EQ(name, "B.ZIP");
  EXPECT_FALSE(transfer::NextListedFile(*sender, name));
  EXPECT_EQ(name, "");
  EXPECT_EQ(support::GetCommStatus(), 0);
}

TEST_F(ZmodemProtocol, BrokenListsEndWith9921) {
  MakeList(200);
  std::memset(list, 'X', 90);
  std::string name;
  EXPECT_FALSE(transfer::NextListedFile(*sender, name));
  EXPECT_EQ(support::GetCommStatus(), 9921);
  EXPECT_EQ(name, "");

  // A list that fills its buffer without a terminator is never read past its end.
  transfer::FreeFileList(*sender, list, list_size);
  MakeList(8);
  std::memset(list, 'Y', 8);
  EXPECT_FALSE(transfer::NextListedFile(*sender, name));
  EXPECT_EQ(support::GetCommStatus(), 9921);
  transfer::AppendToFileList(*sender, list, "Z");
  EXPECT_EQ(support::GetCommStatus(), 9921);
}

TEST_F(ZmodemProtocol, ReadSendBlockFollowsThePosition) {
  std::string content;
  for (int i = 0; i < 1500; ++i) content.push_back(static_cast<char>(i * 13));
  dir.Write("DATA.BIN", content);
  pr->FileName = "DATA.BIN";
  transfer::OpenSendFile(*sender);
  ASSERT_EQ(support::GetCommStatus(), 0);
  EXPECT_EQ(pr->FileSize, 1500u);
  EXPECT_NE(pr->FileTime, 0u);

  struct Case {
    uint32_t position;
    uint16_t length;
    bool at_end;
  };
  uint8_t block[1024];
  for (Case c :
       {Case{0, 1024, false}, Case{1024, 476, true}, Case{1500, 0, true}, Case{200, 1024, false}}) {
    pr->FilePosition = c.position;
    uint16_t length = 1024;
    EXPECT_EQ(transfer::ReadSendBlock(*sender, block, length), c.at_end) << c.position;
    ASSERT_EQ(length, c.length) << c.position;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block), length),
              content.substr(c.position, length));
  }
  transfer::CloseSendFile(*sender);
  EXPECT_FALSE(pr->FileOpen);
}

TEST_F(ZmodemProtocol, MovingBackReadsTheFileAgain) {
  std::string content(20000, 'a');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
  dir.Write("BIG.BIN", content);
  pr->FileName = "BIG.BIN";
  transfer::OpenSendFile(*sender);
  uint8_t block[1024];
  for (uint32_t position = 0; position <= 4096; position += 1024) {
    pr->FilePosition = position;
    uint16_t length = 1024;
    (void)transfer::ReadSendBlock(*sender, block, length);  // true at the end: not asked here
  }
  // The file changes under the sender; going back must show the new bytes, not the buffer.
  dir.Write("BIG.BIN", std::string(20000, 'Q'));
  pr->FilePosition = 1024;
  uint16_t length = 1024;
  (void)transfer::ReadSendBlock(*sender, block, length);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block), 4), "QQQQ");
  transfer::CloseSendFile(*sender);
}

TEST_F(ZmodemProtocol, OpenAndReadFailuresReportTheirDosCodes) {
  pr->FileName = "";
  transfer::OpenSendFile(*sender);
  EXPECT_EQ(support::GetCommStatus(), 2);
  pr->FileName = "MISSING.ZIP";
  transfer::OpenSendFile(*sender);
  EXPECT_EQ(support::GetCommStatus(), 2);
  EXPECT_FALSE(pr->FileOpen);

  dir.Write("BAD.BIN", std::string(3000, 'b'));
  platform::testing::SetReadFailPath(dir.Host("BAD.BIN"));
  pr->FileName = "BAD.BIN";
  transfer::OpenSendFile(*sender);
  ASSERT_EQ(support::GetCommStatus(), 0);
  uint8_t block[1024];
  uint16_t length = 1024;
  EXPECT_TRUE(transfer::ReadSendBlock(*sender, block, length));
  EXPECT_EQ(support::GetCommStatus(), platform::kDeviceReadFault);
  EXPECT_EQ(length, 0);
  transfer::CloseSendFile(*sender);
}

TEST_F(ZmodemProtocol, FileCrc32IsTheRegisterWithoutInversion) {
  std::string content;
  for (int i = 0; i < 20000; ++i) content.push_back(static_cast<char>(i * 31 + 7));
  dir.Write("CRC.BIN", content);
  auto zlib_crc = [&](size_t n) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(n)));
  };
  EXPECT_EQ(transfer::FileCrc32(*sender, "CRC.BIN", 0), ~zlib_crc(content.size()));
  EXPECT_EQ(transfer::FileCrc32(*sender, "CRC.BIN", 10000), ~zlib_crc(10000));
  EXPECT_EQ(support::GetCommStatus(), 0);
  transfer::FileCrc32(*sender, "NONE.BIN", 0);
  EXPECT_EQ(support::GetCommStatus(), 10002);
}

TEST_F(ZmodemProtocol, OctalAndUnixTimes) {
  EXPECT_EQ(transfer::OctalText12(0), "000000000000");
  EXPECT_EQ(transfer::OctalText12(8), "000000000010");
  EXPECT_EQ(transfer::OctalText12(0xFFFFFFFF), "037777777777");
  // 2024-02-29 13:45:58: date (44 << 9 | 2 << 5 | 29), time (13 << 11 | 45 << 5 | 29).
  uint32_t stamp =
      (static_cast<uint32_t>((44 << 9) | (2 << 5) | 29) << 16) | ((13 << 11) | (45 << 5) | 29);
  EXPECT_EQ(transfer::UnixFileTime(stamp), 1709214358u);
  // 1980-01-01 00:00:00.
  EXPECT_EQ(transfer::UnixFileTime((static_cast<uint32_t>((1 << 5) | 1) << 16)), 315532800u);
  EXPECT_EQ(transfer::UnixFileTime(0), 0u);
}

TEST_F(ZmodemProtocol, FileInformationNamesTheFileOnly) {
  dir.Write("DOOR/MAIN.ZIP", std::string(1000, 'z'));
  pr->FileName = "C:\\DOOR\\main.zip";
  transfer::OpenSendFile(*sender);
  ASSERT_EQ(support::GetCommStatus(), 0);
  transfer::BuildFileInfo(*sender);
  std::string info(reinterpret_cast<char*>(sender->DataBuffer), sender->DataLength);
  std::string expected = std::string(
                             "main.zip\0"
                             "1000 ",
                             14) +
                         transfer::OctalText12(transfer::UnixFileTime(pr->FileTime)) + '\0';
  EXPECT_EQ(info, expected);
  EXPECT_EQ(pr->FileName, "C:\\DOOR\\MAIN.ZIP");

  pr->FileTime = 0;
  pr->FileName = "NODE1/X.ZIP";
  transfer::BuildFileInfo(*sender);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(sender->DataBuffer), sender->DataLength),
            std::string("x.zip\0"
                        "1000",
                        10));

  pr->ProtocolOptions = transfer::kOptionFullPath;
  pr->FileName = "C:\\DOOR\\MAIN.ZIP";
  transfer::BuildFileInfo(*sender);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(sender->DataBuffer)), "c:/door/main.zip");
  transfer::CloseSendFile(*sender);
}

TEST_F(ZmodemProtocol, BytesSentTakesOffWhatIsQueued) {
  pr->BytesTransferred = 10000;
  pr->BlockLength = 1024;
  pr->BlockOverhead = 20;
  port.line.out_pending = 3000;
  EXPECT_EQ(transfer::BytesSent(*sender), 10000u - (3000u - 40u));
  port.line.out_pending = 500;
  EXPECT_EQ(transfer::BytesSent(*sender), 10000u);
  pr->BytesTransferred = 100;
  port.line.out_pending = 3000;
  EXPECT_EQ(transfer::BytesSent(*sender), 0u);
}

uint16_t g_status_seen = 0xFFFF;

TEST_F(ZmodemProtocol, StatusHookNeverSeesInternalCodes) {
  transfer::InstallStatusHook(*sender, [](transfer::ZmodemSender&, bool, bool) {
    g_status_seen = support::GetCommStatus();
  });
  for (uint16_t code : {uint16_t{9938}, uint16_t{9937}, uint16_t{2923}}) {
    support::SetCommStatus(code);
    transfer::StatusUpdate(*sender, false, false);
    EXPECT_EQ(g_status_seen, code == 2923 ? 2923 : 0);
    EXPECT_EQ(support::GetCommStatus(), code);
  }
}

TEST_F(ZmodemProtocol, CreationFailuresLeaveNothingBehind) {
  transfer::ZmodemSender* other = nullptr;
  support::FailNextAllocations(1);
  transfer::CreateZmodemSender(other, &port.record);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(support::GetCommStatus(), 8);

  support::FailNextAllocations(0);
  ports::PortRecord small;
  small.BlockWrite = 1;
  small.OutSize = 2048;
  transfer::CreateZmodemSender(other, &small);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(support::GetCommStatus(), transfer::kStatusOutputTooSmall);
  small.OutSize = 2079;
  transfer::CreateZmodemSender(other, &small);
  ASSERT_NE(other, nullptr);
  transfer::ReleaseZmodemSender(other);
}

}  // namespace
