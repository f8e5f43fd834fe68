// Child processes through posix_spawnp: the argument list as it is, the pipe, the waits.
#include "velmor-base/src/child_process.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits>
#include <thread>
#include <utility>

extern char** environ;  // NOLINT(readability-redundant-declaration): the child's environment

namespace velmor::base {
namespace {

std::string system_error(int error) {
  return std::strerror(error);
}

ChildExit exit_of(int status) {
  ChildExit e;
  if (WIFEXITED(status)) e.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) e.signal = WTERMSIG(status);
  return e;
}

// The spawn's file actions and attributes, released whatever happens.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
};

void close_quietly(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

Result<ChildProcess, std::string> ChildProcess::start(const std::string& program,
                                                      const std::vector<std::string>& arguments,
                                                      const ChildOptions& options) {
  // Both ends close on exec, so no other child holds the pipe open; the child's standard input
  // is a duplicate, which stays.
  int pipe_ends[2] = {-1, -1};
  if (options.input_pipe && ::pipe2(pipe_ends, O_CLOEXEC) != 0) {
    return std::unexpected(system_error(errno));
  }
  int output_ends[2] = {-1, -1};
  if (options.output_pipe && ::pipe2(output_ends, O_CLOEXEC) != 0) {
    const int error = errno;
    close_quietly(pipe_ends[0]);
    close_quietly(pipe_ends[1]);
    return std::unexpected(system_error(error));
  }
  int error_ends[2] = {-1, -1};
  if (options.capture_error && ::pipe2(error_ends, O_CLOEXEC) != 0) {
    const int error = errno;
    close_quietly(pipe_ends[0]);
    close_quietly(pipe_ends[1]);
    close_quietly(output_ends[0]);
    close_quietly(output_ends[1]);
    return std::unexpected(system_error(error));
  }
  SpawnSetup setup;
  if (options.discard_output) {
    posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (options.capture_error) {
    posix_spawn_file_actions_adddup2(&setup.actions, error_ends[1], STDERR_FILENO);
  }
  if (options.empty_input) {
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (options.input_pipe) {
    posix_spawn_file_actions_adddup2(&setup.actions, pipe_ends[0], STDIN_FILENO);
  }
  if (options.output_pipe) {
    posix_spawn_file_actions_adddup2(&setup.actions, output_ends[1], STDOUT_FILENO);
  }
  if (!options.folder.empty()) {
    posix_spawn_file_actions_addchdir_np(&setup.actions, options.folder.c_str());
  }
  // The child starts with no blocked signals and SIGPIPE at its default, whatever the parent
  // ignores or blocks.
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int error = ::posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attributes,
                                   argv.data(), environ);
  close_quietly(pipe_ends[0]);
  close_quietly(output_ends[1]);
  close_quietly(error_ends[1]);
  if (error != 0) {
    close_quietly(pipe_ends[1]);
    close_quietly(output_ends[0]);
    close_quietly(error_ends[0]);
    return std::unexpected(system_error(error));
  }
  if (options.nice != 0) {
    // Set from outside: the spawn has no attribute for it. A refusal leaves the child as it is.
    errno = 0;
    const int own = ::getpriority(PRIO_PROCESS, 0);
    if (errno == 0) (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(pid), own + options.nice);
  }
  // Writes wait in poll, so a child that stops reading cannot hold the writer for ever.
  if (pipe_ends[1] >= 0) {
    const int flags = ::fcntl(pipe_ends[1], F_GETFL);
    if (flags >= 0) (void)::fcntl(pipe_ends[1], F_SETFL, flags | O_NONBLOCK);
  }
  // Read as it comes, so a child that writes much never stalls on a full pipe.
  if (error_ends[0] >= 0) {
    const int flags = ::fcntl(error_ends[0], F_GETFL);
    if (flags >= 0) (void)::fcntl(error_ends[0], F_SETFL, flags | O_NONBLOCK);
  }
  return ChildProcess(pid, pipe_ends[1], output_ends[0], error_ends[0]);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      input_(std::exchange(other.input_, -1)),
      output_(std::exchange(other.output_, -1)),
      error_(std::exchange(other.error_, -1)),
      error_text_(std::exchange(other.error_text_, {})),
      exit_(std::exchange(other.exit_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    ChildProcess old(std::move(*this));
    pid_ = std::exchange(other.pid_, -1);
    input_ = std::exchange(other.input_, -1);
    output_ = std::exchange(other.output_, -1);
    error_ = std::exchange(other.error_, -1);
    error_text_ = std::exchange(other.error_text_, {});
    exit_ = std::exchange(other.exit_, std::nullopt);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  close_input();
  close_quietly(output_);
  if (pid_ >= 0 && !exit_) (void)kill();
  close_quietly(error_);
}

Status<std::string> ChildProcess::write_input(std::span<const std::byte> bytes,
                                              std::chrono::milliseconds stall_limit) {
  if (input_ < 0) return std::unexpected(std::string("the input is closed"));
  const auto fail = [&](std::string text) -> Status<std::string> {
    close_input();
    return std::unexpected(std::move(text));
  };
  while (!bytes.empty()) {
    const ssize_t n = ::write(input_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return fail(system_error(errno));
    pollfd waiting{input_, POLLOUT, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(stall_limit.count()));
    if (ready < 0 && errno != EINTR) return fail(system_error(errno));
    // A closed read end shows as an error or hang-up here and as EPIPE on the next write.
    if (ready == 0) {
      return fail(fmt::format("the child took no input for {} ms", stall_limit.count()));
    }
  }
  return {};
}

void ChildProcess::close_input() {
  close_quietly(input_);
}

Result<std::string, std::string> ChildProcess::read_output() {
  auto text = read_output(std::numeric_limits<std::size_t>::max());
  if (!text) return std::unexpected(std::move(text.error().text));
  return std::move(*text);
}

Result<std::string, OutputFailure> ChildProcess::read_output(std::size_t limit) {
  const auto failed = [](std::string text) {
    return std::unexpected(OutputFailure{.text = std::move(text)});
  };
  if (output_ < 0) return failed("the output is closed");
  std::string text;
  char buffer[4096];
  for (;;) {
    // A captured standard error is taken as it comes as well: a child held on a full error
    // pipe would never close its output. poll passes over the error end once it is closed (-1).
    pollfd ends[2] = {{output_, POLLIN, 0}, {error_, POLLIN, 0}};
    if (::poll(ends, 2, -1) < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      close_quietly(output_);
      return failed(system_error(error));
    }
    if (ends[1].revents != 0) drain_error();
    if (ends[0].revents == 0) continue;
    const ssize_t n = ::read(output_, buffer, sizeof buffer);
    if (n > 0) {
      if (static_cast<std::size_t>(n) > limit - text.size()) {
        close_quietly(output_);
        (void)kill();
        return std::unexpected(OutputFailure{.over_limit = true});
      }
      text.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    const int error = errno;
    close_quietly(output_);
    return failed(system_error(error));
  }
  close_quietly(output_);
  return text;
}

std::optional<ChildExit> ChildProcess::wait_for(std::chrono::milliseconds limit) {
  if (exit_ || pid_ < 0) return exit_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    drain_error();
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exit_ = exit_of(status);
      drain_error();
      return exit_;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      // Reaped elsewhere (SIGCHLD ignored, say): gone, with no status to tell.
      exit_ = ChildExit{.wait_error = errno};
      return exit_;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        std::chrono::milliseconds(5), deadline - now));
  }
}

ChildExit ChildProcess::kill() {
  if (exit_ || pid_ < 0) return exit_.value_or(ChildExit{});
  (void)::kill(pid_, SIGKILL);
  int status = 0;
  pid_t r = -1;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  exit_ = r == pid_ ? exit_of(status) : ChildExit{.wait_error = errno};
  drain_error();
  return *exit_;
}

const std::string& ChildProcess::error_text() {
  drain_error();
  return error_text_;
}

void ChildProcess::drain_error() {
  char buffer[4096];
  while (error_ >= 0) {
    const ssize_t n = ::read(error_, buffer, sizeof buffer);
    if (n > 0) {
      error_text_.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;  // nothing more for now; a program the child left running may still hold it
    } else {
      close_quietly(error_);  // its end, or a failure that ends it
    }
  }
}

void ChildProcess::detach() && {
  close_input();
  close_quietly(output_);
  close_quietly(error_);
  if (pid_ < 0 || exit_) return;
  std::thread([pid = std::exchange(pid_, -1)] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

std::string exit_status_text(const ChildExit& exit) {
  if (exit.signal != 0) return fmt::format("signal: {}", exit.signal);
  return fmt::format("exit code: {}", exit.code);
}

void ignore_broken_pipe_signal() {
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  (void)::sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace velmor::base
