// A fresh game directory per test: the test runs inside it with the record buffers allocated,
// and helpers to lay down and inspect the shared files byte for byte.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "game/players.h"

namespace game::testing {

class GameDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // A fixture that answers true runs its game directory on the shared file system the test run
  // names, when it names one: FLIPO_SHARED_MOUNT_A and FLIPO_SHARED_MOUNT_B, two mounts of one
  // folder standing for two machines. The directory is made through the first mount, and the
  // odd-numbered processes of RunProcesses work on it through the second.
  virtual bool OnSharedMounts() const { return false; }
  void TearDown() override;

  std::filesystem::path Path(const std::string& name) const { return dir_ / name; }
  bool Exists(const std::string& name) const { return std::filesystem::exists(Path(name)); }
  std::vector<uint8_t> Bytes(const std::string& name) const;
  void SetBytes(const std::string& name, const std::vector<uint8_t>& bytes) const;
  // Cuts or extends a file to `size` bytes.
  void Resize(const std::string& name, size_t size) const;

  // Appends a player record straight to PLAYERS.DAT and answers its index. An online player gets
  // a live presence as well, held by the test as his node would hold it.
  uint16_t AddRecord(const std::string& name, uint8_t online = 1, uint8_t playing = 0,
                     int32_t wins = 0);
  PlayerRecord StoredPlayer(uint16_t index) const;
  // The caller's record in CurrentPlayer, as FindPlayer loads it.
  void BecomeCaller(const std::string& name);

  // Holds player `index`'s presence as another node would (until DropPresences or the test ends).
  void HoldPresenceFor(uint16_t index);
  // Lets go of every presence the test holds: those players become ghosts, as if their nodes
  // had been killed.
  void DropPresences();

  std::filesystem::path dir_;

 private:
  struct HeldPresence;
  std::vector<std::shared_ptr<HeldPresence>> presences_;
  std::filesystem::path previous_dir_;
  PlayerBytes current_{};
  PlayerBytes spare_{};
};

// Runs `body(k)` for k in 0..n-1, each in its own process, all released at the same moment.
// A child that answers false, or ends with a runtime error, fails. Answers the failures. On
// shared mounts, children with odd k reach the game directory through the second mount.
int RunProcesses(int n, const std::function<bool(int)>& body);

// The same, with each child handing back one number; `results[k]` is child k's (-1 if none).
int RunProcessesWithResults(int n, const std::function<int32_t(int)>& body,
                            std::vector<int32_t>& results);

// The game directory as the second mount shows it; empty when the test is not on shared mounts.
const std::string& SecondMountView();
// Makes the current process work on the game directory through `folder` (drive C:, current
// directory), as a node on another machine would.
void WorkThrough(const std::string& folder);

}  // namespace game::testing
