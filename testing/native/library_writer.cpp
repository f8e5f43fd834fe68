// The C text of a test library, and its compile through the system C compiler.
#include "testing/native/library_writer.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "castforge/abi/src/kestle_abi_text.hpp"
#include "velmor-base/src/fnv.hpp"
#include "velmor-base/src/sha256.hpp"

// Turns a described test library into C text, compiles it in a child process and leaves a digest
// beside the result. build_library drives this: it writes the header and the source, runs the
// compiler and writes the digest only once that has succeeded. While the text grows, the helpers
// append definitions to one shared string and hand back the name or row that refers to them, so
// each definition has to land before the table that uses it. The last two functions serve tests
// directly, reading an id back from loaded code and making hashed pieces.
extern char** environ;

namespace velmor::testing::native {
namespace {

// A name in left_out is missing from the text altogether, not defined as zero or empty.
bool writes(const TestLibrary& library, const std::string& symbol) {
  return !library.left_out.contains(symbol);
}

// Rows keep the order given, neither sorted nor freed of duplicates. Address 0x8000 with code 7
// becomes {0x00008000u, code_7}.
std::string entry_rows(const std::vector<TestEntry>& entries) {
  std::string rows;
  for (const TestEntry& e : entries) {
    rows += e.code == 0 ? fmt::format("  {{0x{:08X}u, 0}},\n", e.address)
                        : fmt::format("  {{0x{:08X}u, code_{}}},\n", e.address, e.code);
  }
  return rows;
}

// "static const Entry name[] = {...};", or nothing and a null pointer for an empty table.
std::string entry_table(std::string& out, const std::string& name,
                        const std::vector<TestEntry>& entries) {
  // C11 has no empty arrays, and a literal 0 in a pointer field is a null pointer.
  if (entries.empty()) return "0";
  out += fmt::format("static const Entry {}[] = {{\n{}}};\n", name, entry_rows(entries));
  return name;
}

// Appends the arrays of record t to out and returns the row that points at them. The prefix, o0_
// or o1_ and so on, keeps the names of different records apart; a table that is not written stays
// "0", a null pointer.
std::string origins_record(std::string& out, std::size_t t, const TestOrigins& o,
                           const std::vector<TestEntry>& entries) {
  const std::string prefix = fmt::format("o{}_", t);
  std::string pieces = "0";
  if (!o.pieces.empty()) {
    pieces = prefix + "pieces";
    out += fmt::format("static const Piece {}[] = {{\n", pieces);
    for (const auto& p : o.pieces) {
      out += fmt::format("  {{0x{:08X}u, 0x{:08X}u, 0x{:016X}ull}},\n", p.start, p.end, p.hash);
    }
    out += "};\n";
  }
  std::string functions = "0";
  std::string stale = "0";
  std::string starts = "0";
  if (!o.functions.empty()) {
    functions = prefix + "functions";
    stale = prefix + "stale";
    starts = prefix + "starts";
    out += fmt::format("static const Origin {}[] = {{\n", functions);
    std::string start_words;
    for (const auto& f : o.functions) {
      out += fmt::format("  {{{}u, {}u, 0x{:08X}u}},\n", f.first, f.count, f.start);
      start_words += fmt::format("0x{:08X}u, ", f.start);
    }
    out += "};\n";
    // Unlike the other tables these two are not const, so they lie in writable memory. Both hold
    // one element per function; stale begins as zeros because it is static.
    out += fmt::format("static uint8_t {}[{}];\n", stale, o.functions.size());
    out += fmt::format("static uint32_t {}[] = {{{}}};\n", starts, start_words);
  }
  std::string runs = "0";
  if (!o.runs.empty()) {
    runs = prefix + "runs";
    out += fmt::format("static const Run {}[] = {{\n", runs);
    for (const auto& r : o.runs) out += fmt::format("  {{{}u, {}u}},\n", r.first, r.end);
    out += "};\n";
  }
  std::string owners = "0";
  // One word per entry in the same order as the entry table, so owners[i] belongs to entries[i].
  if (o.owners && !entries.empty()) {
    owners = prefix + "owners";
    out += fmt::format("static const uint32_t {}[] = {{", owners);
    for (const auto& e : entries) out += fmt::format("0x{:08X}u, ", e.owner);
    out += "};\n";
  }
  // The row is positional and must follow the field order of Origins in the interface header. It
  // carries counts for functions and pieces, but none for runs.
  return fmt::format("  {{{}u, {}u, {}, {}, {}, {}, {}, {}}},\n", o.functions.size(),
                     o.pieces.size(), pieces, functions, runs, owners, stale, starts);
}

}  // namespace

std::string library_source(const TestLibrary& library) {
  std::string out = "#define _POSIX_C_SOURCE 200809L\n#include <fcntl.h>\n#include <unistd.h>\n\n";
  out += "#include \"kestle_abi.h\"\n\n";
  // A set, because several entries may share an id and C allows only one definition of each
  // function: codes 5, 0, 5 and 9 give code_5 and code_9. Id 0 is erased since it stands for a
  // null pointer.
  std::set<std::uint32_t> ids;
  for (const auto& e : library.entries) ids.insert(e.code);
  for (const auto& m : library.modules) {
    for (const auto& e : m.entries) ids.insert(e.code);
  }
  ids.erase(0);
  for (const std::uint32_t id : ids) {
    out += fmt::format("static void code_{0}(Context *ctx) {{ ctx->r[0] = {0}u; }}\n", id);
  }
  // A constructor runs during loading, so the file shows that the library was loaded even if none
  // of its symbols was used.
  if (!library.marker.empty()) {
    out += fmt::format(
        "__attribute__((constructor)) static void mark_loaded(void) {{\n"
        "  int fd = open(\"{}\", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);\n"
        "  if (fd >= 0) close(fd);\n}}\n",
        library.marker.string());
  }
  if (writes(library, "kestle_abi")) {
    out += fmt::format("KESTLE_EXPORT const uint32_t kestle_abi = {}u;\n", library.abi);
  }
  if (library.generation && writes(library, "kestle_generation")) {
    out +=
        fmt::format("KESTLE_EXPORT const uint32_t kestle_generation = {}u;\n", *library.generation);
  }
  if (writes(library, "kestle_entries")) {
    // An empty table gets one zero row to be valid C; the count below still says 0.
    out += fmt::format("KESTLE_EXPORT const Entry kestle_entries[] = {{\n{}{}}};\n",
                       entry_rows(library.entries), library.entries.empty() ? "  {0, 0}\n" : "");
  }
  if (writes(library, "kestle_entry_count")) {
    out += fmt::format("KESTLE_EXPORT const uint32_t kestle_entry_count = {}u;\n",
                       library.entries.size());
  }
  std::string module_rows;
  for (std::size_t i = 0; i < library.modules.size(); ++i) {
    const TestModule& m = library.modules[i];
    // This appends the module's array to out at once, while the row naming it waits in module_rows
    // until kestle_modules is written after all of them.
    const std::string entries = entry_table(out, fmt::format("m{}_entries", i), m.entries);
    out += fmt::format("static uint32_t m{}_base;\n", i);
    module_rows += fmt::format("  {{\"{}\", &m{}_base, 0x{:X}u, {}u, {}}},\n", m.name, i, m.size,
                               m.entries.size(), entries);
  }
  if (writes(library, "kestle_modules")) {
    out += fmt::format("KESTLE_EXPORT const Module kestle_modules[] = {{\n{}{}}};\n", module_rows,
                       library.modules.empty() ? "  {0, 0, 0, 0, 0}\n" : "");
  }
  if (writes(library, "kestle_module_count")) {
    out += fmt::format("KESTLE_EXPORT const uint32_t kestle_module_count = {}u;\n",
                       library.modules.size());
  }
  if (library.origins && writes(library, "kestle_origins")) {
    std::string records;
    // Record 0 describes the library's own entries and record t those of module t - 1. With two
    // modules, record 2 goes with modules[1], and a record 3 finds no module and gets an empty
    // list, hence null owners.
    for (std::size_t t = 0; t < library.origins->size(); ++t) {
      static const std::vector<TestEntry> none;
      const auto& entries =
          t == 0 ? library.entries
                 : (t - 1 < library.modules.size() ? library.modules[t - 1].entries : none);
      records += origins_record(out, t, (*library.origins)[t], entries);
    }
    out += fmt::format("KESTLE_EXPORT const Origins kestle_origins[] = {{\n{}}};\n", records);
  }
  return out;
}

void write_sha256_file(const std::filesystem::path& library) {
  std::ifstream in(library, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  const std::string content = bytes.str();
  const auto digest =
      base::Sha256::of({reinterpret_cast<const std::uint8_t*>(content.data()), content.size()});
  std::filesystem::path sidecar = library;
  // Appends to the full name, giving "x.so.sha256"; replace_extension would drop the ".so".
  sidecar += ".sha256";
  std::ofstream(sidecar) << base::to_hex(digest) << '\n';
}

base::Result<void, std::string> run_program(std::vector<std::string> args,
                                            const std::filesystem::path& log,
                                            const std::filesystem::path& folder) {
  std::vector<char*> argv;
  // The pointers reach into args, which must hold at least the program name and stay unchanged
  // until the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child performs these actions in order: stdout must be the log before stderr is duplicated
  // from it, and the folder change comes last so that a relative log path is still resolved
  // against the caller's directory.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns its error instead of setting errno, and on an error there is no child to
  // wait for.
  if (spawned != 0) return std::unexpected(fmt::format("could not start {}", args[0]));
  int status = 0;
  // A signal can interrupt the wait; without the retry the status would be unread and the child
  // never reaped.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // The exit code means something only after a normal exit, so death by a signal is tested first
  // and counts as failure.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    return std::unexpected(fmt::format("{} failed on {}:\n{}", args[0], args.back(), text.str()));
  }
  return {};
}

base::Result<std::filesystem::path, std::string> build_library(const TestLibrary& library,
                                                               const std::filesystem::path& folder,
                                                               const std::string& name) {
  const std::filesystem::path source = folder / (name + ".c");
  const std::filesystem::path output = folder / (name + ".so");
  const std::filesystem::path log = folder / (name + ".log");
  // The header text beside the sources, as in every generated source set.
  std::ofstream(folder / "kestle_abi.h") << castforge::abi::kestle_abi_text();
  std::ofstream(source) << library_source(library);

  // CC may carry a launcher or options; it is split at blanks, never run through a shell.
  std::vector<std::string> args;
  const char* cc = std::getenv("CC");
  std::istringstream words(cc != nullptr && *cc != '\0' ? cc : "cc");
  for (std::string word; words >> word;) args.push_back(word);
  // These follow the options from CC, so -O0 and -std=c11 win over a level or standard given
  // there.
  for (const char* a : {"-std=c11", "-O0", "-shared", "-fPIC", "-w"}) {
    args.emplace_back(a);
  }
  args.insert(args.end(), {"-o", output.string(), source.string()});
  // No folder is passed, so relative paths mean the same to the compiler as to the streams above.
  if (auto compiled = run_program(args, log); !compiled) return std::unexpected(compiled.error());
  write_sha256_file(output);
  return output;
}

// Runs the code on a zeroed context. That suits only functions written by library_source, which
// touch nothing but r[0]; a null entry must not be passed.
std::uint32_t code_id(castforge::abi::Code code) {
  castforge::abi::Context ctx{};
  code(&ctx);
  return ctx.r[0];
}

// start is a guest address and offset an index into bytes, independent of each other: start
// 0x8000, offset 0x10 and size 0x20 give the range 0x8000 to 0x8020 with the hash of bytes 0x10 to
// 0x2F. offset + size must not exceed the length of bytes.
castforge::abi::Piece piece_of(std::uint32_t start, const std::vector<std::uint8_t>& bytes,
                               std::uint32_t offset, std::uint32_t size) {
  return {start, start + size, base::fnv1a64(std::span(bytes).subspan(offset, size))};
}

}  // namespace velmor::testing::native
