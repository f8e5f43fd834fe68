// Preparing the shared extra data 0xF000000B on a temporary storage root.
#include "velmor-core/src/services/system_archives/shared_extdata.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "velmor-core/src/services/host_archive/host_archive.hpp"
#include "velmor-core/src/services/system_archives/mii_database.hpp"
#include "velmor-core/testing/services/host_archive/host_archive_test_fixture.hpp"

namespace velmor::core::services::system_archives {
namespace {

namespace fsys = std::filesystem;
using Buffer = std::vector<std::uint8_t>;

std::string as_text(const Buffer& b) {
  return {b.begin(), b.end()};
}

// A database without a Mii, as another program might leave it.
Buffer empty_database() {
  Buffer db = build_cfl_db("Player");
  std::fill(db.begin() + 0x08, db.begin() + 0x23F8, 0);
  return db;
}

class SharedExtdataTest : public host_archive::HostFolderTest {
 protected:
  struct Seen {
    std::string contents;
    ino_t inode = 0;
    friend bool operator==(const Seen&, const Seen&) = default;
  };

  // Every entry below the root with its contents and inode: a rewrite through a temporary file
  // shows as a new inode even when the bytes are the same.
  std::map<std::string, Seen> snapshot() const {
    std::map<std::string, Seen> out;
    for (const auto& e : fsys::recursive_directory_iterator(root)) {
      struct stat st{};
      ::lstat(e.path().c_str(), &st);
      const bool file = e.is_regular_file() && !e.is_symlink();
      out[fsys::relative(e.path(), root).string()] = {file ? read(e.path()) : "", st.st_ino};
    }
    return out;
  }

  fs::GuestStatus prepare(const std::string& nickname = "Ann") const {
    return prepare_shared_extdata_f000000b(folder, nickname);
  }

  void SetUp() override {
    HostFolderTest::SetUp();
    extdata = root / "extdata";
    folder = extdata / "00000000F000000B";
  }

  fsys::path extdata;
  fsys::path folder;
};

TEST_F(SharedExtdataTest, FirstOpenCreatesTheFolderAndItsFiles) {
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(prepare());
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("fs: formatted " + folder.string()), std::string::npos) << log;
  EXPECT_NE(log.find("fs: created CFL_DB.dat with default console Mii"), std::string::npos) << log;

  // Nothing but the folder and its record beside it: no temporary is left anywhere.
  EXPECT_EQ(tree(extdata),
            (std::vector<std::string>{
                "00000000F000000B", "00000000F000000B.format", "00000000F000000B/CFL_DB.dat",
                "00000000F000000B/CFL_OldDB.dat", "00000000F000000B/gamecoin.dat"}));
  EXPECT_EQ(read(extdata / "00000000F000000B.format"), std::string(16, '\0'));
  EXPECT_EQ(host_archive::HostArchive::read_format_info(folder), host_archive::FormatInfo{});
  const auto coin = build_gamecoin();
  EXPECT_EQ(read(folder / "gamecoin.dat"), std::string(coin.begin(), coin.end()));
  EXPECT_EQ(read(folder / "CFL_DB.dat"), as_text(build_cfl_db("Ann")));
  EXPECT_EQ(read(folder / "CFL_OldDB.dat"), read(folder / "CFL_DB.dat"));
}

TEST_F(SharedExtdataTest, SecondOpenChangesNothing) {
  ASSERT_TRUE(prepare());
  const auto before = snapshot();
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(prepare("Someone Else"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(snapshot(), before);

  // The play coins are written only with the folder: a lost file stays lost.
  fsys::remove(folder / "gamecoin.dat");
  ASSERT_TRUE(prepare());
  EXPECT_FALSE(fsys::exists(folder / "gamecoin.dat"));
}

TEST_F(SharedExtdataTest, AForeignDatabaseIsLeftAlone) {
  Buffer holds_mii = build_cfl_db("Owner");
  Buffer no_magic = empty_database();
  no_magic[0] = 'X';
  const Buffer short_db(holds_mii.begin(), holds_mii.end() - 2);
  struct Case {
    const char* label;
    Buffer db;
  };
  const Case cases[] = {{"holds a Mii", holds_mii},
                        {"no CFOG", no_magic},
                        {"another size", short_db},
                        {"empty file", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fsys::remove_all(extdata);
    fsys::create_directories(folder);
    put(folder / "CFL_DB.dat", as_text(c.db));
    const auto before = snapshot();
    ASSERT_TRUE(prepare());
    // No gamecoin.dat for a folder that was there, no CFL_OldDB.dat for a kept database.
    EXPECT_EQ(snapshot(), before);
  }
}

TEST_F(SharedExtdataTest, ADatabaseThatFailsToReadStays) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads files whatever their permissions";
  fsys::create_directories(folder);
  put(folder / "CFL_DB.dat", as_text(empty_database()));
  fsys::permissions(folder / "CFL_DB.dat", fsys::perms::none);
  const auto before = snapshot();
  ASSERT_TRUE(prepare());
  EXPECT_EQ(snapshot(), before);
  fsys::permissions(folder / "CFL_DB.dat", fsys::perms::owner_all);
}

TEST_F(SharedExtdataTest, SeedingAnEmptyDatabase) {
  const Buffer empty = empty_database();
  Buffer seeded = empty;
  ASSERT_TRUE(seed_default_mii(seeded, "Ann"));
  Buffer old_with_mii = build_cfl_db("Owner");
  old_with_mii[0xE4C0] = 7;

  struct Case {
    const char* label;
    std::optional<Buffer> old_before;
    std::string old_after;
  };
  const Case cases[] = {
      {"no old copy", std::nullopt, as_text(seeded)},
      {"an empty old copy", empty, as_text(seeded)},
      {"an old copy with a Mii", old_with_mii, as_text(old_with_mii)},
      {"an old copy of another size", Buffer{1, 2, 3}, std::string("\1\2\3")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fsys::remove_all(extdata);
    fsys::create_directories(folder);
    put(folder / "CFL_DB.dat", as_text(empty));
    if (c.old_before) put(folder / "CFL_OldDB.dat", as_text(*c.old_before));
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(prepare());
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("fs: seeded default console Mii into empty CFL_DB.dat"), std::string::npos);
    EXPECT_EQ(read(folder / "CFL_DB.dat"), as_text(seeded));
    EXPECT_EQ(read(folder / "CFL_OldDB.dat"), c.old_after);
    EXPECT_EQ(tree(extdata),
              (std::vector<std::string>{"00000000F000000B", "00000000F000000B/CFL_DB.dat",
                                        "00000000F000000B/CFL_OldDB.dat"}));
  }
}

TEST_F(SharedExtdataTest, AFolderThatCannotBeMadeFailsTheOpen) {
  // A file where a parent folder should be: refused even to root, which ignores permissions.
  put(extdata, "not a folder");
  ::testing::internal::CaptureStderr();
  const auto status = prepare();
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), fs::RESULT_FS_HOST_ERROR);
  EXPECT_NE(log.find("fs: host filesystem error: "), std::string::npos) << log;
  EXPECT_EQ(read(extdata), "not a folder");
}

TEST_F(SharedExtdataTest, FailedWrites) {
  // Names too long for the temporary files beside the folder, not for the folder and its
  // record: every write fails while the folder itself can be made.
  const fsys::path long_folder = extdata / std::string(235, 'f');
  ::testing::internal::CaptureStderr();
  const auto status = prepare_shared_extdata_f000000b(long_folder, "Ann");
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), fs::RESULT_FS_NOT_FORMATTED);
  EXPECT_NE(log.find("fs: writing " + (long_folder / "gamecoin.dat").string() + " failed: "),
            std::string::npos)
      << log;

  // With the folder there, the database writes fail without failing the open.
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(prepare_shared_extdata_f000000b(long_folder, "Ann"));
  log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("CFL_DB.dat failed: "), std::string::npos) << log;
  EXPECT_EQ(log.find("created CFL_DB.dat"), std::string::npos) << log;
  EXPECT_TRUE(fsys::is_empty(long_folder));
}

TEST_F(SharedExtdataTest, LinksAreNeverFollowed) {
  // A link in the folder's place is no folder: it is replaced, its target untouched.
  put(outside / "keep.txt", "outside");
  fsys::create_directories(extdata);
  fsys::create_directory_symlink(outside, folder);
  ASSERT_TRUE(prepare());
  EXPECT_FALSE(fsys::is_symlink(folder));
  EXPECT_TRUE(fsys::exists(folder / "CFL_DB.dat"));
  EXPECT_EQ(tree(outside), std::vector<std::string>{"keep.txt"});

  // Database entries that are links or directories stay as they are.
  fsys::remove(folder / "CFL_DB.dat");
  fsys::create_symlink(outside / "keep.txt", folder / "CFL_DB.dat");
  const auto before = snapshot();
  ASSERT_TRUE(prepare());
  EXPECT_EQ(snapshot(), before);
  fsys::remove(folder / "CFL_DB.dat");
  fsys::create_directory(folder / "CFL_DB.dat");
  ASSERT_TRUE(prepare());
  EXPECT_TRUE(fsys::is_directory(folder / "CFL_DB.dat"));
  EXPECT_EQ(read(outside / "keep.txt"), "outside");
}

}  // namespace
}  // namespace velmor::core::services::system_archives
