#include "platform/dos/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/dos/keyboard.h"

namespace platform {
namespace {

class ConsoleTest : public ::testing::Test {
 protected:
  // Resets the console only; the tests that read keys from a file or terminal reset the keyboard
  // themselves.
  void SetUp() override { ResetConsoleForTesting(); }
};

TEST_F(ConsoleTest, WritesAtTheCursorInTheCurrentColours) {
  SetTextColor(12 | kBlink);
  SetTextBackground(1);
  GotoXY(5, 3);
  ConsoleWrite("Hi");
  // A cell has the character in its low byte and the attribute in its high byte: blink 0x80,
  // background 1 as 0x10 and foreground 12 give 0x9C, so the cell is 0x9C48.
  EXPECT_EQ(ScreenCell(5, 3), 'H' | ((0x80 | 0x10 | 12) << 8));
  EXPECT_EQ(ScreenCell(6, 3) & 0xFF, 'i');
  EXPECT_EQ(WhereX(), 7);
  EXPECT_EQ(WhereY(), 3);
  ConsoleWriteLine(" there");
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 4);
  EXPECT_EQ(ScreenLine(3).substr(0, 14), "    Hi there  ");
}

TEST_F(ConsoleTest, TheWindowClipsClearsAndScrolls) {
  ConsoleWrite("outside");
  // Ten columns by two rows, with the cursor moved to its top left corner. Column 10 is offset 9
  // in the lines read back.
  SetWindow(10, 5, 19, 6);
  ConsoleWrite("0123456789abc");  // wraps at the window's right edge
  EXPECT_EQ(ScreenLine(5).substr(9, 10), "0123456789");
  EXPECT_EQ(ScreenLine(6).substr(9, 3), "abc");
  ConsoleWrite("\r\nnext");  // the window scrolls up by one line
  EXPECT_EQ(ScreenLine(5).substr(9, 3), "abc");
  EXPECT_EQ(ScreenLine(6).substr(9, 4), "next");
  ClearScreen();
  EXPECT_EQ(ScreenLine(5).substr(9, 10), std::string(10, ' '));
  EXPECT_EQ(ScreenLine(1).substr(0, 7), "outside");
  SetWindow(1, 1, 80, 25);
}

TEST_F(ConsoleTest, ImageCopyRoundTripsAndMapsCp437ToUtf8) {
  uint8_t image[kScreenImageSize];
  for (int i = 0; i < kScreenImageSize / 2; ++i) {
    image[2 * i] = static_cast<uint8_t>(i % 256);
    image[2 * i + 1] = static_cast<uint8_t>(i % 128);
  }
  // The image is stored as it is: 0x0D and 0x0A, which move the cursor in ConsoleWrite, are
  // ordinary cells here.
  WriteScreenImage(image);
  uint8_t back[kScreenImageSize];
  ReadScreenImage(back);
  EXPECT_EQ(0, memcmp(image, back, sizeof image));
  // Row 3 starts with cell 160: 0xA0..0xEF; 0xB0 is the light shade block, 0xC9 a double corner.
  std::string row = ScreenLine(3);
  EXPECT_NE(row.find("\u2591"), std::string::npos);
  EXPECT_NE(row.find("\u2554"), std::string::npos);
}

TEST_F(ConsoleTest, ScreenFileHoldsTheScreenAfterAFlush) {
  std::string file = ::testing::TempDir() + "/flipo-screen.txt";
  setenv("FLIPO_SCREEN", file.c_str(), 1);
  ResetConsoleForTesting();
  ConsoleWriteLine("FLIPO \x01");
  FlushConsole();
  std::ifstream in(file);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  EXPECT_EQ(text.rfind("FLIPO \u263A", 0), 0u);
  // Blank rows are written too, each with its own line end.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), kScreenRows);
  unsetenv("FLIPO_SCREEN");
  ResetConsoleForTesting();
}

std::string ReadWhole(int fd) {
  std::string text;
  char buf[4096];
  off_t at = 0;
  for (ssize_t n; (n = pread(fd, buf, sizeof buf, at)) > 0; at += n) text.append(buf, n);
  return text;
}

ino_t InodeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The screen file as a sysop's viewer reads it: always one whole screen, never written while
// someone holds it open, and left alone while its text stays the same.
class ScreenFileTest : public ConsoleTest {
 protected:
  void SetUp() override {
    dir_ = ::testing::TempDir() + "/flipo-screen-file-" + std::to_string(getpid());
    mkdir(dir_.c_str(), 0755);
    file_ = dir_ + "/SCREEN.TXT";
    setenv("FLIPO_SCREEN", file_.c_str(), 1);
    ResetConsoleForTesting();
  }
  void TearDown() override {
    unsetenv("FLIPO_SCREEN");
    ResetConsoleForTesting();
    unlink(file_.c_str());
    unlink((file_ + ".tmp").c_str());
    rmdir(dir_.c_str());
  }
  void Show(const char* text) {
    ClearScreen();
    ConsoleWrite(text);
    FlushConsole();
  }
  std::string FileText() {
    std::ifstream in(file_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string dir_, file_;
};

TEST_F(ScreenFileTest, TheSameTextIsNotWrittenAgain) {
  Show("TIME REMAINING: 10:00");
  const ino_t first = InodeOf(file_);
  struct stat before {};
  stat(file_.c_str(), &before);
  Show("TIME REMAINING: 10:00");  // the same cells written again
  struct stat after {};
  stat(file_.c_str(), &after);
  EXPECT_EQ(InodeOf(file_), first);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  Show("TIME REMAINING: 09:59");
  EXPECT_EQ(FileText().rfind("TIME REMAINING: 09:59\n", 0), 0u);
}

TEST_F(ScreenFileTest, AReaderWhoHoldsTheFileOpenKeepsTheScreenHeOpened) {
  Show("first screen");
  const int reader = open(file_.c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  const std::string opened = ReadWhole(reader);
  // Enough changes for the files to take their turns more than once.
  for (const char* text : {"second, a longer screen", "third", "fourth", "fifth"}) {
    Show(text);
    EXPECT_EQ(FileText().rfind(std::string(text) + "\n", 0), 0u) << text;
    EXPECT_EQ(ReadWhole(reader), opened) << text;
  }
  close(reader);
  // Nobody else holds them now. A change that takes no more room is written over the screen file
  // itself; one that takes more, into the file of the change before last.
  Show("sixth, a longer screen");
  const ino_t sixth = InodeOf(file_);
  Show("seventh, shorter");
  Show("eighth");
  EXPECT_EQ(InodeOf(file_), sixth);
  std::string text = FileText();
  EXPECT_EQ(text.rfind("eighth\n", 0), 0u);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), kScreenRows);
  // A shorter text after a longer one leaves nothing of the longer behind.
  EXPECT_EQ(text.find("screen"), std::string::npos);
  EXPECT_EQ(text.find("longer"), std::string::npos);
  Show("ninth, longer than the eighth");
  EXPECT_NE(InodeOf(file_), sixth);
  EXPECT_EQ(FileText().rfind("ninth, longer than the eighth\n", 0), 0u);
  // Held open while it is written over: the next change goes to the other file after all.
  const int holder = open(file_.c_str(), O_RDONLY);
  ASSERT_GE(holder, 0);
  const ino_t ninth = InodeOf(file_);
  Show("tenth");
  EXPECT_NE(InodeOf(file_), ninth);
  EXPECT_EQ(ReadWhole(holder).rfind("ninth, longer than the eighth\n", 0), 0u);
  EXPECT_EQ(FileText().rfind("tenth\n", 0), 0u);
  close(holder);
}

// A viewer that opens and reads the file over and over while the clock counts down, in place and
// (as it grows by a digit) by the swap, reads one whole screen every time.
TEST_F(ScreenFileTest, AViewerReadingAllTheTimeReadsWholeScreens) {
  const char* clocks[] = {"TIME REMAINING: 100:00", "TIME REMAINING: 99:59",
                          "TIME REMAINING: 99:58"};
  std::vector<std::string> screens;
  for (const char* clock : clocks) {
    Show(clock);
    screens.push_back(FileText());
  }
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, torn{0};
  std::thread viewer([&] {
    while (!done.load()) {
      const int fd = open(file_.c_str(), O_RDONLY);
      if (fd < 0) continue;
      const std::string text = ReadWhole(fd);
      close(fd);
      ++reads;
      if (std::find(screens.begin(), screens.end(), text) == screens.end()) ++torn;
    }
  });
  for (int k = 0; k < 3000 || reads.load() < 300; ++k) Show(clocks[k % 3]);
  done = true;
  viewer.join();
  EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " reads";
}

// Between writes the door keeps the file's lease; another process that opens the file gets it
// at once (not after the kernel's lease-break time of most of a minute), with the newest screen.
TEST_F(ScreenFileTest, AnotherProcessOpensTheFileAtOnceBetweenWrites) {
  Show("TIME REMAINING: 10:00");
  Show("TIME REMAINING: 09:59");  // written over in place: the lease is kept now
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipe_fds[0]);
    const int fd = open(file_.c_str(), O_RDONLY);
    char buf[64] = {};
    const ssize_t n = fd >= 0 ? pread(fd, buf, sizeof buf, 0) : -1;
    if (n > 0) (void)!write(pipe_fds[1], buf, static_cast<size_t>(n));
    _exit(fd >= 0 ? 0 : 1);
  }
  close(pipe_fds[1]);
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  const auto waited = std::chrono::steady_clock::now() - start;
  char buf[64] = {};
  const ssize_t n = read(pipe_fds[0], buf, sizeof buf);
  close(pipe_fds[0]);
  EXPECT_EQ(status, 0);
  EXPECT_LT(waited, std::chrono::seconds(10));
  EXPECT_EQ(
      std::string(buf, n > 0 ? static_cast<size_t>(n) : 0).rfind("TIME REMAINING: 09:59\n", 0), 0u);
  // And the door writes on: over the file in place again once the reader has gone.
  const ino_t before = InodeOf(file_);
  Show("TIME REMAINING: 09:58");
  EXPECT_EQ(InodeOf(file_), before);
  EXPECT_EQ(FileText().rfind("TIME REMAINING: 09:58\n", 0), 0u);
}

TEST_F(ScreenFileTest, OnlyTheScreenFileStaysAtExit) {
  Show("one");
  Show("three");
  EXPECT_EQ(access((file_ + ".tmp").c_str(), F_OK), 0);  // the screen before, kept for reuse
  ResetConsoleForTesting();  // shuts the console down as the end of the program does
  EXPECT_EQ(access((file_ + ".tmp").c_str(), F_OK), -1);
  EXPECT_EQ(FileText().rfind("three\n", 0), 0u);
}

TEST_F(ConsoleTest, KeysFileGivesKeystrokesWithTheExtendedPrefix) {
  std::string file = ::testing::TempDir() + "/flipo-keys.bin";
  {
    std::ofstream out(file, std::ios::binary);
    // The length is given because the text holds a zero byte, at which a plain literal would end.
    out << std::string("a\0\x2D", 3);
  }
  setenv("FLIPO_KEYS", file.c_str(), 1);
  ResetConsoleForTesting();
  ResetKeyboardForTesting();
  ASSERT_TRUE(KeyPressed());
  EXPECT_EQ(ReadKey(), 'a');
  // An extended key takes two reads: 0 first, then the scan code.
  EXPECT_EQ(ReadKey(), 0);
  EXPECT_EQ(ReadKey(), 0x2D);  // ALT-X
  EXPECT_FALSE(KeyPressed());
  unsetenv("FLIPO_KEYS");
  ResetConsoleForTesting();
  PushKeys("z");
  EXPECT_EQ(ReadKey(), 'z');
  EXPECT_EQ(AltScanCode('x'), 0x2D);
  EXPECT_EQ(AltScanCode('Q'), 0x10);
  EXPECT_EQ(AltScanCode('1'), 0x78);
}

TEST_F(ConsoleTest, TerminalSequencesBecomeDosKeys) {
  ResetKeyboardForTesting();
  struct Case {
    const char* sent;
    std::string keys;
  } cases[] = {
      {"\x1bx", std::string("\0\x2D", 2)},  // ALT-X
      {"\x1b"
       "d",
       std::string("\0\x20", 2)},              // ALT-D
      {"\x1b[A", std::string("\0\x48", 2)},    // up
      {"\x1bOP", std::string("\0\x3B", 2)},    // F1
      {"\x1b[21~", std::string("\0\x44", 2)},  // F10
      {"\x7f", "\x08"},
      {"\n", "\r"},
      {"q", "q"},
  };
  for (const Case& c : cases) {
    FeedTerminalBytes(c.sent);
    std::string got;
    while (KeyPressed()) got.push_back(static_cast<char>(ReadKey()));
    EXPECT_EQ(got, c.keys) << c.sent + 1;
  }
  // A lone ESC is held for a moment (a sequence may follow), then counts as the ESC key.
  FeedTerminalBytes("\x1b");
  EXPECT_FALSE(KeyPressed());
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  FeedTerminalBytes("");
  ASSERT_TRUE(KeyPressed());
  EXPECT_EQ(ReadKey(), 0x1B);
}

}  // namespace
}  // namespace platform
