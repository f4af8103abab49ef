// A caller's line for the screens' unit tests: the door's port opened through the port layer and
// its FOSSIL driver, with a scripted INT 14h service whose input bytes arrive at given clock
// ticks; a fresh game directory with the record buffers; the virtual clock at a given rate; the
// screens' state as a fresh program has it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/common/game_test_support.h"
#include "tests/common/scripted_fossil.h"

namespace screens::testing {

class ScreenTest : public game::testing::GameDirTest {
 protected:
  // The clock runs `ClockRate()` times real time from midday.
  virtual double ClockRate() const { return 20; }
  void SetUp() override;
  void TearDown() override;

  // Bytes from the terminal that arrive `seconds` of clock time from now.
  static void ArriveAfter(double seconds, const std::string& bytes);
  // `action` runs (once, from inside the line's service, as another node's work would happen
  // between two polls of the screen) `seconds` of clock time from now.
  static void RunAfter(double seconds, std::function<void()> action);
  // The command texts sent since the last call, without their framing; the bytes outside any
  // frame go to `loose` when given.
  std::vector<std::string> TakeCommands(std::string* loose = nullptr);

  flipo_test::ScriptedFossil fossil_;
};

// Every frame of `sent` in order; a frame that is not closed, longer than 255 bytes or holding a
// GS fails the test.
std::vector<std::string> SplitFrames(const std::string& sent, std::string* loose = nullptr);

}  // namespace screens::testing
