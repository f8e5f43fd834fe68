// posix_spawnp with file actions for the folder and the redirections.
#include "castforge/src/compile/run_process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

// Starts a program with the caller's environment and waits for it, turning the way it ended into
// one number. run_process sets up folder and redirections, spawns, adjusts the niceness, drains
// the pipe if output is wanted, and then waits either without a bound or by polling up to the
// limit. Every started process is waited for before the answer.
extern char** environ;

namespace castforge::compile {
namespace {

std::string system_error(int error) {
  return std::strerror(error);
}

// Frees the actions on each way out of run_process, early errors included. Not copyable, since two
// copies would destroy the same actions twice.
class FileActions {
 public:
  FileActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
};

int exit_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Follows the shell's convention: a process ended by SIGKILL, signal 9, gives 137.
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    // A signal that interrupts the wait is no answer about the child, so the wait starts again.
    if (errno != EINTR) return 128;
  }
  return exit_code(status);
}

// The exit within the limit; else the process group (the compiler driver and the passes it
// runs) is killed and reaped.
int wait_within(pid_t pid, std::chrono::milliseconds limit) {
  constexpr auto POLL = std::chrono::milliseconds(5);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) return exit_code(status);
    if (got < 0 && errno != EINTR) return 128;
    // Checked after waitpid, so a process that has already ended gives its own exit code even when
    // the limit has just passed.
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(POLL);
  }
  ::kill(-pid, SIGKILL);
  (void)wait_for(pid);
  return STOPPED_AT_LIMIT;
}

}  // namespace

velmor::base::Result<int, std::string> run_process(const ProcessRun& run) {
  velmor::base::check(!run.argv.empty(), "a process without a program");
  FileActions actions;
  if (!run.folder.empty()) {
    ::posix_spawn_file_actions_addchdir_np(actions.get(), run.folder.c_str());
  }
  int pipe_fds[2] = {-1, -1};
  if (run.output != nullptr) {
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(system_error(errno));
    ::posix_spawn_file_actions_adddup2(actions.get(), pipe_fds[1], 1);
    ::posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0);
  } else if (run.quiet) {
    ::posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0);
  }
  std::vector<char*> argv;
  // The spawn call wants pointers to writable characters, so the arguments are copied. The copies
  // must stay unchanged until the spawn, as argv points into them.
  std::vector<std::string> args = run.argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const bool bounded = run.limit.count() > 0 && run.output == nullptr;
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  if (bounded) {
    // A group of its own, so that a stop reaches the passes a compiler driver starts.
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    ::posix_spawnattr_setpgroup(&attributes, 0);
  }
  pid_t pid = 0;
  const int spawned =
      ::posix_spawnp(&pid, argv[0], actions.get(), &attributes, argv.data(), environ);
  ::posix_spawnattr_destroy(&attributes);
  // Our copy of the write end must go before reading: while it is open, the read loop would never
  // see the end of the output.
  if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
  // posix_spawnp returns the error number itself, so errno is not consulted.
  if (spawned != 0) {
    if (pipe_fds[0] >= 0) ::close(pipe_fds[0]);
    return std::unexpected(system_error(spawned));
  }
  if (run.nice != 0)
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(pid), ::getpriority(PRIO_PROCESS, 0) + run.nice);
  // The pipe is drained before the wait. A child with more output than the pipe holds would
  // otherwise block on writing while we block on its exit.
  if (run.output != nullptr) {
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
      if (got > 0) {
        run.output->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        break;
      }
    }
    ::close(pipe_fds[0]);
  }
  return bounded ? wait_within(pid, run.limit) : wait_for(pid);
}

}  // namespace castforge::compile
