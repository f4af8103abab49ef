// The two screens that show a game board: the seated caller's, on which he plays his moves,
// passes, chats with the other seat and leaves (and, against the computer, on which the
// computer's turns are played), and the onlooker's, which follows a game every five seconds and
// changes nothing. Both are opened from the lobby and return to it.
//
// A seat's screen changes only what it means to change (AtBoard, its own move or pass) on the
// room as the file holds it, under the room's lock: a move is written only on the position it
// was chosen on. A game is ended once, by whichever seat's node finds it over first; that node
// tells the other seat the result, so both, and an onlooker who sees the final position, show
// the result the game really had.
#pragma once

namespace screens {

// game::CurrentRoom holds a room in play in which the caller (CurrentPlayer) holds a seat.
void GameScreen();
// game::CurrentRoom holds a room in play.
void WatchScreen();

}  // namespace screens
