// The download's pure parts: mirror lines, the shuffle, archive URLs, command lines and the
// digest's text.
#include "velmor/src/zig/zig_sources.hpp"

#include <gtest/gtest.h>

namespace velmor::zig {
namespace {

using Urls = std::vector<std::string>;

// Checks the pure functions against inputs with known results, and the probe against the programs
// really installed. The mirror, shuffle and command tests walk a table, so a new case there is a
// new row. The expected shuffles pin the exact generator and the order of its draws: changing
// either can alter them even where the result is still a good shuffle.
TEST(ZigSources, MirrorLinesKeepOnlyTrimmedHttpsUrls) {
  const struct {
    const char* text;
    Urls urls;
  } cases[] = {
      {"", {}},
      {"https://a.example/zig\n", {"https://a.example/zig"}},
      {"https://a.example\r\nhttps://b.example\r\n", {"https://a.example", "https://b.example"}},
      {"\n\n  https://a.example  \n\t https://b.example/\t\n",
       {"https://a.example", "https://b.example/"}},
      {"http://plain.example\nftp://f.example\nhttps://c.example", {"https://c.example"}},
      {"# https://not.a.url\nHTTPS://upper.example\n https ://x\n", {}},
  };
  for (const auto& c : cases) {
    // The expectation below has the same source line for each row, so the trace is what names the
    // failing input.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(collect_mirror_urls(c.text), c.urls);
  }
}

TEST(ZigSources, TheShuffleFollowsItsSeed) {
  const struct {
    Urls urls;
    std::uint64_t seed;
    Urls shuffled;
  } cases[] = {
      {{}, 1, {}},
      {{"a"}, 1, {"a"}},
      // Two entries are shuffled; with seed 1 they happen to stay.
      {{"a", "b"}, 1, {"a", "b"}},
      {{"a", "b", "c", "d"}, 1, {"a", "d", "c", "b"}},
      {{"a", "b", "c", "d"}, 0x123456789ABCDEF0, {"a", "c", "d", "b"}},
  };
  for (const auto& c : cases) {
    // The shuffle works in place and the table is const, so each row shuffles a copy.
    Urls urls = c.urls;
    shuffle_mirrors(urls, c.seed);
    EXPECT_EQ(urls, c.shuffled);
  }
  using namespace std::chrono;
  // The epoch is 0 nanoseconds, plus 1; five seconds earlier is negative and takes the fixed 1; 3
  // microseconds are 3000 nanoseconds, plus 1.
  EXPECT_EQ(mirror_seed(system_clock::time_point{}), 1u);
  EXPECT_EQ(mirror_seed(system_clock::time_point{} - seconds(5)), 1u);
  EXPECT_EQ(mirror_seed(system_clock::time_point{} + microseconds(3)), 3001u);
}

// One slash joins the two parts whether the URL ends with none or with three.
TEST(ZigSources, ArchiveUrlsGetOneSlash) {
  EXPECT_EQ(archive_url("https://m.example/zig"),
            "https://m.example/zig/zig-x86_64-linux-0.17.0.tar.xz");
  EXPECT_EQ(archive_url("https://m.example/zig///"),
            "https://m.example/zig/zig-x86_64-linux-0.17.0.tar.xz");
}

// The rows with 30 and 1800 seconds show how the programs differ: curl gets the number as it is,
// while wget's read timeout stops at 60.
TEST(ZigSources, CommandLinesArgumentForArgument) {
  const std::filesystem::path part = "/t/zig.tar.xz.part";
  const struct {
    Downloader kind;
    std::optional<std::filesystem::path> output;
    std::uint64_t seconds;
    DownloaderCommand command;
  } cases[] = {
      {Downloader::Curl,
       std::nullopt,
       30,
       {"curl",
        {"-fL", "--silent", "--show-error", "--connect-timeout", "20", "--max-time", "30",
         "https://u.example/list"}}},
      {Downloader::Curl,
       part,
       1800,
       {"curl",
        {"-fL", "--silent", "--show-error", "--connect-timeout", "20", "--max-time", "1800", "-o",
         part.string(), "https://u.example/list"}}},
      {Downloader::Wget,
       std::nullopt,
       30,
       {"wget",
        {"--quiet", "--timeout=20", "--read-timeout=30", "-O", "-", "https://u.example/list"}}},
      {Downloader::Wget,
       part,
       1800,
       {"wget",
        {"--quiet", "--timeout=20", "--read-timeout=60", "-O", part.string(),
         "https://u.example/list"}}},
      {Downloader::Neither, part, 30, {}},
  };
  for (const auto& c : cases) {
    // The defaulted comparison covers the program and the arguments in order, so a flag that moves
    // fails the row too.
    EXPECT_EQ(downloader_command(c.kind, "https://u.example/list", c.output, c.seconds), c.command);
  }
}

TEST(ZigSources, CurlIsFoundOnThisComputer) {
  // setup.sh installs curl and wget; curl is asked first.
  EXPECT_EQ(probe_curl(), Downloader::Curl);
}

}  // namespace
}  // namespace velmor::zig
