// The end of every run, whatever its cause: a normal return, a refusal, a lost carrier, the end of
// the caller's time, or a runtime error.
#pragma once

namespace shell {

// Runs once, first among the exit handlers: gives the caller's terminal back when the caller was
// accepted, logs a runtime error and clears it so that the process still ends with exit code 0.
void EndOfProgram();

// Seams: the score bulletin (filled by the layer that writes it), and a replacement for the steps
// that give the caller's terminal back and close the port (tests). Both run only once the caller
// was accepted.
using EndStep = void (*)();
void SetBulletinWriter(EndStep step);
void SetTerminalRestore(EndStep step);

}  // namespace shell
