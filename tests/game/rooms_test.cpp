#include "game/rooms.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "game/players.h"
#include "platform/dos/runtime.h"
#include "platform/dos/testing_faults.h"
#include "tests/common/game_test_support.h"

namespace game {
namespace {

using testing::GameDirTest;

class GameRooms : public GameDirTest {
 protected:
  // Writes rooms with the given InUse flags as the whole of GAMES.DAT.
  void LayRooms(std::initializer_list<uint8_t> in_use) {
    std::vector<uint8_t> file;
    uint16_t index = 0;
    for (uint8_t used : in_use) {
      GameRoom room;
      SetStartPosition(room);
      room.BlackSeat = static_cast<int16_t>(10 + index);
      room.WhiteSeat = ComputerId;
      room.RoomNumber = index++;
      room.InUse = used;
      RoomBytes b = EncodeRoom(room);
      file.insert(file.end(), b.begin(), b.end());
    }
    SetBytes("GAMES.DAT", file);
  }
  GameRoom StoredRoom(uint16_t index) {
    ReadRoom(index);
    return ListedRoom;
  }
};

TEST_F(GameRooms, RecordLayout) {
  GameRoom room;
  room.BlackSeat = ComputerId;
  room.WhiteSeat = 0x1234;
  room.Board[CellOffset(8, 8)] = CellWhite;
  room.Board[CellOffset(2, 3)] = CellBlack;
  room.Turn = 2;
  room.RoomNumber = 0xABCD;
  room.PassCount = 1;
  room.InUse = 1;
  room.Waiting = 1;
  room.AtBoard = 1;
  room.MoveCount = 0x0102;
  RoomBytes b = EncodeRoom(room);
  EXPECT_EQ(b[0], 0xFF);
  EXPECT_EQ(b[1], 0xFF);
  EXPECT_EQ(b[2], 0x34);
  EXPECT_EQ(b[3], 0x12);
  EXPECT_EQ(b[4 + 63], CellWhite);
  EXPECT_EQ(b[4 + 8 + 2], CellBlack);
  EXPECT_EQ(b[68], 2);
  EXPECT_EQ(b[69], 0xCD);
  EXPECT_EQ(b[70], 0xAB);
  EXPECT_EQ(b[71], 1);
  EXPECT_EQ(b[72], 1);
  EXPECT_EQ(b[73], 1);
  EXPECT_EQ(b[74], 1);
  EXPECT_EQ(b[75], 0x02);
  EXPECT_EQ(b[76], 0x01);
  EXPECT_EQ(DecodeRoom(b), room);
}

TEST_F(GameRooms, WithoutAFileEveryRoomIsFreeAndTheFirstCreationMakesRoomOne) {
  ReadRoom(0);
  EXPECT_EQ(ListedRoom, GameRoom{});
  EXPECT_EQ(LastRoomIndex(), 0);
  CurrentRoom.InUse = 1;
  WriteRoom();
  EXPECT_FALSE(Exists("GAMES.DAT"));

  EXPECT_EQ(ClaimFreeRoom(), 0);
  ASSERT_EQ(Bytes("GAMES.DAT").size(), kRoomRecordSize);
  GameRoom stored = StoredRoom(0);
  EXPECT_EQ(stored, CurrentRoom);
  EXPECT_EQ(stored.InUse, 1);
  EXPECT_EQ(stored.Waiting, 1);
  EXPECT_EQ(stored.AtBoard, 0);
  EXPECT_EQ(stored.BlackSeat, VacantId);
  EXPECT_EQ(stored.WhiteSeat, VacantId);
  EXPECT_EQ(stored.Turn, CellBlack);
  EXPECT_EQ(CountDiscs(stored.Board).black, 2);
}

TEST_F(GameRooms, UpdateGivesTheRecordItReadOrWrote) {
  LayRooms({1, 1});
  // No such record: nothing found, an empty room.
  RoomUpdate none = UpdateRoom(5, [](GameRoom&) { return true; });
  EXPECT_FALSE(none.found);
  EXPECT_FALSE(none.written);
  EXPECT_EQ(none.room, GameRoom{});

  // Declined: the record as the file holds it, not the copy `change` scribbled on.
  const GameRoom stored = StoredRoom(1);
  RoomUpdate declined = UpdateRoom(1, [](GameRoom& room) {
    room.AtBoard = 1;
    return false;
  });
  EXPECT_TRUE(declined.found);
  EXPECT_FALSE(declined.written);
  EXPECT_EQ(declined.room, stored);
  EXPECT_EQ(StoredRoom(1), stored);

  // Written: the record as written, which the file then holds.
  RoomUpdate written = UpdateRoom(1, [](GameRoom& room) {
    room.AtBoard = 1;
    return true;
  });
  EXPECT_TRUE(written.found && written.written);
  EXPECT_EQ(written.room.AtBoard, 1);
  EXPECT_EQ(StoredRoom(1), written.room);
}

TEST_F(GameRooms, ClaimReusesTheFirstFreeRoomElseAppends) {
  LayRooms({1, 0, 1});
  EXPECT_EQ(FindFreeRoom(), 1);
  EXPECT_EQ(ClaimFreeRoom(), 1);
  EXPECT_EQ(StoredRoom(1).RoomNumber, 1);
  EXPECT_EQ(StoredRoom(0).BlackSeat, 10) << "the rooms around it stay";
  EXPECT_EQ(StoredRoom(2).BlackSeat, 12);
  CurrentRoom.BlackSeat = 4;
  ASSERT_TRUE(FinishRoomSetup());
  EXPECT_EQ(ClaimFreeRoom(), 3);
  EXPECT_EQ(LastRoomIndex(), 3);
}

TEST_F(GameRooms, TruncatedFileKeepsItsWholeRooms) {
  LayRooms({1, 1, 1});
  Resize("GAMES.DAT", 2 * kRoomRecordSize + 30);
  EXPECT_EQ(LastRoomIndex(), 1);
  EXPECT_EQ(StoredRoom(2), GameRoom{}) << "a cut-off record reads as a free room";
  EXPECT_EQ(StoredRoom(7), GameRoom{});
  EXPECT_EQ(ClaimFreeRoom(), 2);
  EXPECT_EQ(Bytes("GAMES.DAT").size(), 3u * kRoomRecordSize);
  EXPECT_EQ(StoredRoom(1).BlackSeat, 11);
}

TEST_F(GameRooms, JoinDecidesOnTheRecordInTheFile) {
  LayRooms({0, 1, 1, 1, 1});
  auto set = [&](uint16_t index, int16_t black, int16_t white) {
    CurrentRoom = StoredRoom(index);
    CurrentRoom.BlackSeat = black;
    CurrentRoom.WhiteSeat = white;
    CurrentRoom.Waiting = 1;
    WriteRoom();
  };
  set(1, 5, 6);                // in play
  set(2, 3, VacantId);         // waiting, created by player 3
  set(3, VacantId, VacantId);  // in set-up, but no node holds its claim (a live one: below)
  set(4, VacantId, 5);         // waiting for black
  struct Case {
    uint16_t index;
    int16_t player;
    JoinOutcome outcome;
  } cases[] = {
      {0, 3, JoinOutcome::NotActive},     {1, 3, JoinOutcome::NotWaiting},
      {2, 3, JoinOutcome::AlreadyJoined}, {3, 3, JoinOutcome::NotActive},
      {9, 3, JoinOutcome::NotActive},     {4, 3, JoinOutcome::Joined},
      {4, 8, JoinOutcome::NotWaiting},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JoinRoom(c.index, c.player), c.outcome) << "room " << c.index;
  }
  EXPECT_EQ(StoredRoom(3).InUse, 0) << "the abandoned room is freed by the join";
  GameRoom joined = StoredRoom(4);
  EXPECT_EQ(joined.BlackSeat, 3);
  EXPECT_EQ(joined.WhiteSeat, 5);
  EXPECT_EQ(joined.Waiting, 0);
}

TEST_F(GameRooms, TheCreatorsChoicesAreWrittenOnlyWhileTheRoomIsStillHis) {
  LayRooms({1, 0});
  // Set up as the creator chose: written whole.
  ASSERT_EQ(ClaimFreeRoom(), 1);
  CurrentRoom.BlackSeat = 4;
  CurrentRoom.WhiteSeat = ComputerId;
  CurrentRoom.Waiting = 0;
  EXPECT_TRUE(FinishRoomSetup());
  EXPECT_EQ(StoredRoom(1), CurrentRoom);
  EXPECT_FALSE(FinishRoomSetup()) << "once only";

  // The record changed under the creator (a damaged file, a sysop's tool): his copy does not
  // overwrite it.
  LayRooms({1, 0});
  ASSERT_EQ(ClaimFreeRoom(), 1);
  GameRoom claimed = CurrentRoom;
  CurrentRoom.BlackSeat = 7;
  CurrentRoom.WhiteSeat = 8;
  WriteRoom();
  GameRoom other = StoredRoom(1);
  CurrentRoom = claimed;
  CurrentRoom.BlackSeat = 4;
  EXPECT_FALSE(FinishRoomSetup());
  EXPECT_EQ(StoredRoom(1), other);

  // A visit that ends in the middle of the questions leaves no room in use with nobody in it.
  LayRooms({1, 0});
  ASSERT_EQ(ClaimFreeRoom(), 1);
  AbandonRoomSetup();
  EXPECT_EQ(StoredRoom(1).InUse, 0);
  EXPECT_EQ(StoredRoom(1).RoomNumber, 1);
  EXPECT_EQ(ClaimFreeRoom(), 1);
}

TEST_F(GameRooms, ARoomWhoseCreatorDiedDuringTheQuestionsIsFreeAgain) {
  // A creator's node, stopped dead at the questions: its room claimed, its choices never made.
  LayRooms({1});
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t creator = fork();
  if (creator == 0) {
    close(ready[0]);
    char index = static_cast<char>(ClaimFreeRoom());
    if (write(ready[1], &index, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char claimed = -1;
  ASSERT_EQ(read(ready[0], &claimed, 1), 1);
  close(ready[0]);
  ASSERT_EQ(claimed, 1);

  // Alive, he keeps it: neither the list nor another creator takes it from him.
  EXPECT_FALSE(FreeAbandonedRoom(1));
  EXPECT_EQ(JoinRoom(1, 7), JoinOutcome::NotWaiting);
  EXPECT_EQ(ClaimFreeRoom(), 2);
  EXPECT_FALSE(FreeAbandonedRoom(2)) << "nor this node's own room in set-up";
  AbandonRoomSetup();

  kill(creator, SIGKILL);
  waitpid(creator, nullptr, 0);
  ASSERT_TRUE(InSetUp(StoredRoom(1))) << "the file still shows his room in set-up";
  EXPECT_EQ(JoinRoom(1, 7), JoinOutcome::NotActive) << "a join finds it free";
  EXPECT_EQ(StoredRoom(1).InUse, 0);
  EXPECT_EQ(ClaimFreeRoom(), 1) << "the next creator gets it";
  AbandonRoomSetup();

  // Rooms an earlier version left with nobody seated: the room list frees them, and so does
  // the next creator.
  GameRoom left;
  SetStartPosition(left);
  left.BlackSeat = left.WhiteSeat = VacantId;
  left.InUse = 1;
  std::vector<uint8_t> file;
  for (int k = 0; k < 2; ++k) {
    RoomBytes b = EncodeRoom(left);
    file.insert(file.end(), b.begin(), b.end());
  }
  SetBytes("GAMES.DAT", file);
  EXPECT_TRUE(FreeAbandonedRoom(1));
  EXPECT_EQ(ListedRoom.InUse, 0);
  EXPECT_EQ(StoredRoom(1).InUse, 0);
  EXPECT_FALSE(FreeAbandonedRoom(1)) << "freed once";
  EXPECT_EQ(ClaimFreeRoom(), 0);
  AbandonRoomSetup();
}

class GameEnd : public GameRooms {
 protected:
  // Room 0 over: black (player `black`) 3 discs against white's 1 after two passes.
  void LayFinishedGame(int16_t black, int16_t white, bool draw = false) {
    GameRoom room;
    room.BlackSeat = black;
    room.WhiteSeat = white;
    room.Board[0] = room.Board[1] = room.Board[2] = CellBlack;
    room.Board[3] = CellWhite;
    if (draw) room.Board[2] = CellWhite;  // 2 against 2
    room.PassCount = 2;
    room.InUse = 1;
    room.MoveCount = 40;
    RoomBytes b = EncodeRoom(room);
    SetBytes("GAMES.DAT", std::vector<uint8_t>(b.begin(), b.end()));
    CurrentRoom = room;
  }
};

TEST_F(GameEnd, BothSeatsEndingCreditOnceAndFreeTheRoom) {
  uint16_t anna = AddRecord("ANNA", 1, 1, 4);
  uint16_t bert = AddRecord("BERT", 1, 1, 9);
  LayFinishedGame(static_cast<int16_t>(anna), static_cast<int16_t>(bert));
  GameRoom seen_by_second = CurrentRoom;

  GameEnding first = EndGame();
  EXPECT_TRUE(first.ended_here);
  EXPECT_EQ(first.result, CellBlack);
  EXPECT_EQ(first.winner, anna);
  CurrentRoom = seen_by_second;
  GameEnding second = EndGame();
  EXPECT_FALSE(second.ended_here);
  EXPECT_EQ(second.winner, anna) << "the second screen still announces the winner";

  EXPECT_EQ(StoredPlayer(anna).GamesWon, 5);
  EXPECT_EQ(StoredPlayer(bert).GamesWon, 9);
  GameRoom freed = StoredRoom(0);
  EXPECT_EQ(freed.InUse, 0);
  EXPECT_EQ(freed.Waiting, 1);
  EXPECT_EQ(freed.AtBoard, 1);
  EXPECT_EQ(freed.BlackSeat, VacantId);
  EXPECT_EQ(freed.WhiteSeat, VacantId);
  EXPECT_EQ(freed.MoveCount, 0);
  EXPECT_EQ(freed.Turn, CellBlack);
  EXPECT_EQ(CountDiscs(freed.Board).empty, 64);
  EXPECT_EQ(CurrentRoom, freed);
}

TEST_F(GameEnd, DrawsComputerWinsAndMissingRecordsCreditNobody) {
  uint16_t anna = AddRecord("ANNA", 1, 1, 4);
  struct Case {
    const char* what;
    int16_t black, white;
    bool draw;
  } cases[] = {
      {"draw", static_cast<int16_t>(anna), 0, true},
      {"computer wins", ComputerId, static_cast<int16_t>(anna), false},
      {"winner's record past the end of the file", 7, static_cast<int16_t>(anna), false},
  };
  for (const Case& c : cases) {
    LayFinishedGame(c.black, c.white, c.draw);
    std::vector<uint8_t> players = Bytes(kPlayersFile);
    EXPECT_TRUE(EndGame().ended_here) << c.what;
    EXPECT_EQ(Bytes(kPlayersFile), players) << c.what;
    EXPECT_EQ(StoredRoom(0).InUse, 0) << c.what;
  }
}

TEST_F(GameEnd, AGameStillGoingInTheFileIsNotEnded) {
  AddRecord("ANNA");
  LayFinishedGame(0, 0);
  GameRoom over = CurrentRoom;
  CurrentRoom.PassCount = 0;
  CurrentRoom.Board[5] = CellEmpty;
  WriteRoom();  // the file's copy goes on (no passes, cells left)
  CurrentRoom = over;
  EXPECT_FALSE(EndGame().ended_here);
  EXPECT_EQ(StoredRoom(0).InUse, 1);
}

TEST_F(GameRooms, FileErrorsAreRuntimeErrors) {
  LayRooms({1, 1});
  auto code_of = [](auto operation) -> int {
    try {
      operation();
    } catch (const platform::RuntimeFault& fault) {
      return fault.code;
    }
    return 0;
  };
  platform::testing::SetReadFailPath(Path("GAMES.DAT").string());
  EXPECT_EQ(code_of([] { ReadRoom(0); }), platform::kDeviceReadFault);
  EXPECT_EQ(code_of([] { ClaimFreeRoom(); }), platform::kDeviceReadFault);
  platform::testing::ClearFileFaults();

  platform::testing::SetWriteBudget(10);
  CurrentRoom = StoredRoom(1);
  CurrentRoom.MoveCount = 99;
  EXPECT_EQ(code_of([] { WriteRoom(); }), platform::kDiskFull);
  platform::testing::ClearFileFaults();
  EXPECT_EQ(StoredRoom(0).BlackSeat, 10);

  platform::testing::SetOpenDeniedPath(Path("GAMES.DAT").string());
  EXPECT_EQ(code_of([] { JoinRoom(0, 1); }), platform::kDosAccessDenied);
}

}  // namespace
}  // namespace game
