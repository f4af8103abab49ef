// Runs a built program (the door, a tool) as the BBS would: in a folder, with arguments and
// FLIPO_* settings, in a session of its own (no controlling terminal, so nothing is drawn on the
// terminal that runs the tests), and reports how it ended.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace flipo_test {

struct DoorRun {
  int exit_code = -1;      // the process's exit code, or -1 when a signal ended it
  int signal = 0;          // the signal that ended it, if one did
  bool timed_out = false;  // still running at the deadline (then killed)
  double seconds = 0;
};

class DoorProcess {
 public:
  DoorProcess(const std::string& program, const std::vector<std::string>& args,
              const std::string& cwd, const std::map<std::string, std::string>& env,
              std::vector<int> keep_fds = {}) {
    start_ = std::chrono::steady_clock::now();
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      if (chdir(cwd.c_str()) != 0) _exit(126);
      for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
      // Descriptors the test hands over keep their numbers (fd:N endpoints).
      for (int fd : keep_fds) (void)fd;
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(program.c_str()));
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
  }
  ~DoorProcess() {
    if (pid_ > 0 && !done_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  void Signal(int sig) const { kill(pid_, sig); }

  DoorRun Wait(double timeout_seconds) {
    DoorRun run;
    int status = 0;
    auto deadline = start_ + std::chrono::duration<double>(timeout_seconds);
    for (;;) {
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) break;
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        run.timed_out = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    done_ = true;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    return run;
  }

 private:
  pid_t pid_ = -1;
  bool done_ = false;
  std::chrono::steady_clock::time_point start_;
};

inline std::string DoorBinary() {
  return std::string(FLIPO_BINARY_DIR) + "/shell/flipo";
}

}  // namespace flipo_test
