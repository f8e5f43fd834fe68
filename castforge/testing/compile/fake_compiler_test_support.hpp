// Tests of the compile step: a folder with compilers made of shell scripts that log their
// command lines and the start and end of each unit, and make the object they are asked for.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "castforge/src/compile/c_compiler.hpp"
#include "velmor-base/src/result.hpp"

namespace castforge::compile::testing {

class FakeCompilers {
 public:
  FakeCompilers() {
    std::string pattern = (std::filesystem::temp_directory_path() / "castforge-cc-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) velmor::base::fatal("could not make a folder");
    folder_ = pattern;
  }
  ~FakeCompilers() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  FakeCompilers(const FakeCompilers&) = delete;
  FakeCompilers& operator=(const FakeCompilers&) = delete;

  [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }

  // An executable script named `name` with the body after "#!/bin/sh".
  std::filesystem::path script(const std::string& name, const std::string& body) const {
    const std::filesystem::path path = folder_ / name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
    return path;
  }

  // A compiler whose version text is `version`; each compile or link appends its folder and
  // command line to "argv.log", "start <unit>" and "end <unit>" around a pause to "events.log",
  // fails for units whose name holds "bad", else makes its "-o" file. With `together` above 0
  // it pauses instead until that many units have started (5 s at most).
  CCompiler compiler(const std::string& version, const std::string& pause = "0.2",
                     int together = 0) const {
    const std::string log = "'" + (folder_ / "argv.log").string() + "'";
    const std::string events = "'" + (folder_ / "events.log").string() + "'";
    std::string body;
    body += "for a; do if [ \"$a\" = --version ]; then echo '" + version + "'; exit 0; fi; done\n";
    body += "echo \"$(pwd) $*\" >> " + log + "\n";
    body += "unit=; out=\n";
    body += "while [ $# -gt 0 ]; do case \"$1\" in -c) unit=$2; shift;; -o) out=$2; shift;; esac;";
    body += " shift; done\n";
    body += "if [ -n \"$unit\" ]; then name=$(basename \"$unit\")\n";
    body += "  echo \"start $name\" >> " + events + "\n";
    if (together > 0) {
      body += "  i=0; while [ $(grep -c start " + events + ") -lt " + std::to_string(together) +
              " ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i+1)); done\n";
    } else {
      body += "  sleep " + pause + "\n";
    }
    body += "  echo \"end $name\" >> " + events + "\n";
    body += "  case \"$name\" in *bad*) exit 1;; esac; fi\n";
    body += ": > \"$out\"\n";
    return {script("fakecc", body).string(), {}};
  }

  [[nodiscard]] std::vector<std::string> lines(const std::string& log) const {
    std::ifstream in(folder_ / log);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 private:
  std::filesystem::path folder_;
};

}  // namespace castforge::compile::testing
