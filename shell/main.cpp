#include "platform/dos/runtime.h"
#include "shell/door_main.h"

int main(int argc, char** argv) {
  return platform::RunProgram(argc, argv, shell::DoorMain);
}
