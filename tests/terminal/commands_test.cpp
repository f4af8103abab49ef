// The typed builders against the golden list of wire texts (wire_texts.tsv), which the
// terminal's tests parse with its own command parser: what the door builds is what the terminal
// reads. Each builder case has a name; the list and this table must name the same cases.
#include "terminal/commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace terminal {
namespace {

std::vector<std::pair<std::string, std::string>> BuiltTexts() {
  TextWindow chat{{10, 22, 80, 10, 23, 13, 15},
                  {true, false, true, true, true},
                  "CHAT",
                  "KEYS<UP>",
                  "Flori.FNT"};
  PushButton ok{299, "OKU", "OKD", 137, 249, 28, 13, 0, 1, "^M"};
  PushButton gone{300, "NONE", "NONE", 137, 284, 1, 27, 0, 1, "^["};
  std::vector<std::pair<std::string, std::string>> texts = {
      {"graphics mode", GraphicsMode()},
      {"exit graphics", ExitGraphics()},
      {"reset", ResetGraphics()},
      {"palette", Palette("DEFPAL")},
      {"resources", LoadResources("FLIPOv1.RE")},
      {"theme", Theme("FLIPOv1.THE")},
      {"music", Music("FLIPOv1.S3M")},
      {"font", Font("o8x8.fnt")},
      {"effects", Effects("MAIN1.FX1")},
      {"pause background", PauseBackground(true)},
      {"unpause background", PauseBackground(false)},
      {"load picture", LoadPicture("WINDOW.PCX")},
      {"copy page", CopyPage(Page::kBack, Page::kWork)},
      {"cut page", CutPage(Page::kWork, Page::kVisible, {254, 614, 17, 378}, 254, 378)},
      {"save block", SaveBlock({137, 176, 231, 249}, "OKU")},
      {"release saved block", ReleaseBlock("win1")},
      {"release button picture", ReleaseBlock("OKD", BlockKind::kButton)},
      {"put block", PutBlock(111, 330, "WIN1")},
      {"sprite", Sprite(300, 106, "BCHIP")},
      {"text on the visible page", TextAt(Page::kVisible, 145, 326, 15, 1, "12:34")},
      {"text on the background", TextAt(Page::kBack, 190, 189, 12, 0, "Line, with a comma")},
      {"open window", OpenWindow(chat)},
      {"close window", CloseWindow()},
      {"scale window", ScaleWindow(8, 16)},
      {"cursor", MoveCursor(1, 1)},
      {"cursor relative", MoveCursor(-1, 0, CursorMove::kRelative)},
      {"mouse region", MouseRegion(21, {256, 320, 19, 27}, 1, "J3")},
      {"mouse region cleared", MouseRegion(40, {0, 1, 0, 1}, 1, "")},
      {"mouse field", MouseField(299, {137, 176, 231, 249}, 2, 0)},
      {"key mapping", KeyMapping(299, 80, "P")},
      {"key mappings cleared", KeyMapping(0, 0, "")},
      {"push button", PushButtonCommand(ok)},
      {"push button gone", PushButtonCommand(gone)},
      {"sound", Sound("B2", 22050)},
      {"identity question", Ask(Question::kIdentity)},
      {"video question", Ask(Question::kVideo)},
      {"music question", Ask(Question::kMusic)},
      {"theme question", Ask(Question::kTheme)},
      {"sound question", Ask(Question::kSoundOn)},
      {"file question", AskFile('r', "FLIPOv1.RES")},
  };
  const std::pair<const char*, Scene> scenes[] = {
      {"title", Scene::kTitle}, {"lobby", Scene::kLobby}, {"board", Scene::kBoard}};
  for (const auto& [scene_name, scene] : scenes) {
    const std::vector<std::string> sequence = StartSequence(scene);
    for (size_t i = 0; i < sequence.size(); ++i) {
      texts.push_back(
          {std::string("start ") + scene_name + " " + std::to_string(i + 1), sequence[i]});
    }
  }
  return texts;
}

// name => text, from the golden list (name, text and the terminal's parse, tab-separated).
std::map<std::string, std::string> GoldenTexts() {
  std::ifstream in(FLIPO_SOURCE_DIR "/tests/terminal/wire_texts.tsv");
  std::map<std::string, std::string> texts;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t first = line.find('\t');
    const size_t second = line.find('\t', first + 1);
    if (first == std::string::npos || second == std::string::npos) {
      ADD_FAILURE() << "not three fields: " << line;
      continue;
    }
    texts[line.substr(0, first)] = line.substr(first + 1, second - first - 1);
  }
  return texts;
}

TEST(WireTexts, EveryBuilderGivesTheTextTheTerminalParses) {
  const std::map<std::string, std::string> golden = GoldenTexts();
  ASSERT_FALSE(golden.empty()) << "no wire_texts.tsv";
  std::set<std::string> built_names;
  for (const auto& [name, text] : BuiltTexts()) {
    built_names.insert(name);
    auto it = golden.find(name);
    if (it == golden.end()) {
      ADD_FAILURE() << "not in the golden list: " << name << "\t" << text;
      continue;
    }
    EXPECT_EQ(text, it->second) << name;
  }
  for (const auto& [name, text] : golden)
    EXPECT_TRUE(built_names.count(name)) << "no builder case: " << name;
}

}  // namespace
}  // namespace terminal
