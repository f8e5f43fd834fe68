// Tests that compile C against kestle.h: a scratch folder holding the header, and the compile
// and run of a program in it with a named C compiler.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "castforge/src/codegen/kestle_text.hpp"
#include "testing/native/library_writer.hpp"
#include "velmor-base/src/result.hpp"

namespace castforge::codegen::testing {

// A fresh folder under the temporary folder with kestle.h in it, removed at the end.
class CScratch {
 public:
  CScratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "castforge-c-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) velmor::base::fatal("could not make a folder");
    folder_ = pattern;
    write("kestle.h", std::string(kestle_text()));
  }
  ~CScratch() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  CScratch(const CScratch&) = delete;
  CScratch& operator=(const CScratch&) = delete;

  [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }

  // Writes name with text into the folder; its path.
  std::filesystem::path write(const std::string& name, const std::string& text) const {
    const std::filesystem::path path = folder_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // Compiles sources with cc and options into output in the folder; the output's path, or the
  // compiler's complaint.
  [[nodiscard]] velmor::base::Result<std::filesystem::path, std::string> compile(
      const std::string& cc, const std::vector<std::string>& options,
      const std::vector<std::filesystem::path>& sources, const std::string& output) const {
    std::vector<std::string> args = {cc, "-I", folder_.string(), "-o", (folder_ / output).string()};
    args.insert(args.end(), options.begin(), options.end());
    for (const auto& s : sources) args.push_back(s.string());
    if (auto built = velmor::testing::native::run_program(args, folder_ / (output + ".log"));
        !built) {
      return std::unexpected(built.error());
    }
    return folder_ / output;
  }

  // Runs a program; what it wrote, or its complaint when it failed.
  [[nodiscard]] velmor::base::Result<std::string, std::string> run(
      const std::vector<std::string>& args) const {
    const std::filesystem::path log = folder_ / "run.log";
    if (auto ran = velmor::testing::native::run_program(args, log); !ran) {
      return std::unexpected(ran.error());
    }
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::filesystem::path folder_;
};

}  // namespace castforge::codegen::testing
