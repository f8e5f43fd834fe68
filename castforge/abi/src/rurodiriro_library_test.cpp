// The recompiled library at run time, over libraries written and compiled by the tests: what
// open refuses and why, lookups through the executable and module tables, module bases, and
// the staleness check over guest memory.
#include "castforge/abi/src/rurodiriro_library.hpp"

#include <dlfcn.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "castforge/abi/src/table_check.hpp"
#include "testing/native/library_writer.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace castforge::abi {
namespace {

namespace native = velmor::testing::native;
namespace fs = std::filesystem;

// A temporary directory for the libraries a test builds, deleted with its contents at the end. It
// can't be copied, since two owners would delete the same directory.
class LibraryFolder {
 public:
  LibraryFolder() {
    // mkdtemp replaces the six X characters in place, so it needs a writable string, and path_ is
    // set only afterwards.
    std::string name = (fs::path(::testing::TempDir()) / "velmor-abi-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = name;
  }
  LibraryFolder(const LibraryFolder&) = delete;
  LibraryFolder& operator=(const LibraryFolder&) = delete;
  ~LibraryFolder() {
    // With an error code remove_all reports a failure instead of throwing, which a destructor must
    // not do.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  [[nodiscard]] const fs::path& path() const { return path_; }

  // A failed build marks the test as failed and still returns a path, so the caller goes on
  // without a special case.
  fs::path build(const native::TestLibrary& library, const std::string& name) {
    auto built = native::build_library(library, path_, name);
    if (!built) {
      ADD_FAILURE() << built.error();
      return path_ / (name + ".so");
    }
    return *built;
  }

 private:
  fs::path path_;
};

// Whether the dynamic loader still holds the library file.
bool still_loaded(const fs::path& library) {
  // RTLD_NOLOAD loads nothing and gives a handle only if the file is already loaded. That handle
  // counts as one more reference, so it has to be closed again or the library would stay loaded.
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  ::dlclose(handle);
  return true;
}

// The smallest library with both kinds of table. The second entry's address is odd, the Thumb
// form, and the code ids 1, 2 and 11 differ so that a lookup shows which entry answered.
native::TestLibrary small_library() {
  native::TestLibrary lib;
  lib.entries = {{0x00100000, 1, NO_ORIGIN}, {0x00100101, 2, NO_ORIGIN}};
  lib.modules = {{"Alpha", 0x1000, {{0x10, 11, NO_ORIGIN}}}};
  return lib;
}

// Each case changes one good library or its digest file, opens it and compares three things: the
// error text, whether the file is still loaded afterwards, and whether its constructor ran.
TEST(RurodiriroLibraryOpen, RefusalsUnloadAndCheckedLibrariesNeverRun) {
  enum class Sidecar { Good, None, Wrong, Symlink };
  struct Case {
    const char* name;
    std::function<void(native::TestLibrary&)> change;
    Sidecar sidecar;
    LibraryCheck check;
    std::string error;  // a part of the error text; empty: opens
    // Constructors run while the loader opens a library, before a symbol can be read. Refusals
    // over symbols or tables therefore expect true, and refusals over the digest or a link expect
    // false.
    bool runs;          // whether the library's constructor ran
  };
  // The returned function keeps a copy of the pointer, which stays valid because the callers pass
  // string literals.
  const auto leave_out = [](const char* symbol) {
    return [symbol](native::TestLibrary& l) { l.left_out.insert(symbol); };
  };
  const auto no_change = [](native::TestLibrary&) {};
  const std::string tables = TABLES_DO_NOT_FIT;
  const Case cases[] = {
      {"version3", [](native::TestLibrary& l) { l.abi = 3; }, Sidecar::Good,
       LibraryCheck::Sha256File, "it was built for version 3 of the interface, this is 4", true},
      {"no_abi", leave_out("kestle_abi"), Sidecar::Good, LibraryCheck::Sha256File,
       "undefined symbol: kestle_abi", true},
      {"no_entries", leave_out("kestle_entries"), Sidecar::Good, LibraryCheck::Sha256File,
       "undefined symbol: kestle_entries", true},
      {"no_entry_count", leave_out("kestle_entry_count"), Sidecar::Good, LibraryCheck::Sha256File,
       "undefined symbol: kestle_entry_count", true},
      {"no_modules", leave_out("kestle_modules"), Sidecar::Good, LibraryCheck::Sha256File,
       "undefined symbol: kestle_modules", true},
      {"no_module_count", leave_out("kestle_module_count"), Sidecar::Good, LibraryCheck::Sha256File,
       "undefined symbol: kestle_module_count", true},
      // The first missing symbol answers, in the order of the lookups.
      {"first_missing",
       [](native::TestLibrary& l) { l.left_out = {"kestle_module_count", "kestle_entries"}; },
       Sidecar::Good, LibraryCheck::Sha256File, "undefined symbol: kestle_entries", true},
      {"entries_unsorted", [](native::TestLibrary& l) { std::swap(l.entries[0], l.entries[1]); },
       Sidecar::Good, LibraryCheck::Sha256File, tables, true},
      {"entries_twice", [](native::TestLibrary& l) { l.entries[1].address = l.entries[0].address; },
       Sidecar::Good, LibraryCheck::Sha256File, tables, true},
      {"module_entries_unsorted",
       [](native::TestLibrary& l) { l.modules[0].entries.push_back({0x8, 12, NO_ORIGIN}); },
       Sidecar::Good, LibraryCheck::Sha256File, tables, true},
      {"null_code", [](native::TestLibrary& l) { l.entries[0].code = 0; }, Sidecar::Good,
       LibraryCheck::Sha256File, tables, true},
      {"owner_past_functions",
       [](native::TestLibrary& l) {
         // There is one function, so 0 is the only valid owner and 1 is just past the end.
         l.entries[0].owner = 1;
         l.origins = {{{{0x100000, 0x100010, 0}}, {{0, 1, 0x100000}}, {{0, 1}}}, {}};
       },
       Sidecar::Good, LibraryCheck::Sha256File, tables, true},
      {"run_past_pieces",
       [](native::TestLibrary& l) {
         // The run covers pieces 0 up to but not including 2, while only piece 0 exists.
         l.origins = {{{{0x100000, 0x100010, 0}}, {{0, 1, 0x100000}}, {{0, 2}}}, {}};
       },
       Sidecar::Good, LibraryCheck::Sha256File, tables, true},
      {"pieces_overlap",
       [](native::TestLibrary& l) {
         // The second piece starts at 0x10000C, before the first one ends at 0x100010.
         l.origins = {
             {{{0x100000, 0x100010, 0}, {0x10000C, 0x100020, 0}}, {{0, 1, 0x100000}}, {{0, 2}}},
             {}};
       },
       Sidecar::Good, LibraryCheck::Sha256File, tables, true},
      {"span_past_128_mib",
       [](native::TestLibrary& l) {
         // From 0x100000 to 0x8100004 is 0x8000004 bytes, four more than 128 MiB. The pieces
         // themselves are tiny: it is the stretch between them, which refresh_stale would read in
         // one go, that is too long.
         l.origins = {
             {{{0x100000, 0x100010, 0}, {0x8100000, 0x8100004, 0}}, {{0, 1, 0x100000}}, {{0, 2}}},
             {}};
       },
       Sidecar::Good, LibraryCheck::Sha256File, tables, true},
      {"no_sha256_file", no_change, Sidecar::None, LibraryCheck::Sha256File, NO_SHA256_FILE, false},
      {"wrong_sha256_file", no_change, Sidecar::Wrong, LibraryCheck::Sha256File, SHA256_MISMATCH,
       false},
      {"symlink", no_change, Sidecar::Symlink, LibraryCheck::Sha256File,
       "Too many levels of symbolic links", false},
      {"named_by_user", no_change, Sidecar::None, LibraryCheck::NamedByUser, "", true},
      {"named_by_user_symlink", no_change, Sidecar::Symlink, LibraryCheck::NamedByUser,
       "Too many levels of symbolic links", false},
      {"opens", no_change, Sidecar::Good, LibraryCheck::Sha256File, "", true},
  };
  LibraryFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    native::TestLibrary lib = small_library();
    // The marker path is different for each case, so a file left by an earlier case can't be taken
    // for this one's.
    lib.marker = folder.path() / (std::string(c.name) + ".ran");
    c.change(lib);
    const fs::path built = folder.build(lib, c.name);
    fs::path opened = built;
    switch (c.sidecar) {
      case Sidecar::Good:
        break;
      case Sidecar::None:
        fs::remove(sha256_file_of(built));
        break;
      case Sidecar::Wrong:
        // The text has the length of a SHA-256 digest in hex, so the case is about a digest that
        // differs and not about a malformed file.
        std::ofstream(sha256_file_of(built)) << std::string(64, 'a') << '\n';
        break;
      case Sidecar::Symlink:
        // A link beside the library, with a digest file that matches what it points to.
        opened = folder.path() / (std::string(c.name) + "_link.so");
        fs::create_symlink(built, opened);
        // With a matching digest beside the link, the link itself is the only reason left to
        // refuse.
        fs::copy_file(sha256_file_of(built), sha256_file_of(opened));
        break;
    }
    {
      // The inner block ends the library's life before the check below that the file is no longer
      // loaded; without it, the cases that open would fail there.
      auto library = RurodiriroLibrary::open(opened, c.check);
      if (c.error.empty()) {
        ASSERT_TRUE(library.has_value()) << library.error();
        EXPECT_EQ(library->summary(), "2 entry points, 1 modules");
        EXPECT_TRUE(still_loaded(built));
      } else {
        ASSERT_FALSE(library.has_value());
        // Only a part is compared, since the full message may carry more text around it, such as a
        // path.
        EXPECT_NE(library.error().find(c.error), std::string::npos) << library.error();
      }
    }
    // This holds for refused libraries as well as opened ones: a refusal after loading must not
    // leave the file loaded.
    EXPECT_FALSE(still_loaded(built));
    EXPECT_EQ(fs::exists(lib.marker), c.runs);
  }
}

// Origins need both a generation of at least 3 and the exported symbol. Generation 3 without the
// symbol still opens, just without origins.
TEST(RurodiriroLibraryOpen, GenerationDecidesWhetherOriginsAreTaken) {
  struct Case {
    std::optional<std::uint32_t> generation;
    bool exports_origins;
    std::uint32_t expected_generation;
    bool has_origins;
  };
  const Case cases[] = {
      {std::nullopt, true, 0, false},  // no generation reads as 0: origins never asked for
      {2, true, 2, false},
      {3, false, 3, false},
      {3, true, 3, true},
      {4, true, 4, true},
  };
  LibraryFolder folder;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    native::TestLibrary lib = small_library();
    lib.generation = c.generation;
    // One empty record for the executable and one for module Alpha, which is why the expected size
    // is 2.
    if (c.exports_origins) lib.origins = {{}, {}};
    // The counter gives each build its own file name, so a case never opens the library of the one
    // before.
    auto library = RurodiriroLibrary::open(folder.build(lib, fmt::format("gen{}", n++)));
    ASSERT_TRUE(library.has_value()) << library.error();
    EXPECT_EQ(library->generation(), c.expected_generation);
    EXPECT_EQ(library->origins().size(), c.has_origins ? 2u : 0u);
  }
}

// Two libraries open at once, each checked through its own descriptor, each answering with its
// own code, whatever the order they were opened and closed in.
TEST(RurodiriroLibraryOpen, LibrariesOpenAtOnceKeepTheirOwnCode) {
  LibraryFolder folder;
  std::vector<fs::path> paths;
  // All three libraries have an entry at the same address and differ only in the code id, so an
  // answer from the wrong library shows at once.
  for (std::uint32_t id = 1; id <= 3; ++id) {
    native::TestLibrary lib;
    lib.entries = {{0x00100000, id, NO_ORIGIN}};
    paths.push_back(folder.build(lib, fmt::format("own{}", id)));
  }
  auto first = RurodiriroLibrary::open(paths[0], LibraryCheck::Sha256File);
  auto second = RurodiriroLibrary::open(paths[1], LibraryCheck::Sha256File);
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(native::code_id(first->lookup(0x00100000)), 1u);
  EXPECT_EQ(native::code_id(second->lookup(0x00100000)), 2u);
  // The third library is opened while the first two are still loaded; only then does the
  // assignment drop the first. The checks below look for the new code in first, unchanged code in
  // second, and the old file unloaded.
  first = RurodiriroLibrary::open(paths[2], LibraryCheck::Sha256File);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(native::code_id(first->lookup(0x00100000)), 3u);
  EXPECT_EQ(native::code_id(second->lookup(0x00100000)), 2u);
  EXPECT_FALSE(still_loaded(paths[0]));
}

// The loader knows libraries opened through a descriptor by the descriptor's number: a library
// opened while another is loaded is still the new file, not the one loaded first.
TEST(RurodiriroLibraryOpen, ASecondLibraryOpenedBesideTheFirstIsItself) {
  LibraryFolder folder;
  native::TestLibrary first = small_library();
  // The two libraries differ in generation and in the code id at the same address, so both a
  // symbol and a table show which file was really opened.
  first.generation = 2;
  native::TestLibrary second = small_library();
  second.generation = 4;
  second.entries = {{0x00100000, 7, NO_ORIGIN}};
  auto one = RurodiriroLibrary::open(folder.build(first, "first"));
  ASSERT_TRUE(one.has_value()) << one.error();
  // The library of the first round is closed at the end of its pass, so the second round opens a
  // new file after a close, with the first library loaded all the time.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto two = RurodiriroLibrary::open(folder.build(second, "second" + std::to_string(round)));
    ASSERT_TRUE(two.has_value()) << two.error();
    EXPECT_EQ(two->generation(), 4u);
    EXPECT_EQ(native::code_id(two->lookup(0x00100000)), 7u);
    EXPECT_EQ(one->generation(), 2u);
    EXPECT_EQ(native::code_id(one->lookup(0x00100000)), 1u);
  }
}

TEST(RurodiriroLibraryCheckAbi, VersionAndTablesOfLinkedCode) {
  // Null tables with a wrong version give the version message, which shows that the version is
  // compared first.
  EXPECT_EQ(RurodiriroLibrary::check_abi(5, nullptr, 0, nullptr, 0).error(),
            "it was built for version 5 of the interface, this is 4");
  // Null tables are accepted when their counts are 0. The same null entry table with a count of 3
  // is refused below.
  auto empty = RurodiriroLibrary::check_abi(KESTLE_ABI, nullptr, 0, nullptr, 0);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->summary(), "0 entry points, 0 modules");
  EXPECT_EQ(empty->lookup(0), nullptr);
  EXPECT_EQ(RurodiriroLibrary::check_abi(KESTLE_ABI, nullptr, 3, nullptr, 0).error(),
            TABLES_DO_NOT_FIT);
  // Every pointer in this record is null. It is refused although the version matches and the entry
  // table is empty.
  const Module unnamed{nullptr, nullptr, 0x100, 0, nullptr};
  EXPECT_EQ(RurodiriroLibrary::check_abi(KESTLE_ABI, nullptr, 0, &unnamed, 1).error(),
            TABLES_DO_NOT_FIT);
}

// Gives each test guest memory holding known code for the executable and for one module, and a
// folder for the libraries it builds.
class RurodiriroLibraryRun : public ::testing::Test {
 protected:
  static constexpr std::uint32_t CODE = 0x00100000;
  static constexpr std::uint32_t MODULE_BASE = 0x00180000;

  void SetUp() override {
    memory_.map(CODE, 0x20000000, 0x10000, velmor::memory::PERM_READ | velmor::memory::PERM_WRITE,
                velmor::memory::MemoryKind::Private);
    memory_.map(MODULE_BASE, 0x20010000, 0x10000,
                velmor::memory::PERM_READ | velmor::memory::PERM_WRITE,
                velmor::memory::MemoryKind::Private);
    // 7 is odd, so the 256 bytes are all different and no two pieces hold the same content.
    for (std::size_t i = 0; i < code_.size(); ++i) code_[i] = static_cast<std::uint8_t>(i * 7);
    for (std::size_t i = 0; i < module_code_.size(); ++i) {
      module_code_[i] = static_cast<std::uint8_t>(i * 13 + 1);
    }
    memory_.write_bytes(CODE, code_);
    // The module's code lies 0x100 above its base, the offset at which Alpha's piece starts in
    // staleness_library.
    memory_.write_bytes(MODULE_BASE + 0x100, module_code_);
  }

  // Turns "no code" into 0, so that expectations can be plain numbers; the libraries here
  // therefore use ids from 1 up.
  std::uint32_t id_at(const RurodiriroLibrary& library, std::uint32_t address) {
    const Code code = library.lookup(address);
    return code == nullptr ? 0 : native::code_id(code);
  }

  // The executable: four pieces; f0 over pieces 0-1, f1 over 1-2 (its second run repeats
  // piece 2), f2 over piece 3; entries owned by f0, f1, f2 and by hand. Module Alpha has one
  // function over its one piece, module Beta overlaps Alpha.
  native::TestLibrary staleness_library() {
    native::TestLibrary lib;
    // Each entry is an address, a code id and the index of its owner. The last one lies where
    // Alpha will be loaded but belongs to f2, so Alpha's entry at that address is reached only
    // once f2 is stale.
    lib.entries = {{CODE + 0x000, 1, 0},       {CODE + 0x041, 2, 1},
                   {CODE + 0x050, 3, 1},  // inside f0's code, owned by f1
                   {CODE + 0x0C0, 4, 2},       {CODE + 0x200, 5, NO_ORIGIN},
                   {MODULE_BASE + 0x100, 6, 2}};
    lib.modules = {{"Alpha", 0x400, {{0x100, 11, 0}, {0x180, 12, NO_ORIGIN}}},
                   {"Beta", 0x800, {{0x100, 21, NO_ORIGIN}, {0x200, 22, NO_ORIGIN}}}};
    native::TestOrigins exe;
    // The pieces are cut from code_, the same bytes SetUp writes to guest memory, so the first
    // refresh finds nothing changed.
    exe.pieces = {native::piece_of(CODE + 0x000, code_, 0x000, 0x40),
                  native::piece_of(CODE + 0x040, code_, 0x040, 0x40),
                  native::piece_of(CODE + 0x080, code_, 0x080, 0x40),
                  native::piece_of(CODE + 0x0C0, code_, 0x0C0, 0x40)};
    // Each function gives its first run, its number of runs and its start. f1 has two runs from
    // index 1, which are {1, 3} and {2, 3}; its start 0x41 carries the Thumb bit while its code
    // begins at 0x40.
    exe.functions = {{0, 1, CODE + 0x000}, {1, 2, CODE + 0x041}, {3, 1, CODE + 0x0C0}};
    exe.runs = {{0, 2}, {1, 3}, {2, 3}, {3, 4}};
    native::TestOrigins alpha;
    // Module pieces are offsets, not addresses: 0x100 here becomes MODULE_BASE + 0x100 when the
    // module's base is added.
    alpha.pieces = {native::piece_of(0x100, module_code_, 0, 0x80)};
    alpha.functions = {{0, 1, 0x100}};
    alpha.runs = {{0, 1}};
    // There has to be a record for each module, so Beta gets an empty one.
    lib.origins = {exe, alpha, {}};
    return lib;
  }

  velmor::memory::GuestMemory memory_{0, 0x4000000};
  std::vector<std::uint8_t> code_ = std::vector<std::uint8_t>(0x100);
  std::vector<std::uint8_t> module_code_ = std::vector<std::uint8_t>(0x80);
  LibraryFolder folder_;
};

TEST_F(RurodiriroLibraryRun, LookupMatchesExactKeysWithTheThumbBit) {
  auto library = RurodiriroLibrary::open(folder_.build(small_library(), "lookup"));
  ASSERT_TRUE(library.has_value()) << library.error();
  // Around the keys CODE and CODE + 0x101: CODE + 1 misses for its extra Thumb bit, CODE + 0x100
  // for lacking it, and CODE - 4 lies before the first entry. CODE + 0x102 and 0xFFFFFFFF have
  // only smaller entries below them, which must not answer.
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {CODE, 1},     {CODE + 1, 0}, {CODE + 0x100, 0}, {CODE + 0x101, 2},
      {CODE - 4, 0}, {0, 0},        {0xFFFFFFFF, 0},   {CODE + 0x102, 0},
  };
  for (const auto& [address, id] : cases) {
    EXPECT_EQ(id_at(*library, address), id) << std::hex << address;
  }
}

TEST_F(RurodiriroLibraryRun, ModuleRangesInLoadOrder) {
  native::TestLibrary lib;
  // There are no executable entries, so each answer comes from the module ranges. Both modules
  // have code at 0x10, and only the second has code at 0x20.
  lib.modules = {{"A", 0x1000, {{0x10, 21, NO_ORIGIN}}},
                 {"B", 0x2000, {{0x10, 31, NO_ORIGIN}, {0x20, 32, NO_ORIGIN}}}};
  auto library = RurodiriroLibrary::open(folder_.build(lib, "modules"));
  ASSERT_TRUE(library.has_value()) << library.error();
  // Reads the base through the library's own module table, to show that set_module_base writes
  // there as well as to the ranges.
  const auto base_of = [&](std::uint32_t m) { return *library->modules()[m].base; };
  EXPECT_EQ(id_at(*library, 0x200010), 0u);  // nothing loaded

  library->set_module_base(0, 0x200000);
  library->set_module_base(1, 0x200000);
  EXPECT_EQ(id_at(*library, 0x200010), 21u);  // A first
  EXPECT_EQ(id_at(*library, 0x200020), 0u);   // A decides alone, though B has code there
  EXPECT_EQ(id_at(*library, 0x201020), 0u);   // past A: B, no entry
  EXPECT_EQ(id_at(*library, 0x1FFFF0), 0u);   // below the base wraps past every size

  library->set_module_base(0, 0);
  EXPECT_EQ(base_of(0), 0u);
  EXPECT_EQ(id_at(*library, 0x200010), 31u);
  EXPECT_EQ(id_at(*library, 0x200020), 32u);
  ASSERT_EQ(library->ranges().size(), 1u);

  // Set twice: one range, at the end of the list.
  library->set_module_base(0, 0x200000);
  // The list goes from module 1 alone to 1, 0 with the line above, then 0, 1 here, and back to 1,
  // 0 with the next call.
  library->set_module_base(1, 0x300000);
  library->set_module_base(0, 0x400000);
  ASSERT_EQ(library->ranges().size(), 2u);
  EXPECT_EQ(library->ranges()[0].module, 1u);
  EXPECT_EQ(library->ranges()[1].module, 0u);
  EXPECT_EQ(library->ranges()[1].base, 0x400000u);
  EXPECT_EQ(library->ranges()[1].size, 0x1000u);
  EXPECT_EQ(base_of(0), 0x400000u);
  EXPECT_EQ(base_of(1), 0x300000u);
  EXPECT_EQ(id_at(*library, 0x400010), 21u);
  EXPECT_EQ(id_at(*library, 0x300020), 32u);
  // Nothing is left at the old place: the ranges now start at 0x300000 and 0x400000.
  EXPECT_EQ(id_at(*library, 0x200010), 0u);
}

TEST_F(RurodiriroLibraryRun, ChangedCodeMakesItsFunctionsStaleUntilRestored) {
  auto library = RurodiriroLibrary::open(folder_.build(staleness_library(), "stale"));
  ASSERT_TRUE(library.has_value()) << library.error();
  // These refer to the library's own records, so the flags and starts written by each refresh can
  // be read through them.
  const Origins& exe = library->origins()[0];
  const Origins& alpha = library->origins()[1];
  library->set_module_base(0, MODULE_BASE);

  EXPECT_EQ(library->refresh_stale(0, 0, memory_), 0u);
  EXPECT_EQ(library->refresh_stale(1, MODULE_BASE, memory_), 0u);
  EXPECT_EQ(library->refresh_stale(2, MODULE_BASE, memory_), 0u);  // Beta: no pieces
  EXPECT_EQ(library->refresh_stale(3, 0, memory_), 0u);            // past the modules
  for (const auto& [address, id] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
           {CODE, 1}, {CODE + 0x41, 2}, {CODE + 0x50, 3}, {CODE + 0xC0, 4}}) {
    EXPECT_EQ(id_at(*library, address), id);
  }

  // A byte of piece 2 changes: f1 runs over it (twice), f0 and f2 do not.
  std::uint8_t patched = static_cast<std::uint8_t>(code_[0x90] ^ 0xFF);
  memory_.write_bytes(CODE + 0x90, {&patched, 1});
  // Both of f1's runs cover piece 2, yet it counts once: the result is a number of functions, not
  // of runs.
  EXPECT_EQ(library->refresh_stale(0, 0, memory_), 1u);
  EXPECT_EQ(exe.stale[0], 0);
  EXPECT_EQ(exe.stale[1], 1);
  EXPECT_EQ(exe.starts[1], NO_START);
  EXPECT_EQ(exe.starts[0], CODE);
  EXPECT_EQ(id_at(*library, CODE), 1u);
  EXPECT_EQ(id_at(*library, CODE + 0x41), 0u);
  EXPECT_EQ(id_at(*library, CODE + 0x50), 0u);   // in f0's code, but owned by f1
  EXPECT_EQ(id_at(*library, CODE + 0x200), 5u);  // written by hand: never stale

  // A stale executable entry goes on to the module ranges: Alpha covers it without an entry,
  // then with one.
  memory_.write_bytes(CODE + 0xC0, {&patched, 1});
  // The byte in piece 2 is still patched, so f1 stays stale and f2 joins it.
  EXPECT_EQ(library->refresh_stale(0, 0, memory_), 2u);
  EXPECT_EQ(id_at(*library, MODULE_BASE + 0x100), 11u);
  library->set_module_base(0, 0);
  // At this base the address has offset 0xC0 in Beta, which has entries only at 0x100 and 0x200.
  library->set_module_base(1, CODE);
  EXPECT_EQ(id_at(*library, CODE + 0xC0), 0u);
  // The base is chosen so that CODE + 0xC0 has offset 0x200 in Beta, where code 22 is.
  library->set_module_base(1, CODE + 0xC0 - 0x200);
  EXPECT_EQ(id_at(*library, CODE + 0xC0), 22u);
  library->set_module_base(1, 0);

  // The old bytes back: nothing stale, the starts restored.
  memory_.write_bytes(CODE, code_);
  EXPECT_EQ(library->refresh_stale(0, 0, memory_), 0u);
  EXPECT_EQ(exe.stale[1], 0);
  EXPECT_EQ(exe.starts[1], CODE + 0x41);
  EXPECT_EQ(id_at(*library, CODE + 0x50), 3u);

  // A module's pieces are offsets from its base: elsewhere (zeros, mapped or not) its function
  // is stale, its entry refused and the hand-written one kept.
  constexpr std::uint32_t ELSEWHERE = MODULE_BASE + 0x8000;
  library->set_module_base(0, ELSEWHERE);
  // refresh_stale reads at the base it is given, not at the one set for the module, so an unmapped
  // base can be tried without moving Alpha.
  EXPECT_EQ(library->refresh_stale(1, 0x40000000, memory_), 1u);
  EXPECT_EQ(library->refresh_stale(1, ELSEWHERE, memory_), 1u);
  EXPECT_EQ(alpha.stale[0], 1);
  EXPECT_EQ(alpha.starts[0], NO_START);
  EXPECT_EQ(id_at(*library, ELSEWHERE + 0x100), 0u);
  EXPECT_EQ(id_at(*library, ELSEWHERE + 0x180), 12u);
  // Alpha's range is still at ELSEWHERE, but the bytes at MODULE_BASE match again. The flag
  // belongs to the function and not to a place, so the lookup at ELSEWHERE below finds code 11
  // again.
  EXPECT_EQ(library->refresh_stale(1, MODULE_BASE, memory_), 0u);
  EXPECT_EQ(alpha.starts[0], 0x100u);
  EXPECT_EQ(id_at(*library, ELSEWHERE + 0x100), 11u);
}

TEST_F(RurodiriroLibraryRun, WithoutOriginsNothingIsEverStale) {
  native::TestLibrary lib = staleness_library();
  // The library still has origins to offer, but below generation 3 they are not taken. The refresh
  // then returns 0 and f1's entry keeps answering over the changed byte.
  lib.generation = 2;
  auto library = RurodiriroLibrary::open(folder_.build(lib, "old"));
  ASSERT_TRUE(library.has_value()) << library.error();
  std::uint8_t patched = static_cast<std::uint8_t>(code_[0x90] ^ 0xFF);
  memory_.write_bytes(CODE + 0x90, {&patched, 1});
  EXPECT_EQ(library->refresh_stale(0, 0, memory_), 0u);
  EXPECT_EQ(id_at(*library, CODE + 0x41), 2u);
}

}  // namespace
}  // namespace castforge::abi
