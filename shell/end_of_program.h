// The end of every run, whatever its cause: a normal return, a refusal, a lost carrier, the end of
// the caller's time, or a runtime error.
#pragma once

namespace shell {

// Runs once, first among the exit handlers. When the caller was accepted: takes him out of the
// game if he was inside (Online and Playing cleared, his presence let go), writes the score
// bulletin and gives his terminal back. Then logs a runtime error and clears it so that the
// process still ends with exit code 0.
void EndOfProgram();

// Seams for tests: the score bulletin (WriteScoreBulletin unless replaced), and a replacement for
// the steps that give the caller's terminal back and close the port. Both run only once the caller
// was accepted.
using EndStep = void (*)();
void SetBulletinWriter(EndStep step);
void SetTerminalRestore(EndStep step);

}  // namespace shell
