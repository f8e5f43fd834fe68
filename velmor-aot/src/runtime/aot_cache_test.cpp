// The cache file of compiled images: its name, the text hash of its key, loading (what is no
// cache, what is deleted) and saving through the private temporary file.
#include "velmor-aot/src/runtime/aot_cache.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "velmor-aot/src/runtime/text_hash.hpp"
#include "velmor-base/src/fnv.hpp"

namespace velmor::aot::runtime {
namespace {

namespace fs = std::filesystem;
using Buffer = std::vector<std::uint8_t>;

constexpr std::uint64_t TITLE = 0x00040000000F7E00;
constexpr std::uint64_t HASH = 0x0123456789ABCDEF;

// Each test gets a fresh folder of its own. path_ only names the cache file: neither it nor its
// "cache" folder exists until a test makes them.
class AotCache : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "velmor-aot-cache-XXXXXX").string();
    // mkdtemp replaces the X characters inside the string itself, so the pattern is the real
    // folder name only after this call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    data_ = pattern;
    path_ = aot_cache_path(data_, TITLE, HASH);
  }
  void TearDown() override {
    // The owner's rights are added back first, so remove_all can enter the folder whatever mode a
    // test left on it.
    fs::permissions(data_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(data_);
  }

  // A small image that passes the reader's checks: enter_offset 0 and entry offset 4 lie inside
  // the 32 code bytes, and the one entry has its one owner. The parameters let a test store keys
  // that differ from those in the file name.
  static AotImage image(std::uint64_t title = TITLE, std::uint64_t hash = HASH) {
    AotImage image;
    image.code = Buffer(32, 0xC3);
    image.entries = {{0x100000, 4}};
    image.owners = {NO_ORIGIN};
    image.title_id = title;
    image.text_hash = hash;
    return image;
  }

  static mode_t mode_of(const fs::path& path) {
    struct stat st{};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
  }

  fs::path data_;
  fs::path path_;
};

TEST(AotCachePath, NamesTheVersionHostAndKeys) {
  EXPECT_EQ(aot_cache_path(fs::path("/data"), TITLE, 0xABC),
            fs::path("/data/cache/aot_v4_x86_64_00040000000F7E00_0000000000000ABC.aot"));
  EXPECT_EQ(aot_cache_path(std::nullopt, 1, 2),
            fs::path("./cache/aot_v4_x86_64_0000000000000001_0000000000000002.aot"));
  EXPECT_EQ(aot_cache_temp_path("/d/cache/x.aot"), fs::path("/d/cache/x.aot.tmp"));
}

TEST(AotCachePath, TextHashCoversTheTextOnly) {
  const Buffer code = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(text_hash(code, 4), base::fnv1a64(std::span(code).first(4)));
  EXPECT_EQ(text_hash(code, 6), base::fnv1a64(code));
  EXPECT_EQ(text_hash(code, 0), base::FNV_OFFSET_BASIS);
  EXPECT_EQ(text_hash(code, 7), base::FNV_OFFSET_BASIS);  // does not fit: an empty text
  // The basis is spelled out here, so a change of the constant itself would also be noticed.
  EXPECT_EQ(text_hash({}, 0), 0xCBF29CE484222325u);
}

TEST_F(AotCache, SavedImageLoadsWithItsKeys) {
  ASSERT_TRUE(save_aot_cache(path_, image()));
  EXPECT_EQ(mode_of(path_), 0600u);
  // SetUp made only the data folder, so this mode comes from the mkdir in the save.
  EXPECT_EQ(mode_of(path_.parent_path()), 0700u);
  EXPECT_FALSE(fs::exists(aot_cache_temp_path(path_)));
  auto runtime = load_aot_cache(path_, TITLE, HASH);
  ASSERT_TRUE(runtime);
  EXPECT_EQ(runtime->title_id(), TITLE);
  EXPECT_EQ(runtime->entries().size(), 1u);
  EXPECT_TRUE(fs::exists(path_));
}

TEST_F(AotCache, WhatIsNoCache) {
  EXPECT_FALSE(load_aot_cache(path_, TITLE, HASH));  // missing
  fs::create_directories(path_);
  EXPECT_FALSE(load_aot_cache(path_, TITLE, HASH));  // a folder
  // The load returns at its file type check, before the code that deletes a bad file.
  EXPECT_TRUE(fs::is_directory(path_));
  fs::remove(path_);

  // A link to a good image is no cache, and its target stays.
  const fs::path elsewhere = data_ / "elsewhere.aot";
  // Here the cache folder is data_ itself, which already exists and belongs to this user, so the
  // save accepts it.
  ASSERT_TRUE(save_aot_cache(elsewhere, image()));
  fs::create_symlink(elsewhere, path_);
  EXPECT_FALSE(load_aot_cache(path_, TITLE, HASH));
  EXPECT_TRUE(fs::exists(elsewhere));
  EXPECT_TRUE(fs::is_symlink(path_));
}

TEST_F(AotCache, DamagedOrForeignFileIsDeleted) {
  // The file name says HASH but the header says HASH + 1. The image is otherwise valid, so it
  // passes read_from and only the key comparison in load_aot_cache turns it down.
  ASSERT_TRUE(save_aot_cache(path_, image(TITLE, HASH + 1)));
  EXPECT_FALSE(load_aot_cache(path_, TITLE, HASH));  // header mismatch
  EXPECT_FALSE(fs::exists(path_));

  ASSERT_TRUE(save_aot_cache(path_, image()));
  {
    std::fstream file(path_, std::ios::in | std::ios::out | std::ios::binary);
    // Byte 60 follows the 52 header bytes and the 8 bytes of the entry, so it starts the entry's
    // owner. With no functions, any owner but NO_ORIGIN is out of bounds, and check_tables runs
    // before the digest is compared.
    file.seekp(60);
    file.put('\x55');
  }
  EXPECT_FALSE(load_aot_cache(path_, TITLE, HASH));  // SHA-256 mismatch
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(AotCache, LeftoverTemporaryIsReplacedNotFollowed) {
  ASSERT_TRUE(save_aot_cache(path_, image()));
  const fs::path temp = aot_cache_temp_path(path_);
  const fs::path victim = data_ / "victim";
  std::ofstream(victim) << "keep me";
  // Writing through this link would overwrite the victim. The save's unlink removes the link and
  // leaves its target.
  fs::create_symlink(victim, temp);
  ASSERT_TRUE(save_aot_cache(path_, image()));
  EXPECT_FALSE(fs::exists(temp));
  std::ifstream in(victim);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "keep me");
  EXPECT_TRUE(load_aot_cache(path_, TITLE, HASH));
}

TEST_F(AotCache, FailedSaveKeepsThePreviousFile) {
  ASSERT_TRUE(save_aot_cache(path_, image()));
  const auto before = fs::file_size(path_);
  // A folder where the temporary file goes cannot be unlinked or opened.
  fs::create_directories(aot_cache_temp_path(path_));
  // unlink refuses a folder, so write_temp stops at its first step and path_ is not touched. The
  // cleanup afterwards does remove the folder, because it is empty.
  const auto status = save_aot_cache(path_, image(TITLE, HASH));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "Is a directory");
  EXPECT_EQ(fs::file_size(path_), before);
  EXPECT_TRUE(load_aot_cache(path_, TITLE, HASH));

  // A cache folder that is a file.
  const fs::path blocked = data_ / "blocked";
  std::ofstream(blocked) << "x";
  // The cache folder's parent is a regular file here, so prepare_folder fails before a temporary
  // file is opened.
  EXPECT_FALSE(save_aot_cache(blocked / "cache" / "a.aot", image()));
}

}  // namespace
}  // namespace velmor::aot::runtime
