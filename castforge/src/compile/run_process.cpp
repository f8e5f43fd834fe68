// posix_spawnp with file actions for the folder and the redirections.
#include "castforge/src/compile/run_process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace castforge::compile {
namespace {

std::string system_error(int error) {
  return std::strerror(error);
}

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

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 128;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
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
  std::vector<std::string> args = run.argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, argv[0], actions.get(), nullptr, argv.data(), environ);
  if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
  if (spawned != 0) {
    if (pipe_fds[0] >= 0) ::close(pipe_fds[0]);
    return std::unexpected(system_error(spawned));
  }
  if (run.nice != 0)
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(pid), ::getpriority(PRIO_PROCESS, 0) + run.nice);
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
  return wait_for(pid);
}

}  // namespace castforge::compile
