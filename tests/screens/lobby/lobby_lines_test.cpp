// Lobby lines against a flood: a caller sends a few lines a second at most, and is told when one
// comes too fast.
#include <gtest/gtest.h>

#include <algorithm>

#include "game/events.h"
#include "screens/lobby.h"
#include "tests/common/screen_fixture.h"

namespace screens {
namespace {

class LobbyLines : public testing::ScreenTest {
 protected:
  // Real time: the allowance is counted on the door's clock.
  double ClockRate() const override { return 1; }
  static void KeepLine(int16_t colour, std::string_view text) {
    lines_.push_back(std::to_string(colour) + " " + std::string(text));
  }
  static inline std::vector<std::string> lines_;
};

TEST_F(LobbyLines, AFloodOfLinesIsRefusedAndTheCallerTold) {
  AddRecord("ANN", 0);
  uint16_t bob = AddRecord("BOB");  // in the lobby on another node
  BecomeCaller("ANN");
  lines_.clear();
  game::SetEventLineWriter(&LobbyLines::KeepLine);
  std::string flood;
  for (int k = 1; k <= 8; ++k) flood += "\xd3line " + std::to_string(k) + "\xff";
  ArriveAfter(0.2, flood);
  ArriveAfter(1.5, "\xd3later\xff");
  ArriveAfter(2, "q");
  Lobby();

  std::vector<std::string> heard;
  for (game::NodeEvent e = game::TakeEvent(bob); e.EventTag != game::kNoEventTag;
       e = game::TakeEvent(bob)) {
    if (e.EventKind == game::kLobbyLineEvent) heard.push_back(e.EventText);
  }
  ASSERT_GE(heard.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(heard.begin(), heard.begin() + 3),
            (std::vector<std::string>{"ANN: line 1", "ANN: line 2", "ANN: line 3"}))
      << "a burst goes out";
  EXPECT_EQ(heard.back(), "ANN: later") << "and after a pause lines go out again";
  auto refused = std::count(lines_.begin(), lines_.end(), std::string("12 ") + game::kTooFastText);
  // The eight came at once; the allowance gives one more line each half second.
  EXPECT_GE(refused, 4);
  EXPECT_EQ(static_cast<size_t>(refused) + heard.size(), 9u);
}

}  // namespace
}  // namespace screens
