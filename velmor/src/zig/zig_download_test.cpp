// The download against a real HTTP server on 127.0.0.1: a refused mirror then the release
// folder, archives of the wrong size or digest that are never unpacked, every URL failing, a
// cancelled trickle, and what is refused before any download.
#include "velmor/src/zig/zig_download.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include "testing/fixtures/log_lines.hpp"
#include "testing/fixtures/scoped_env.hpp"
#include "velmor/src/recompile/zig_tools.hpp"
#include "velmor/testing/storage/scratch_folder_testing.hpp"
#include "velmor/testing/zig/zig_download_test_support.hpp"

namespace velmor::zig {
namespace {

namespace stdfs = std::filesystem;
using testing::HttpServer;

// Runs the whole download with the real curl, wget and tar against a local server. The fixture
// packs a small test archive into the served folder before it starts the server, and derives the
// pins from that archive, so a test makes a failure by bending one pin or one URL. Results are
// judged three ways: the returned compiler or error text, the logged lines and what is left on
// disk. The last test uses no server and checks how pins are read from the environment and how a
// host is cut out of a URL.
constexpr const char* REFUSED = "https://127.0.0.1:1";

class ZigDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    // Lines left by an earlier test are taken and dropped, since the tests compare the logged
    // lines exactly.
    velmor::testing::keep_log_lines("velmor::zig");
    (void)velmor::testing::take_log_lines("velmor::zig");
    root = temp.path();
    // With an empty root the paths below would be relative and land in the current folder.
    ASSERT_FALSE(root.empty());
    stdfs::create_directories(root / "web");
    // The marker's path is written into the archive's "zig" script, so the marker file exists only
    // once that script has run.
    archive = testing::write_test_archive(root / "web" / "release" / ZIG_ARCHIVE, marker());
    server.emplace(root / "web");
  }
  // Ends the server while the folder it serves still exists.
  void TearDown() override { server.reset(); }

  // Not created by the fixture: download_zig has to make it, and one test relies on its absence.
  [[nodiscard]] stdfs::path tools() const { return root / "tools"; }
  [[nodiscard]] stdfs::path marker() const { return root / "zig-ran"; }
  [[nodiscard]] stdfs::path partial() const {
    return tools() / (std::string(ZIG_ARCHIVE) + ".part");
  }

  // The true size and digest, the mirror list and release folder on the server.
  [[nodiscard]] ZigPins pins(const std::string& mirrors, const std::string& release) const {
    // The server's url only puts scheme, host and port in front, so both paths must begin with a
    // slash.
    return {.mirror_list_url = server->url(mirrors),
            .release_url = server->url(release),
            .size = stdfs::file_size(archive),
            .sha256 = testing::sha256_of(archive)};
  }
  void write_mirrors(const std::string& text) const {
    std::ofstream(root / "web" / "mirrors.txt", std::ios::binary) << text;
  }

  // Nothing of a download is left: no partial file, no staging folder, no toolchain.
  void expect_nothing_installed() const {
    EXPECT_FALSE(stdfs::exists(partial()));
    // The version is spelled out in these names and must change together with
    // recompile::ZIG_VERSION, or the checks for absence would look in the wrong place and pass.
    EXPECT_FALSE(stdfs::exists(tools() / "zig-0.17.0.unpacking"));
    EXPECT_FALSE(stdfs::exists(tools() / "zig-0.17.0"));
    EXPECT_FALSE(recompile::zig_compiler(tools()).has_value());
    EXPECT_FALSE(stdfs::exists(marker()));
  }

  velmor::storage::testing::ScratchFolder temp;
  stdfs::path root;
  stdfs::path archive;
  // Optional because the server can only be built once the folder exists, and it can be neither
  // copied nor moved.
  std::optional<HttpServer> server;
};

std::vector<std::string> warnings(const std::vector<std::string>& lines) {
  std::vector<std::string> found;
  for (const std::string& line : lines) {
    // The lines that announce an attempt begin with "downloading", so only failed attempts match.
    if (line.starts_with("Zig from ")) found.push_back(line);
  }
  return found;
}

TEST_F(ZigDownload, AfterARefusedMirrorTheReleaseFolderInstallsTheToolchain) {
  // Of these lines only the https one may be tried; the plain http one and the blank one are
  // dropped. Its surrounding spaces, its carriage return and its doubled slash must go as well.
  write_mirrors("http://127.0.0.1:1/plain\r\n\n   https://127.0.0.1:1/mirror//  \r\n");
  std::mutex mutex;
  std::vector<float> fractions;
  const std::atomic<bool> cancel{false};
  const auto compiler = download_zig(
      tools(), pins("/mirrors.txt", "/release/"),
      [&](float f) {
        std::lock_guard lock(mutex);
        fractions.push_back(f);
      },
      cancel);
  ASSERT_TRUE(compiler.has_value()) << compiler.error();
  EXPECT_EQ(compiler->program, (tools() / "zig-0.17.0" / "zig").string());
  EXPECT_EQ(compiler->args, std::vector<std::string>{"cc"});
  const auto found = recompile::zig_compiler(tools());
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->program, compiler->program);

  const auto lines = velmor::testing::take_log_lines("velmor::zig");
  const std::string refused = std::string(REFUSED) + "/mirror/" + ZIG_ARCHIVE;
  const std::string release = server->url("/release/") + ZIG_ARCHIVE;
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "downloading Zig from " + refused);
  // Exit code 7 is curl's failure to connect, as nothing is expected to listen on port 1.
  EXPECT_TRUE(lines[1].starts_with("Zig from " + refused + ": curl: (7) ")) << lines[1];
  EXPECT_EQ(lines[2], "downloading Zig from " + release);
  EXPECT_EQ(warnings(lines).size(), 1u);

  ASSERT_FALSE(fractions.empty());
  for (const float f : fractions) {
    EXPECT_GE(f, 0.0F);
    EXPECT_LE(f, 1.0F);
  }
  // The size is read once more after the downloader is seen to have ended, so the last share is
  // size / size, exactly 1.
  EXPECT_EQ(fractions.back(), 1.0F) << "the whole archive arrived";
  struct stat st{};
  ASSERT_EQ(::stat(tools().c_str(), &st), 0);
  // The mask leaves the permission bits alone, without the file type that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(stdfs::exists(partial()));
  EXPECT_FALSE(stdfs::exists(tools() / "zig-0.17.0.unpacking"));

  // The toolchain compiles: its "zig" hands "cc" on to gcc.
  std::ofstream(root / "one.c") << "int one(void) { return 1; }\n";
  castforge::compile::ProcessRun run;
  // "cc" must come first: the script exits with 9 on any other first argument.
  run.argv = {compiler->program,         "cc", "-c",
              (root / "one.c").string(), "-o", (root / "one.o").string()};
  const auto ran = castforge::compile::run_process(run);
  ASSERT_TRUE(ran.has_value()) << ran.error();
  EXPECT_EQ(*ran, 0);
  EXPECT_TRUE(stdfs::is_regular_file(root / "one.o"));
}

TEST_F(ZigDownload, AnArchiveOfTheWrongSizeOrDigestIsNeverUnpacked) {
  const std::uint64_t size = stdfs::file_size(archive);
  const std::string digest = testing::sha256_of(archive);
  const std::string zeros(64, '0');
  const struct {
    const char* name;
    std::uint64_t size;
    std::string sha256;
    std::string error;
  } cases[] = {
      {"short", size + 1, digest, fmt::format("{} bytes arrived, not {}", size, size + 1)},
      {"long", size - 1, digest, fmt::format("{} bytes arrived, not {}", size, size - 1)},
      {"another digest", size, zeros,
       fmt::format("its SHA-256 is {}, not the one Velmor knows", digest)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No such list exists on the server, so the mirrors come back empty. The release path lacks
    // its last slash on purpose; the logged URL below must have it.
    ZigPins p = pins("/no-mirror-list.txt", "/release");
    p.size = c.size;
    p.sha256 = c.sha256;
    const std::atomic<bool> cancel{false};
    const auto compiler = download_zig(tools(), p, {}, cancel);
    ASSERT_FALSE(compiler.has_value());
    // Without a mirror list the release folder is the only URL.
    EXPECT_EQ(
        compiler.error(),
        "could not download Zig, from 127.0.0.1 or any of its mirrors, the last said " + c.error);
    EXPECT_EQ(warnings(velmor::testing::take_log_lines("velmor::zig")),
              std::vector<std::string>{"Zig from " + server->url("/release/") + ZIG_ARCHIVE + ": " +
                                       c.error});
    // Checked after each case, because the next one uses the same tools folder.
    expect_nothing_installed();
  }
}

TEST_F(ZigDownload, WhenEveryUrlFailsTheLastErrorIsTheDownloadersOwn) {
  // Two mirrors that refuse the connection and a release folder without the archive make three
  // failures, each with its own warning.
  write_mirrors(std::string(REFUSED) + "/a\nhttps://127.0.0.1:1/b/\n");
  const std::atomic<bool> cancel{false};
  const auto compiler = download_zig(tools(), pins("/mirrors.txt", "/nothing/"), {}, cancel);
  ASSERT_FALSE(compiler.has_value());
  // curl ends with code 22 on an HTTP error, and its own words are passed on without the line
  // break.
  EXPECT_EQ(compiler.error(),
            "could not download Zig, from 127.0.0.1 or any of its mirrors, the last said curl: "
            "(22) The requested URL returned error: 404");
  const auto found = warnings(velmor::testing::take_log_lines("velmor::zig"));
  ASSERT_EQ(found.size(), 3u);
  // The release folder comes last, whatever the mirrors' order.
  EXPECT_EQ(found[2], "Zig from " + server->url("/nothing/") + ZIG_ARCHIVE +
                          ": curl: (22) The requested URL returned error: 404");
  expect_nothing_installed();
}

TEST_F(ZigDownload, WithoutCurlWgetFetchesAndItsSilentFailureEndsTheMessage) {
  // The search path holds no curl, so the probe has to settle on wget; tar and xz stay for the
  // unpacking. The server was started in SetUp and is not affected.
  velmor::testing::ScopedEnv path(
      "PATH", testing::search_path_of(root / "bin", {"wget", "tar", "xz"}).c_str());
  ASSERT_EQ(probe_curl(), Downloader::Wget);
  const std::atomic<bool> cancel{false};
  const auto failed = download_zig(tools(), pins("/mirrors.txt", "/nothing"), {}, cancel);
  ASSERT_FALSE(failed.has_value());
  // wget --quiet says nothing of a 404: the last error is empty.
  EXPECT_EQ(failed.error(),
            "could not download Zig, from 127.0.0.1 or any of its mirrors, the last said ");
  expect_nothing_installed();

  // The same tools folder is used again, so a failed download must leave nothing that hinders the
  // next one.
  const auto compiler = download_zig(tools(), pins("/mirrors.txt", "/release"), {}, cancel);
  ASSERT_TRUE(compiler.has_value()) << compiler.error();
  EXPECT_TRUE(stdfs::is_regular_file(tools() / "zig-0.17.0" / "zig"));
  EXPECT_FALSE(stdfs::exists(partial()));
}

TEST_F(ZigDownload, CancellingDuringATrickleKillsTheDownloaderAndLeavesNoPartialFile) {
  std::atomic<bool> cancel{false};
  const auto started = std::chrono::steady_clock::now();
  const auto compiler = download_zig(
      tools(), pins("/no-mirror-list.txt", "/slow/"),
      [&](float f) {
        // Set only after some bytes have arrived, so the cancel hits a running transfer and not
        // the check before the first URL.
        if (f > 0.0F) cancel.store(true);
      },
      cancel);
  ASSERT_FALSE(compiler.has_value());
  EXPECT_EQ(compiler.error(), "cancelled");
  // Left alone, the transfer would last over three minutes: 10,000,000 bytes at 1,024 every 20 ms
  // are about 9,766 pieces, or 195 seconds. Ending within ten shows that the downloader was
  // stopped.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(
      warnings(velmor::testing::take_log_lines("velmor::zig")),
      std::vector<std::string>{"Zig from " + server->url("/slow/") + ZIG_ARCHIVE + ": cancelled"});
  expect_nothing_installed();
  // A removed partial file does not prove that the downloader is gone, so this process's children
  // are searched for it.
  for (const std::string& child : recompile::testing::child_processes()) {
    EXPECT_EQ(child.find("(curl)"), std::string::npos) << child;
  }
}

TEST_F(ZigDownload, NothingIsFetchedWithoutPinsOrIntoAFolderThatIsALink) {
  const std::atomic<bool> cancel{false};
  ZigPins unpinned = pins("/mirrors.txt", "/release/");
  // The size is still there: one missing pin is enough for a refusal.
  unpinned.sha256.reset();
  const auto without = download_zig(tools(), unpinned, {}, cancel);
  ASSERT_FALSE(without.has_value());
  EXPECT_EQ(without.error(), NO_PINS_ERROR);
  // The refusal comes before the tools folder is made, which also leaves the path free for the
  // link below.
  EXPECT_FALSE(stdfs::exists(tools()));

  stdfs::create_directories(root / "elsewhere");
  stdfs::create_directory_symlink(root / "elsewhere", tools());
  const auto linked = download_zig(tools(), pins("/mirrors.txt", "/release/"), {}, cancel);
  ASSERT_FALSE(linked.has_value());
  EXPECT_EQ(linked.error(), "could not create " + tools().string() + ", it is not a folder");
  // The link leads to a real folder, so anything written through it would show up here.
  EXPECT_TRUE(stdfs::is_empty(root / "elsewhere"));
}

TEST(ZigPins, TheSwitchesAndTheReleaseHost) {
  using velmor::testing::ScopedEnv;
  {
    ScopedEnv mirrors("VELMOR_ZIG_MIRRORS", nullptr);
    // The spaces around the URL must be trimmed, the plus sign before the size accepted and the
    // digest's capitals turned into small letters.
    ScopedEnv release("VELMOR_ZIG_RELEASE_URL", " https://mirror.example/zig/ ");
    ScopedEnv size("VELMOR_ZIG_ARCHIVE_SIZE", "+123");
    ScopedEnv digest("VELMOR_ZIG_ARCHIVE_SHA256", std::string(64, 'A').c_str());
    const ZigPins p = zig_pins_from_environment();
    EXPECT_EQ(p.mirror_list_url, "https://ziglang.org/download/community-mirrors.txt");
    EXPECT_EQ(p.release_url, "https://mirror.example/zig/");
    EXPECT_EQ(p.size, 123u);
    EXPECT_EQ(p.sha256, std::string(64, 'a'));
  }
  // A size of zero, one with a letter behind it and a digest that is too short count as not given,
  // just like a missing variable.
  const struct {
    const char* size;
    const char* digest;
  } unset[] = {{"0", "ab"}, {"12x", nullptr}, {nullptr, "0123"}};
  for (const auto& c : unset) {
    ScopedEnv size("VELMOR_ZIG_ARCHIVE_SIZE", c.size);
    ScopedEnv digest("VELMOR_ZIG_ARCHIVE_SHA256", c.digest);
    const ZigPins p = zig_pins_from_environment();
    EXPECT_EQ(p.size, std::nullopt);
    EXPECT_EQ(p.sha256, std::nullopt);
  }
  // The port, the path and a user name before the @ are cut off. An IPv6 host keeps its brackets,
  // so the first colon cannot simply be taken as the start of the port.
  const struct {
    const char* url;
    const char* host;
  } hosts[] = {{"https://ziglang.org/download/0.17.0", "ziglang.org"},
               {"http://127.0.0.1:8080/release/", "127.0.0.1"},
               {"https://user@host.example:443", "host.example"},
               {"https://[::1]:80/x", "[::1]"}};
  for (const auto& h : hosts) EXPECT_EQ(url_host(h.url), h.host) << h.url;
}

}  // namespace
}  // namespace velmor::zig
