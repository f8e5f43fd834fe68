// What the download's tests share: a python3 HTTP server on 127.0.0.1 that serves a folder and
// trickles anything under /slow/, and a test archive whose "zig" hands "cc" to gcc.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "castforge/src/compile/run_process.hpp"
#include "velmor-base/src/child_process.hpp"
#include "velmor-base/src/sha256.hpp"
#include "velmor/src/recompile/recompile_test_support.hpp"
#include "velmor/src/zig/zig_sources.hpp"

namespace velmor::zig::testing {

// Serves `root` with http.server's handler on an ephemeral port, written to a file once bound;
// a path under /slow/ answers with a large length and a kilobyte every 20 ms instead.
inline constexpr const char* SERVER_SCRIPT = R"(import http.server, sys, time, os
root, port_file = sys.argv[1], sys.argv[2]
class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *a, **k):
        super().__init__(*a, directory=root, **k)
    def log_message(self, *a):
        pass
    def do_GET(self):
        if not self.path.startswith('/slow/'):
            return super().do_GET()
        self.send_response(200)
        self.send_header('Content-Length', str(10 ** 7))
        self.end_headers()
        try:
            while True:
                self.wfile.write(b'z' * 1024)
                self.wfile.flush()
                time.sleep(0.02)
        except OSError:
            pass
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
server.daemon_threads = True
with open(port_file + '.new', 'w') as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + '.new', port_file)
server.serve_forever()
)";

class HttpServer {
 public:
  explicit HttpServer(const std::filesystem::path& root) {
    const std::filesystem::path script = root.parent_path() / "server.py";
    const std::filesystem::path port_file = root.parent_path() / "server.port";
    std::filesystem::remove(port_file);
    std::ofstream(script) << SERVER_SCRIPT;
    auto child =
        base::ChildProcess::start("python3", {script.string(), root.string(), port_file.string()});
    if (!child) {
      ADD_FAILURE() << "python3 could not start, " << child.error();
      return;
    }
    child_.emplace(std::move(*child));
    for (int i = 0; i < 1000 && !std::filesystem::exists(port_file); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream in(port_file);
    in >> port_;
    if (port_ == 0) ADD_FAILURE() << "the test server gave no port";
  }
  // Ended by its PID (the child's owner kills and reaps it).
  ~HttpServer() = default;
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  [[nodiscard]] std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  std::optional<base::ChildProcess> child_;
  int port_ = 0;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The archive: one folder whose "zig" writes down its arguments in the marker, then runs the
// system's gcc on what follows "cc", whatever the search path.
inline std::filesystem::path write_test_archive(const std::filesystem::path& path,
                                                const std::filesystem::path& marker) {
  const std::filesystem::path work = path.parent_path() / "archive-work";
  std::filesystem::remove_all(work);
  recompile::testing::write_script(
      work / "zig-x86_64-linux-0.17.0" / "zig",
      "#!/bin/sh\necho \"$@\" >> '" + marker.string() +
          "'\n[ \"$1\" = cc ] || exit 9\nshift\nPATH=/usr/bin:/bin exec gcc \"$@\"\n");
  std::filesystem::create_directories(path.parent_path());
  castforge::compile::ProcessRun tar;
  tar.argv = {"tar", "-cJf", path.string(), "-C", work.string(), "zig-x86_64-linux-0.17.0"};
  const auto ran = castforge::compile::run_process(tar);
  EXPECT_TRUE(ran && *ran == 0);
  std::filesystem::remove_all(work);
  return path;
}

// A search path of links to the named programs of /usr/bin alone.
inline std::filesystem::path search_path_of(const std::filesystem::path& folder,
                                            const std::vector<std::string>& programs) {
  std::filesystem::create_directories(folder);
  for (const std::string& p : programs) {
    std::filesystem::create_symlink("/usr/bin/" + p, folder / p);
  }
  return folder;
}

inline std::string sha256_of(const std::filesystem::path& path) {
  const std::string bytes = read_file(path);
  return base::to_hex(base::Sha256::of(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
}

}  // namespace velmor::zig::testing
