// Translated programs on disk: names, the folder per translator version, saves that happen once
// and leave no temporary, and a reader that takes only whole, valid files.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/fixtures/log_lines.hpp"
#include "velmor-base/src/files.hpp"
#include "velmor-gpu/src/shader/glsl/compile.hpp"
#include "velmor-vulkan/src/renderer/program_file.hpp"
#include "velmor-vulkan/src/renderer/program_folder.hpp"

namespace velmor::vulkan::renderer {
namespace {

// Exercises the program files against a fresh temporary folder per test, using one small shader
// compiled once. Files come about in two ways: save_program writes them as the renderer would, and
// write_program_bytes puts down chosen bytes to stand for damaged or marked files. The results are
// then observed through the parser, the folder scan, the file names and the captured log lines.
// The log counts as part of the behaviour: skipped files must say nothing, while a failed save
// must say one line.
constexpr std::string_view FILE_SHADER =
    "#version 450\nvoid main() {\n  gl_Position = vec4(0.0, 0.0, 0.0, 1.0);\n}\n";

// Compiled on first use and shared by the tests after that. If compiling fails, the expectation
// reports it and the words stay empty.
const std::vector<std::uint32_t>& file_words() {
  static const auto words = [] {
    auto made = gpu::shader::glsl::compile(FILE_SHADER);
    EXPECT_TRUE(made) << made.error();
    return made.value_or(std::vector<std::uint32_t>{});
  }();
  return words;
}

ProgramKey file_key(std::uint64_t hash, std::uint32_t entry = 0) {
  ProgramKey key{.reach_hash = hash, .entry_point = entry};
  // Each semantics entry gets its own value, so entries that were lost or reordered on disk would
  // break the equality checks.
  for (std::uint32_t i = 0; i < key.semantics.size(); ++i) key.semantics[i] = i;
  return key;
}

// A folder that cannot be listed gives an empty list, just as an empty folder does.
std::vector<std::string> program_file_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  if (auto entries = base::list_folder(folder)) {
    for (const auto& e : *entries) names.push_back(e.name);
  }
  return names;
}

void write_program_bytes(const std::filesystem::path& path, base::Bytes bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

class ProgramFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "programs.XXXXXX").string();
    // The call replaces the X characters in the string itself, so the pattern holds the real
    // folder name only afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    // Capture starts here and the lines gathered so far are thrown away below, so a test sees only
    // its own messages.
    velmor::testing::keep_log_lines("velmor_gpu::raster::hardware");
    log::set_filter("warn");
    (void)velmor::testing::take_log_lines("velmor_gpu::raster::hardware");
  }
  void TearDown() override { std::filesystem::remove_all(root); }

  std::filesystem::path root;
};

TEST_F(ProgramFiles, NamesAndFolders) {
  // The reach hash is padded to 16 hex digits while the entry point is written in decimal, as 12
  // shows.
  EXPECT_EQ(program_file_name(file_key(0x00AB, 12)), "00000000000000AB-12-49684E18280B7D65.spv");
  EXPECT_EQ(programs_folder("/c/00040000000F7E00.bin", 0x0123456789ABCDEF),
            std::filesystem::path("/c/00040000000F7E00.programs/0123456789ABCDEF"));

  struct Case {
    std::string_view name;
    bool read;
  };
  const Case cases[] = {{"a.spv", true},  {"a.b.spv", true},     {".spv", false},
                        {"x.SPV", false}, {"a.spv.part", false}, {"spv", false},
                        {"..", false},    {"a.", false},         {"a.1234.part", false}};
  for (const auto& c : cases) EXPECT_EQ(is_program_file_name(c.name), c.read) << c.name;
}

TEST_F(ProgramFiles, SavedOnceAndReadBack) {
  const std::filesystem::path folder = root / "title.programs" / "0000000000000001";
  const ProgramKey key = file_key(0x1234, 5);
  save_program(folder, key, FILE_SHADER, file_words());
  const std::filesystem::path file = folder / program_file_name(key);
  ASSERT_TRUE(std::filesystem::exists(file));
  // 112 is the 108-byte key plus the 4-byte text length.
  EXPECT_EQ(std::filesystem::file_size(file), 112 + FILE_SHADER.size() + 4 * file_words().size());

  // The same key again finds the file and writes nothing.
  write_program_bytes(file, program_file_bytes(key, "kept", file_words()));
  save_program(folder, key, FILE_SHADER, file_words());
  const auto kept = scan_programs(folder);
  ASSERT_EQ(kept.size(), 1U);
  EXPECT_EQ(kept[0].glsl, "kept");

  // Another key of the same text is a file of its own; the content alone gives the identity.
  write_program_bytes(file, program_file_bytes(key, FILE_SHADER, file_words()));
  const ProgramKey other = file_key(0x1234, 6);
  save_program(folder, other, FILE_SHADER, file_words());
  // The new name says nothing about the key, yet the scan below must still return the right one,
  // read from the contents.
  std::filesystem::rename(folder / program_file_name(other), folder / "renamed.spv");
  const auto both = scan_programs(folder);
  ASSERT_EQ(both.size(), 2U);
  // The results are compared by position: the file whose name starts with a digit is expected
  // ahead of the renamed one.
  EXPECT_EQ(both[0], (StoredProgram{std::string(FILE_SHADER), file_words(), key}));
  EXPECT_EQ(both[1], (StoredProgram{std::string(FILE_SHADER), file_words(), other}));
  EXPECT_EQ(velmor::testing::take_log_lines("velmor_gpu::raster::hardware"),
            std::vector<std::string>{});
}

TEST_F(ProgramFiles, MalformedFilesAreSkippedSilently) {
  const ProgramKey key = file_key(0x77);
  const std::vector<std::uint8_t> good = program_file_bytes(key, FILE_SHADER, file_words());
  std::vector<std::uint8_t> bad_text = good;
  // Offset 112 is the first byte of the text, and 0xFF occurs nowhere in valid UTF-8.
  bad_text[112] = 0xFF;
  std::vector<std::uint8_t> bad_words = good;
  bad_words[112 + FILE_SHADER.size() + 12] = 1;  // an id bound below the ids used
  std::vector<std::uint8_t> no_magic = good;
  no_magic[112 + FILE_SHADER.size()] ^= 1;
  std::vector<std::uint8_t> stray_code = program_file_bytes(key, FILE_SHADER, {});
  // The first five words form a plausible SPIR-V header, so a check of the magic alone would
  // accept them. The last word claims an instruction 65535 words long where just one remains.
  const std::vector<std::uint32_t> garbage = {0x07230203, 0x00010000, 0, 1, 0, 0xFFFF0001};
  const auto garbage_file = program_file_bytes(key, FILE_SHADER, garbage);

  struct Case {
    std::string_view name;
    std::vector<std::uint8_t> bytes;
  };
  // The cuts sit at the layout's borders: 111 bytes is one short of the header, and 150 leaves 38
  // bytes of the 71-byte text.
  const std::vector<Case> cases = {
      {"shorter than its header", std::vector<std::uint8_t>(good.begin(), good.begin() + 111)},
      {"cut inside its text", std::vector<std::uint8_t>(good.begin(), good.begin() + 150)},
      {"no words after the text", stray_code},
      {"words not whole", std::vector<std::uint8_t>(good.begin(), good.end() - 1)},
      {"text not UTF-8", bad_text},
      {"no SPIR-V magic", no_magic},
      {"words the validator refuses", garbage_file},
      {"ids past their bound", bad_words},
  };
  // Each case goes to the parser directly and also to disk under a readable name, so the scan
  // below meets the same bytes.
  for (const auto& c : cases) {
    EXPECT_EQ(parse_program_file(c.bytes), std::nullopt) << c.name;
    write_program_bytes(root / (std::string(c.name) + ".spv"), c.bytes);
  }
  // Valid files under names that are not read.
  write_program_bytes(root / ".spv", good);
  write_program_bytes(root / "x.SPV", good);
  // The link's own name would be accepted and its target holds a valid program, so it is being a
  // link that must keep it out.
  std::filesystem::create_symlink(root / "x.SPV", root / "link.spv");
  EXPECT_TRUE(scan_programs(root).empty());
  // One good file among the bad ones shows that the scan does work here and that a bad neighbour
  // does not stop it.
  write_program_bytes(root / "z.spv", good);
  EXPECT_EQ(scan_programs(root).size(), 1U);
  EXPECT_TRUE(scan_programs(root / "missing").empty());
  EXPECT_EQ(velmor::testing::take_log_lines("velmor_gpu::raster::hardware"),
            std::vector<std::string>{});
}

TEST_F(ProgramFiles, ANewTranslatorStartsWithAnEmptyFolder) {
  const std::filesystem::path cache = root / "00040000000F7E00.bin";
  save_program(programs_folder(cache, 1), file_key(1), FILE_SHADER, file_words());
  EXPECT_TRUE(scan_programs(programs_folder(cache, 2)).empty());
  EXPECT_EQ(scan_programs(programs_folder(cache, 1)).size(), 1U);
  // The scan for version 2 must not have created a folder, so version 1 is the single entry.
  EXPECT_EQ(program_file_names(root / "00040000000F7E00.programs"),
            (std::vector<std::string>{"0000000000000001"}));
}

// Stands in for the system's rename and fails the way it does, with -1 and the reason in errno.
int refusing_rename(const char* /*from*/, const char* /*to*/) {
  errno = EXDEV;
  return -1;
}

TEST_F(ProgramFiles, AFailedSaveLeavesNoTemporary) {
  const std::filesystem::path folder = root / "folder";
  save_program(folder, file_key(0xAB), FILE_SHADER, file_words(), &refusing_rename);
  EXPECT_EQ(program_file_names(folder), std::vector<std::string>{});
  // Taken from the system's own text for the error, so the expected line does not depend on the
  // platform's wording.
  const std::string said = std::error_code(EXDEV, std::generic_category()).message();
  EXPECT_EQ(velmor::testing::take_log_lines("velmor_gpu::raster::hardware"),
            std::vector<std::string>{"could not keep translated program 00000000000000AB in " +
                                     folder.string() + ", " + said});

  // A folder that cannot be made: a file stands in its way.
  write_program_bytes(root / "file", std::vector<std::uint8_t>{1});
  // A directory cannot be made below a regular file, so this save fails before there is a folder
  // to write into.
  save_program(root / "file" / "sub", file_key(0xAC), FILE_SHADER, file_words());
  const auto lines = velmor::testing::take_log_lines("velmor_gpu::raster::hardware");
  ASSERT_EQ(lines.size(), 1U);
  // The check stops at the prefix and leaves the path and the system's reason open.
  EXPECT_TRUE(lines[0].starts_with("could not keep translated program 00000000000000AC in "))
      << lines[0];
}

}  // namespace
}  // namespace velmor::vulkan::renderer
