// Starts a test's own Xvfb (and openbox), and runs one test of this program on it.
#include "testing/display/own_display.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <expected>
#include <optional>
#include <thread>
#include <vector>

#include "testing/fixtures/scoped_env.hpp"
#include "velmor-base/src/child_process.hpp"

// Last: X11's macros (None, Status) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace velmor::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto START_LIMIT = 10s;

// The number Xvfb writes to the descriptor once it listens; nothing when it gave none in time.
std::optional<std::string> read_display_number(int fd) {
  std::string text;
  const auto until = std::chrono::steady_clock::now() + START_LIMIT;
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[32];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    if (text.find('\n') != std::string::npos) break;
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (text.empty()) return std::nullopt;
  return ":" + text;
}

// The window manager announces itself on the root window once it manages windows.
bool window_manager_running(const std::string& display) {
  Display* x = XOpenDisplay(display.c_str());
  if (x == nullptr) return false;
  const Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", True);
  bool found = false;
  if (check != None) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x, DefaultRootWindow(x), check, 0, 1, False, XA_WINDOW, &type, &format,
                           &count, &after, &data) == Success) {
      found = count == 1;
    }
    if (data != nullptr) XFree(data);
  }
  XCloseDisplay(x);
  return found;
}

}  // namespace

struct OwnDisplay::Processes {
  std::optional<base::ChildProcess> server;
  std::optional<base::ChildProcess> window_manager;

  // The window manager first: it would lose its server otherwise. Each is asked to end, so
  // that the server removes its lock and socket; a child's destructor kills what is left.
  void end() {
    for (auto* child : {&window_manager, &server}) {
      if (!*child) continue;
      ::kill((*child)->pid(), SIGTERM);
      (void)(*child)->wait_for(std::chrono::seconds(5));
      child->reset();
    }
  }
};

namespace {

constexpr int START_ATTEMPTS = 3;

// Servers that choose their display number at the same time can take each other's sockets, so
// every start on this machine (start_xvfb.sh's too) holds this lock until its server answers.
class StartLock {
 public:
  StartLock() : fd_(::open("/tmp/.velmor-xvfb-start.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
    if (fd_ >= 0) (void)::flock(fd_, LOCK_EX);
  }
  ~StartLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  StartLock(const StartLock&) = delete;
  StartLock& operator=(const StartLock&) = delete;

 private:
  int fd_;
};

bool display_answers(const std::string& display) {
  Display* x = XOpenDisplay(display.c_str());
  if (x == nullptr) return false;
  XCloseDisplay(x);
  return true;
}

// One try at the server (and its window manager): the display's name, or what went wrong.
std::expected<std::string, std::string> start_display(OwnDisplay::Processes& processes,
                                                      std::string_view screen,
                                                      bool window_manager) {
  // The write end is inherited by the server only: it is made without close-on-exec and
  // closed here as soon as the server has it.
  int ends[2] = {-1, -1};
  if (::pipe(ends) != 0) return std::unexpected("could not make the display pipe");
  ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
  auto server =
      base::ChildProcess::start("Xvfb", {"-displayfd", std::to_string(ends[1]), "-screen", "0",
                                         std::string(screen), "-nolisten", "tcp", "-noreset"});
  ::close(ends[1]);
  if (!server) {
    ::close(ends[0]);
    return std::unexpected("could not start Xvfb: " + server.error());
  }
  processes.server = std::move(*server);
  const auto display = read_display_number(ends[0]);
  ::close(ends[0]);
  if (!display) return std::unexpected("Xvfb gave no display number");
  if (!display_answers(*display))
    return std::unexpected("Xvfb's display " + *display + " does not answer");
  if (!window_manager) return *display;
  const ScopedEnv variable("DISPLAY", display->c_str());
  auto wm = base::ChildProcess::start("openbox", {"--sm-disable"});
  if (!wm) return std::unexpected("could not start openbox: " + wm.error());
  processes.window_manager = std::move(*wm);
  const auto until = std::chrono::steady_clock::now() + START_LIMIT;
  while (!window_manager_running(*display)) {
    if (std::chrono::steady_clock::now() > until) {
      return std::unexpected("openbox did not take the display " + *display);
    }
    std::this_thread::sleep_for(20ms);
  }
  return *display;
}

}  // namespace

OwnDisplay::OwnDisplay(std::string_view screen, bool window_manager)
    : processes_(std::make_unique<Processes>()) {
  const StartLock lock;
  std::string failures;
  for (int attempt = 1; attempt <= START_ATTEMPTS; ++attempt) {
    auto display = start_display(*processes_, screen, window_manager);
    if (display) {
      display_ = *display;
      return;
    }
    failures += "\n  attempt " + std::to_string(attempt) + ": " + display.error();
    processes_->end();
  }
  ADD_FAILURE() << "no display of this test's own:" << failures;
}

OwnDisplay::~OwnDisplay() {
  processes_->end();
}

bool OwnDisplay::run_test(std::string_view test) const {
  if (display_.empty()) return false;
  const ScopedEnv variable("DISPLAY", display_.c_str());
  // The child's window tests take this display over the shared one (test_display()).
  const ScopedEnv own(OWN_DISPLAY_VARIABLE, display_.c_str());
  auto child = base::ChildProcess::start(
      "/proc/self/exe", {"--gtest_also_run_disabled_tests", "--gtest_filter=" + std::string(test)});
  if (!child) {
    ADD_FAILURE() << "could not run " << test << ": " << child.error();
    return false;
  }
  const auto exit = child->wait_for(std::chrono::minutes(2));
  if (!exit) {
    ADD_FAILURE() << test << " did not end";
    return false;
  }
  return exit->code == 0 && exit->signal == 0;
}

std::string own_display_of_this_test() {
  const char* display = std::getenv(OWN_DISPLAY_VARIABLE);
  return display != nullptr ? display : "";
}

}  // namespace velmor::testing
