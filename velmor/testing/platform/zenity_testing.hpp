// A stand-in `zenity` first on PATH for one test: it writes down its arguments, prints the
// answer it is given and exits with the given code. PATH is put back afterwards.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace velmor::platform::testing {

class StandInZenity {
 public:
  StandInZenity() {
    std::string name = (std::filesystem::temp_directory_path() / "velmor-zenity-XXXXXX").string();
    if (::mkdtemp(name.data()) != nullptr) folder_ = name;
    std::filesystem::create_directories(bin());
    {
      std::ofstream script(bin() / "zenity");
      // Each argument ends with a NUL, so arguments holding line feeds stay whole.
      script << "#!/bin/sh\n"
                "dir=$(dirname \"$0\")\n"
                "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$dir/argv.tmp\"\n"
                "mv \"$dir/argv.tmp\" \"$dir/argv\"\n"
                "echo run >> \"$dir/runs\"\n"
                "cat \"$dir/answer\" 2>/dev/null\n"
                "exit $(cat \"$dir/code\" 2>/dev/null || echo 0)\n";
    }
    std::filesystem::permissions(bin() / "zenity", std::filesystem::perms::owner_all);
    if (const char* old = ::getenv("PATH")) old_path_ = old;
    use_path(bin().string() + ":" + old_path_.value_or(""));
  }
  ~StandInZenity() {
    if (old_path_) {
      use_path(*old_path_);
    } else {
      ::unsetenv("PATH");
    }
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
  }
  StandInZenity(const StandInZenity&) = delete;
  StandInZenity& operator=(const StandInZenity&) = delete;

  // What it prints and how it exits next time.
  void answer(std::string_view text, int code = 0) const {
    std::ofstream(bin() / "answer", std::ios::binary) << text;
    std::ofstream(bin() / "code") << code;
  }
  // No zenity on PATH at all, until the stand-in goes.
  void remove() {
    std::filesystem::remove(bin() / "zenity");
    use_path("/nonexistent-velmor-bin");
  }

  // The arguments of the last run; none before the first.
  [[nodiscard]] std::optional<std::vector<std::string>> arguments() const {
    std::ifstream in(bin() / "argv", std::ios::binary);
    if (!in) return std::nullopt;
    const std::string all{std::istreambuf_iterator<char>(in), {}};
    std::vector<std::string> out;
    for (std::size_t start = 0; start < all.size();) {
      const std::size_t end = all.find('\0', start);
      out.push_back(all.substr(start, end - start));
      start = end + 1;
    }
    return out;
  }
  [[nodiscard]] std::size_t runs() const {
    std::ifstream in(bin() / "runs");
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }

  // The folder put first on PATH, inside the stand-in's own temporary folder.
  [[nodiscard]] std::filesystem::path bin() const { return folder_ / "bin"; }

 private:
  static void use_path(const std::string& path) { ::setenv("PATH", path.c_str(), 1); }

  std::filesystem::path folder_;
  std::optional<std::string> old_path_;
};

}  // namespace velmor::platform::testing
