#include "screens/help_chat.h"

#include <cstring>
#include <string>

#include "door/input.h"
#include "door/multitasker.h"
#include "door/output.h"
#include "door/program.h"
#include "door/text.h"
#include "platform/dos/console.h"
#include "platform/dos/keyboard.h"
#include "platform/dos/text_file.h"
#include "screens/room_list.h"
#include "screens/status_line.h"
#include "support/heap.h"
#include "terminal/channel.h"
#include "terminal/commands.h"

namespace screens {
namespace {

// The help's window: 80 columns by 30 rows from the top, framed, in the help font.
terminal::TextWindow HelpWindow() {
  terminal::TextWindow window{
      {10, 1, 80, 1, 30, 13, 15}, {false, false, true, true, true}, "", "", "Flori.FNT"};
  return window;
}

// The chat's window at the foot of the screen, titled, with its keys in the footer.
terminal::TextWindow ChatWindow() {
  terminal::TextWindow window{{10, 22, 80, 10, 23, 13, 15},
                              {true, false, true, true, true},
                              "SYSOP to USER CHAT",
                              "CTL-PGUP<UP> CTL-PGDN<DOWN> CTL-HOME<LEFT> CTL-END<RIGHT>",
                              "Flori.FNT"};
  return window;
}

constexpr int16_t kMaxHelpLines = 800;
constexpr size_t kHelpLineWidth = 80;
constexpr int16_t kHelpPage = 29;
// 800 counted strings of capacity 80.
constexpr size_t kHelpSlot = kHelpLineWidth + 1;
constexpr uint16_t kHelpBytes = kMaxHelpLines * kHelpSlot;

constexpr uint8_t kWhite = 15;
constexpr uint8_t kBlack = 0;
constexpr uint8_t kEsc = 27;
constexpr uint8_t kEnter = 13;
constexpr uint8_t kBackspace = 8;
constexpr uint8_t kLineFeed = 10;
constexpr char kGs = 0x1D;

// Reads up to 800 lines of at most 80 characters into `lines`; answers the count.
int16_t ReadHelp(uint8_t* lines) {
  platform::TextReader reader;
  if (reader.Open(kHelpFile) != platform::kDosOk) return 0;
  int16_t count = 0;
  std::string line;
  while (count < kMaxHelpLines && reader.ReadLine(line, kHelpLineWidth)) {
    uint8_t* slot = lines + count * kHelpSlot;
    slot[0] = static_cast<uint8_t>(line.size());
    std::memcpy(slot + 1, line.data(), line.size());
    ++count;
  }
  return count;
}

void ShowHelpPage(const uint8_t* lines, int16_t count, int16_t top, int16_t bottom) {
  door::ClearRemoteScreen();
  for (int16_t n = top; n <= bottom; ++n) {
    std::string text;
    if (n >= 1 && n <= count) {
      const uint8_t* slot = lines + (n - 1) * kHelpSlot;
      text.assign(reinterpret_cast<const char*>(slot + 1), slot[0]);
      // The help is plain text: a GS in a damaged file would start a command on the terminal.
      for (char& ch : text)
        if (ch == kGs) ch = '?';
    }
    door::SendLine(text);
  }
}

void Browse(const uint8_t* lines, int16_t count) {
  int16_t top = 1;
  int16_t bottom = kHelpPage;
  for (;;) {
    ShowHelpPage(lines, count, top, bottom);
    uint8_t key = 0;
    while (key == 0) {
      StatusLine(false);
      key = door::ReadCallerKey();
    }
    switch (key) {
      case 'P':
        if (top + kHelpPage <= count) {
          top = static_cast<int16_t>(top + kHelpPage);
          bottom = static_cast<int16_t>(bottom + kHelpPage);
        } else {
          bottom = count;
          top = static_cast<int16_t>(count - (kHelpPage - 1));
          if (top < 1) top = 1;
        }
        break;
      case 'H':
        if (top - kHelpPage >= 1) {
          top = static_cast<int16_t>(top - kHelpPage);
          bottom = static_cast<int16_t>(bottom - kHelpPage);
        } else {
          top = 1;
          bottom = kHelpPage;
        }
        break;
      case 'q':
      case kEnter:
      case kEsc:
        return;
      default:
        break;
    }
  }
}

// The local screen as the bring-up first drew it: the image, the caller's name, the
// multitasker line.
void RedrawLocalScreen() {
  static constexpr const char* kMultitaskerLines[] = {
      "MS-DOS detected",
      "OS/2 detected [MULTI-TASKER FRIENDLY MODE ACTIVATED]",
      "Windows detected [MULTI-TASKER FRIENDLY MODE ACTIVATED]",
      "Desq-View detected [MULTI-TASKER FRIENDLY MODE ACTIVATED]",
  };
  door::ShowRawScreen("FLIPO.RAW");
  door::WriteLocalCallerName();
  door::WriteLocalAt(10, kBlack, 1, 25, kMultitaskerLines[door::CurrentMultitasker() & 3]);
}

void LocalChar(uint8_t c) {
  platform::ConsoleWrite(std::string(1, static_cast<char>(c)));
}

// Installs the chat as the sysop's ALT-C when the screens are linked in.
const bool g_chat_installed = [] {
  SetSysopChat(SysopChat);
  return true;
}();

}  // namespace

void HelpViewer() {
  if (!door::FileExists(kHelpFile)) return;
  uint8_t* lines = nullptr;
  if (!support::TryAllocate(lines, kHelpBytes)) return;
  // Released however the viewer ends: a time-out or a lost caller ends the program from inside.
  struct Release {
    uint8_t*& lines;
    ~Release() { support::ReleaseBlock(lines, kHelpBytes); }
  } release{lines};
  std::memset(lines, 0, kHelpBytes);
  int16_t count = ReadHelp(lines);

  SysopKeysEnabled = false;
  StatusLine(false);
  // Down and up arrows (scan codes 80 and 72) page the help as P and H do.
  for (const std::string& command :
       {terminal::PauseBackground(true), terminal::ScaleWindow(8, 16),
        terminal::OpenWindow(HelpWindow()), terminal::KeyMapping(0, 0, ""),
        terminal::KeyMapping(299, 80, "P"), terminal::KeyMapping(300, 72, "H")}) {
    terminal::SendCommand(command);
  }
  door::ClearRemoteScreen();
  door::SetRemoteColor(kWhite, kBlack);
  Browse(lines, count);
  terminal::SendCommand(terminal::CloseWindow());
  terminal::SendCommand(terminal::PauseBackground(false));
  SysopKeysEnabled = true;
  StatusLine(false);
}

void SysopChat() {
  SysopKeysEnabled = false;
  // The caller types into the chat: an arrow must not arrive as the list's "a" or "b".
  const bool relist = ListKeysMapped();
  if (relist) ClearKeyMaps();
  StatusLine(false);
  platform::SetWindow(23, 11, 79, 22);
  platform::SetTextColor(kWhite);
  platform::SetTextBackground(kBlack);
  platform::ClearScreen();
  platform::ConsoleWriteLine("PRESS <ESC> to exit");

  terminal::SendCommand(terminal::PauseBackground(true));
  terminal::SendCommand(terminal::ScaleWindow(8, 16));
  terminal::SendCommand(terminal::OpenWindow(ChatWindow()));
  door::ClearRemoteScreen();
  door::SetRemoteColor(kWhite, kBlack);
  door::SendLine("PRESS <ESC> to exit");

  uint8_t c = 0;
  do {
    StatusLine(false);
    c = door::ReadCallerKey();
    // A key pressed locally in the same pass wins over the caller's byte.
    if (platform::KeyPressed()) c = platform::ReadKey();
    if (c == kEnter) {
      LocalChar(kLineFeed);
      door::SendChar(kLineFeed);
    }
    if (c == kBackspace) {
      platform::ConsoleWrite("\b \b");
      door::SendRaw("\b \b");
      c = 0;
    }
    // A GS echoed back would start a command on the caller's terminal.
    if (c != 0 && c != kGs) {
      LocalChar(c);
      door::SendChar(c);
    }
  } while (c != kEsc);

  terminal::SendCommand(terminal::CloseWindow());
  terminal::SendCommand(terminal::PauseBackground(false));
  if (relist) MapListKeys();
  platform::SetWindow(1, 1, 80, 25);
  RedrawLocalScreen();
  SysopKeysEnabled = true;
  StatusLine(false);
}

}  // namespace screens
