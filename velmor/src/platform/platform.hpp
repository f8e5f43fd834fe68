// The host facilities the application reaches through small interfaces: the clocks, the
// environment, child processes, file dialogs, the monitor and the window system.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmor-base/src/result.hpp"

namespace velmor::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  [[nodiscard]] virtual std::chrono::steady_clock::time_point now() const = 0;
  [[nodiscard]] virtual std::chrono::system_clock::time_point system_now() const = 0;
};

class Environment {
 public:
  virtual ~Environment() = default;
  // The variable's value; nothing when it is unset.
  [[nodiscard]] virtual std::optional<std::string> get(std::string_view name) const = 0;
};

class ProcessSpawner {
 public:
  virtual ~ProcessSpawner() = default;
  // Starts the program (looked up in PATH when the name has no "/") with the arguments passed
  // as they are, through no shell, and does not wait for it.
  virtual base::Status<std::string> spawn(const std::string& program,
                                          const std::vector<std::string>& arguments) = 0;
};

struct FileFilter {
  std::string name{};
  std::vector<std::string> extensions{};  // without dots

  bool operator==(const FileFilter&) const = default;
};

// The X11 id of the window a picker belongs to; none: it has no parent.
using ParentWindow = std::optional<std::uint64_t>;

// Blocking pickers, shown from a worker thread; nothing when the user cancels or no picker can
// be shown.
class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // Whether a picker program can be started at all.
  [[nodiscard]] virtual bool available() const { return true; }
  virtual std::optional<std::filesystem::path> pick_file(std::string_view title,
                                                         const std::vector<FileFilter>& filters,
                                                         ParentWindow parent) = 0;
  virtual std::vector<std::filesystem::path> pick_files(std::string_view title,
                                                        const std::vector<FileFilter>& filters,
                                                        ParentWindow parent) = 0;
  virtual std::optional<std::filesystem::path> pick_folder(std::string_view title,
                                                           ParentWindow parent) = 0;
};

struct MonitorInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale_factor = 1.0;
};

class Monitor {
 public:
  virtual ~Monitor() = default;
  // The monitor the window is on; nothing when it is unknown.
  [[nodiscard]] virtual std::optional<MonitorInfo> current() const = 0;
};

namespace sdl {
class EventLoop;
struct WindowEvent;
struct DeviceEvent;
}  // namespace sdl

// What the window's event loop drives, on the main thread; the application record is one.
class WindowHandler {
 public:
  virtual ~WindowHandler() = default;
  // The loop starts or comes back: the window is made here.
  virtual void resumed(sdl::EventLoop& loop) = 0;
  virtual void window_event(sdl::EventLoop& loop, const sdl::WindowEvent& event) = 0;
  virtual void device_event(sdl::EventLoop& loop, const sdl::DeviceEvent& event) = 0;
  // The loop has handed over every waiting event and would sleep next.
  virtual void about_to_wait(sdl::EventLoop& loop) = 0;
  [[nodiscard]] virtual bool exit_requested() const = 0;
};

// The window and its event loop (one per process, on the main thread).
class WindowSystem {
 public:
  virtual ~WindowSystem() = default;
  // Runs the handler until the window closes or it asks to leave; the error says why the loop
  // could not run or ended early.
  virtual base::Status<std::string> run(WindowHandler& handler) = 0;
};

// Every facility of one run.
struct Platform {
  std::unique_ptr<Clock> clock;
  std::unique_ptr<Environment> environment;
  std::unique_ptr<ProcessSpawner> processes;
  // Shared with the picker's worker, which may outlive the application's record.
  std::shared_ptr<FileDialogs> file_dialogs;
  std::unique_ptr<Monitor> monitor;
  std::unique_ptr<WindowSystem> windows;
};

// This machine's clocks, environment, processes, pickers and SDL window system; the monitor is
// a stand-in (none known).
[[nodiscard]] Platform host_platform();

// This machine's environment variables and child processes alone, for owners of their own.
[[nodiscard]] std::unique_ptr<Environment> host_environment();
[[nodiscard]] std::unique_ptr<ProcessSpawner> host_processes();

}  // namespace velmor::platform
