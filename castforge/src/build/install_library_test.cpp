// Installing: the staged copy, the SHA-256 file, the old library kept, the folder's checks.
#include "castforge/src/build/install_library.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "castforge/abi/src/checked_open.hpp"
#include "castforge/testing/build/build_test_support.hpp"
#include "velmor-base/src/sha256.hpp"
#include "velmor-core/src/native_code/native_code.hpp"

namespace castforge::build {
namespace {

// Runs real installs in a scratch home and looks at the files they leave. The first test installs
// three times to follow the target, its digest and the old copies; the second asks the loader's
// lookup whether it accepts the result as modes and links change; the third provokes errors and
// compares their text. Each test has its own scratch home, but the steps inside a test build on
// one another, so their order counts.
constexpr std::uint64_t INSTALL_TITLE = 0x00040000000F7E00;

std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string digest_of(const std::string& text) {
  // The digest file is expected to hold the hex digits and one newline, nothing else.
  return velmor::base::to_hex(velmor::base::Sha256::of(
             {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()})) +
         "\n";
}

TEST(InstallLibrary, TheNewLibraryTakesTheNameAndTheOldOneIsKept) {
  testing::ScratchHome home;
  const auto built = home.folder() / "built.so";
  std::ofstream(built) << "first";
  const auto first = install_library(built, INSTALL_TITLE);
  ASSERT_TRUE(first) << first.error();
  const auto target = home.install_dir() / "00040000000F7E00.so";
  EXPECT_EQ(*first, target);
  EXPECT_EQ(read(target), "first");
  EXPECT_EQ(read(abi::sha256_file_of(target)), digest_of("first"));
  struct stat st{};
  ASSERT_EQ(::stat(home.install_dir().c_str(), &st), 0);
  // The install made this folder itself, open to its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(abi::sha256_file_of(target).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The same source path with new contents, so the second install has a library to move aside.
  std::ofstream(built) << "second";
  ASSERT_TRUE(install_library(built, INSTALL_TITLE));
  EXPECT_EQ(read(target), "second");
  EXPECT_EQ(read(abi::sha256_file_of(target)), digest_of("second"));
  // .old0 is the first free name, and the staged file is gone because it was renamed and not
  // copied.
  EXPECT_EQ(read(home.install_dir() / "00040000000F7E00.so.old0"), "first");
  EXPECT_FALSE(std::filesystem::exists(home.install_dir() / "00040000000F7E00.so.new"));

  // Old libraries that cannot be removed (here: folders) are skipped for the next free name.
  for (int n = 0; n < 16; ++n) {
    // The earlier install left .old0 as a file, which has to go before a folder can take its name.
    std::filesystem::remove(home.install_dir() / fmt::format("00040000000F7E00.so.old{}", n));
    // The inner folder x matters: an empty folder would be removed by the install, one with
    // contents is not.
    std::filesystem::create_directories(home.install_dir() /
                                        fmt::format("00040000000F7E00.so.old{}/x", n));
  }
  std::ofstream(built) << "third";
  ASSERT_TRUE(install_library(built, INSTALL_TITLE));
  // With .old0 to .old15 blocked, the library goes to the fallback name, one past the cleared
  // range.
  EXPECT_EQ(read(home.install_dir() / "00040000000F7E00.so.old16"), "second");
  EXPECT_EQ(read(target), "third");
}

TEST(InstallLibrary, TheLoaderFindsOnlyALibraryOfOursThatOthersCannotWrite) {
  testing::ScratchHome home;
  const auto built = home.folder() / "built.so";
  std::ofstream(built) << "code";
  // Nothing is installed yet, so the lookup has nothing to return.
  EXPECT_EQ(velmor::core::native_code::installed_library_path(INSTALL_TITLE), std::nullopt);
  const auto target = install_library(built, INSTALL_TITLE);
  ASSERT_TRUE(target);
  EXPECT_EQ(velmor::core::native_code::installed_library_path(INSTALL_TITLE), *target);
  ::chmod(target->c_str(), 0666);
  // Mode 0666 lets others write the file, which is enough for the lookup to turn it down.
  EXPECT_EQ(velmor::core::native_code::installed_library_path(INSTALL_TITLE), std::nullopt);
  ::chmod(target->c_str(), 0600);
  ::chmod(home.install_dir().c_str(), 0777);
  // The file is back at 0600, so the folder's 0777 is the one thing left to refuse.
  EXPECT_EQ(velmor::core::native_code::installed_library_path(INSTALL_TITLE), std::nullopt);
  ::chmod(home.install_dir().c_str(), 0700);
  // Modes are restored first, and the link leads to the very same bytes, so the refusal comes from
  // the link.
  std::filesystem::rename(*target, home.folder() / "moved.so");
  std::filesystem::create_symlink(home.folder() / "moved.so", *target);
  EXPECT_EQ(velmor::core::native_code::installed_library_path(INSTALL_TITLE), std::nullopt);
}

TEST(InstallLibrary, ErrorsNameThePlace) {
  testing::ScratchHome home;
  const auto built = home.folder() / "built.so";
  std::ofstream(built) << "code";
  // A stale staged file, even a link, is replaced and never written through.
  std::filesystem::create_directories(home.install_dir());
  ::chmod(home.install_dir().c_str(), 0700);
  std::ofstream(home.folder() / "elsewhere") << "keep";
  // The staged name now leads out of the install folder; a copy that followed it would overwrite
  // "keep".
  std::filesystem::create_symlink(home.folder() / "elsewhere",
                                  home.install_dir() / "00040000000F7E00.so.new");
  ASSERT_TRUE(install_library(built, INSTALL_TITLE));
  EXPECT_EQ(read(home.folder() / "elsewhere"), "keep");

  ::chmod(home.install_dir().c_str(), 0777);
  // A folder open to others stops the install at its first step, and the error still begins with
  // the target's path.
  const auto shared = install_library(built, INSTALL_TITLE);
  ASSERT_FALSE(shared);
  EXPECT_TRUE(shared.error().starts_with(
      "could not install " + (home.install_dir() / "00040000000F7E00.so").string() + ", "))
      << shared.error();

  ::chmod(home.install_dir().c_str(), 0700);
  // Another title, so no earlier library plays a part; the system's own text for the missing
  // source ends the message.
  const auto missing = install_library(home.folder() / "nothing.so", INSTALL_TITLE + 1);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().ends_with(", No such file or directory")) << missing.error();

  // With both variables unset there is no install folder to find, so the error is the fixed text
  // without a path.
  home.set("XDG_DATA_HOME", std::nullopt);
  home.set("HOME", std::nullopt);
  const auto nowhere = install_library(built, INSTALL_TITLE);
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error(), "there is no place to install the library");
}

}  // namespace
}  // namespace castforge::build
