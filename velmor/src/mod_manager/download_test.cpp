// Requests and downloads against the tests' own HTTP server on 127.0.0.1 with the real curl, and
// with stand-in clients alone on a private search path: the arguments, every failure text,
// progress and cancellation, the temporary file and the local names.
#include "velmor/src/mod_manager/download.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/fixtures/child_processes.hpp"
#include "testing/fixtures/http_server.hpp"
#include "testing/fixtures/scoped_env.hpp"
#include "velmor-base/src/child_process.hpp"
#include "velmor-base/src/text.hpp"
#include "velmor-core/src/mods/game_mods.hpp"
#include "velmor-core/src/mods/mod_manifest.hpp"
#include "velmor/src/mod_manager/mod_files.hpp"
#include "velmor/testing/storage/scratch_folder_testing.hpp"

namespace velmor::mod_manager {
namespace {

namespace fs = std::filesystem;
using core::mods::ModEntry;
using storage::testing::read_file;
using storage::testing::ScratchFolder;
using storage::testing::write_file;
using velmor::testing::ScopedEnv;

constexpr std::uint64_t DOWNLOAD_TITLE = 0x00040000000F7E00;

// The execute permission is what lets a client be started from the search path.
void write_script(const fs::path& path, const std::string& text) {
  write_file(path, text);
  fs::permissions(path, fs::perms::owner_all);
}

// A client that writes down its arguments, each ended by a NUL, then runs `rest`.
void write_stand_in(const fs::path& path, const fs::path& log, const std::string& rest) {
  // Appending lets several runs add up in one log, and the NUL after each argument keeps blanks
  // and line breaks inside one apart from the next. The log's path stands in single quotes, so it
  // must hold none itself.
  write_script(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done >> '" +
                         log.string() + "'\n" + rest);
}

// Gives one flat list over all runs logged, oldest first. Text after the last NUL is dropped,
// since each argument has to be closed by one.
std::vector<std::string> logged_arguments(const fs::path& log) {
  std::vector<std::string> arguments;
  const std::string text = read_file(log);
  std::size_t start = 0;
  for (std::size_t end = text.find('\0'); end != std::string::npos; end = text.find('\0', start)) {
    arguments.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return arguments;
}

// Runs download_mod against a local server and a data folder of the test's own, keeping each
// progress record in `reports`. Tests change what happens through `cancel`, `on_report` and the
// clients they put on the search path.
class ModDownload : public ::testing::Test {
 protected:
  [[nodiscard]] std::string url(const std::string& path) const { return server.url(path); }
  [[nodiscard]] fs::path root() const { return core::mods::mods_root(data, DOWNLOAD_TITLE); }
  // A search path holding only the named links to /usr/bin and whatever the test writes there.
  [[nodiscard]] fs::path bin(const std::vector<std::string>& real = {}) const {
    // Nothing here changes PATH; the test points it at the folder returned. The folder may exist
    // already, but linking the same name twice in one test would throw.
    const fs::path folder = dir / "bin";
    fs::create_directories(folder);
    for (const std::string& p : real) fs::create_symlink("/usr/bin/" + p, folder / p);
    return folder;
  }

  base::Result<ModEntry, std::string> download(const RemoteFile& file) {
    reports.clear();
    return download_mod(
        data, DOWNLOAD_TITLE, mod, file,
        [this](ModProgress p) {
          // The hook runs before the record is stored, so inside it an empty `reports` marks the
          // first report. One test depends on this order.
          if (on_report) on_report(p);
          reports.push_back(std::move(p));
        },
        cancel);
  }
  // The escaped blank in the name lets the reports show that the local name was decoded:
  // "Cool%20Pack.zip" becomes "Cool Pack.zip".
  RemoteFile served(const std::string& path, std::optional<std::uint64_t> size) const {
    return RemoteFile{
        .size = size, .file_name = "Cool%20Pack.zip", .url = url(path), .description = {}};
  }
  // Every ".download-" file left in the mods folder.
  [[nodiscard]] std::vector<std::string> temporaries() const {
    std::vector<std::string> names;
    // A mods folder that was never made gives an empty list and no exception.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root(), ec)) {
      const std::string name = e.path().filename().string();
      if (name.starts_with(".download-")) names.push_back(name);
    }
    return names;
  }
  // The installer reports through the same sink, so the title picks out the download's own
  // records.
  [[nodiscard]] std::vector<ModProgress> downloading() const {
    std::vector<ModProgress> picked;
    for (const ModProgress& r : reports) {
      if (r.title == "Downloading") picked.push_back(r);
    }
    return picked;
  }

  // The server and the data path are built from `dir`, which therefore has to come first. The data
  // folder itself is not created here; download_mod makes what it needs.
  ScratchFolder dir;
  velmor::testing::HttpServer server{dir / "served"};
  fs::path data = dir / "data";
  ResolvedMod mod{.name = "Remote Pack",
                  .author = "Someone",
                  .version = "1.2",
                  .category = "",
                  .game_name = "",
                  .page_url = "https://mods.example/mods/7",
                  .files = {}};
  // Stays set once a test has set it, so a later download in the same test is cancelled from the
  // outset.
  CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  std::vector<ModProgress> reports;
  std::function<void(const ModProgress&)> on_report;
};

// ---- Text requests ---------------------------------------------------------------------------

TEST_F(ModDownload, ATextRequestSendsItsHeadersAndReturnsTheBody) {
  // This address answers with the headers it was sent, so the body shows what the client really
  // put in its request.
  const auto headers = fetch_url_text(url("/headers"), "application/json");
  ASSERT_TRUE(headers.has_value()) << headers.error();
  EXPECT_NE(headers->find("Accept: application/json\n"), std::string::npos) << *headers;
  EXPECT_NE(headers->find("User-Agent: VigilantRurodiriro/0.3.1\n"), std::string::npos);
  // curl sends an Accept header of its own when given none, so only the JSON type is looked for.
  const auto plain = fetch_url_text(url("/headers"), std::nullopt);
  ASSERT_TRUE(plain.has_value()) << plain.error();
  EXPECT_EQ(plain->find("application/json"), std::string::npos) << *plain;

  write_file(dir / "served" / "page.json", "{\"name\": \"caf\u00E9\"}\n");
  EXPECT_EQ(fetch_url_text(url("/page.json"), "application/json"), "{\"name\": \"caf\u00E9\"}\n");
}

TEST_F(ModDownload, CurlsFailuresAreItsOwnAndWgetIsNeverTriedAfterIt) {
  // The bracket and the quote take bytes 0 and 1, so the bad byte is at index 2, the position the
  // error names.
  write_file(dir / "served" / "bad.json", "[\"\xFF\"]");
  // 17 MiB, one more than the 16 MiB the error speaks of.
  write_file(dir / "served" / "huge.json", std::string((std::size_t{17} << 20), ' '));
  // The real curl stands beside a wget that would log any start. A log that never appears proves
  // that a curl which ran and failed does not lead to wget.
  write_stand_in(bin({"curl"}) / "wget", dir / "wget.log", "exit 0\n");
  const ScopedEnv path("PATH", (dir / "bin").c_str());

  const auto missing = fetch_url_text(url("/missing.json"), "application/json");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("curl: (22) ")) << missing.error();
  EXPECT_NE(missing.error().find("404"), std::string::npos) << missing.error();
  EXPECT_EQ(fetch_url_text(url("/bad.json"), std::nullopt).error(),
            "Invalid UTF-8 in server response: invalid utf-8 sequence of 1 bytes from index 2");
  EXPECT_EQ(fetch_url_text(url("/huge.json"), std::nullopt).error(),
            "The server's answer is larger than 16 MiB.");
  EXPECT_FALSE(fs::exists(dir / "wget.log"));
  // A curl that failed, or was given up because its answer grew too large, must not remain as a
  // child of this process.
  for (const std::string& child : velmor::testing::child_processes()) {
    EXPECT_EQ(child.find("(curl)"), std::string::npos) << child;
  }
}

TEST_F(ModDownload, TheClientsGetTheirArgumentsInOrder) {
  const fs::path folder = bin();
  write_stand_in(folder / "curl", dir / "curl.log", "printf 'body'\n");
  {
    const ScopedEnv path("PATH", folder.c_str());
    EXPECT_EQ(fetch_url_text(url("/x"), "application/json"), "body");
    EXPECT_EQ(fetch_url_text(url("/y"), std::nullopt), "body");
  }
  // Both requests land in the one log: the first with the "-H" pair, the second without it, and
  // the address last in each.
  EXPECT_EQ(logged_arguments(dir / "curl.log"),
            (std::vector<std::string>{"-fsSL", "--connect-timeout", "15", "--max-time", "20", "-A",
                                      "VigilantRurodiriro/0.3.1", "-H", "Accept: application/json",
                                      url("/x"), "-fsSL", "--connect-timeout", "15", "--max-time",
                                      "20", "-A", "VigilantRurodiriro/0.3.1", url("/y")}));

  // With curl gone from the only folder searched it cannot be started, which is the one condition
  // under which wget takes over.
  fs::remove(folder / "curl");
  write_stand_in(folder / "wget", dir / "wget.log", "printf 'from wget'\n");
  {
    const ScopedEnv path("PATH", folder.c_str());
    EXPECT_EQ(fetch_url_text(url("/x"), "application/json"), "from wget");
  }
  // "-O -" makes wget write the body to its standard output, where it is read as curl's is.
  EXPECT_EQ(
      logged_arguments(dir / "wget.log"),
      (std::vector<std::string>{"--quiet", "--timeout=15", "--user-agent=VigilantRurodiriro/0.3.1",
                                "--header=Accept: application/json", "-O", "-", url("/x")}));
}

TEST_F(ModDownload, ATextRequestsFailureTexts) {
  const fs::path folder = bin();
  const ScopedEnv path("PATH", folder.c_str());
  struct Case {
    const char* what;
    const char* curl;  // the stand-in's body; none: no curl
    const char* wget;
    std::string error;
  };
  // curl's message, trimmed, is the error. A blank one gives way to the exit code or the signal,
  // and wget's words are not passed on, only its exit code. Output printed before a failure, the
  // "x" of the second case, is not returned.
  const Case cases[] = {
      {"curl without a message", "echo ' \t' >&2\nexit 7\n", nullptr,
       "HTTP request failed (exit code: 7)"},
      {"curl's message, trimmed", "echo '  curl: (6) no host  ' >&2\nprintf 'x'\nexit 6\n", nullptr,
       "curl: (6) no host"},
      {"curl killed", "kill -9 $$\n", nullptr, "HTTP request failed (signal: 9)"},
      {"wget failing", nullptr, "echo 'wget says' >&2\nexit 8\n",
       "HTTP request failed (exit code: 8)"},
      {"neither", nullptr, nullptr,
       "Neither curl nor wget is available (No such file or directory)"},
  };
  for (const Case& c : cases) {
    // Removing a file that is not there is no error, so each case starts with neither client and
    // writes only those it names.
    fs::remove(folder / "curl");
    fs::remove(folder / "wget");
    if (c.curl != nullptr) write_script(folder / "curl", std::string("#!/bin/sh\n") + c.curl);
    if (c.wget != nullptr) write_script(folder / "wget", std::string("#!/bin/sh\n") + c.wget);
    const auto got = fetch_url_text(url("/x"), std::nullopt);
    ASSERT_FALSE(got.has_value()) << c.what;
    EXPECT_EQ(got.error(), c.error) << c.what;
  }
}

// ---- Downloads -------------------------------------------------------------------------------

TEST_F(ModDownload, ADownloadedZipIsInstalledWithTheModsDetailsAndProgress) {
  // 3 MiB stored, so the archive is as large as its content.
  write_file(dir / "tree" / "romfs" / "big.bin", std::string(std::size_t{3} << 20, 'b'));
  // Run inside "tree" so that the archive's paths begin with "romfs", the folder the installed
  // entry is later expected to have.
  auto zip = base::ChildProcess::start(
      "zip", {"-q", "-0", "-r", (dir / "served" / "pack.zip").string(), "romfs"},
      {.folder = dir / "tree", .discard_output = true});
  ASSERT_TRUE(zip.has_value()) << zip.error();
  // The archive has to be complete before its size is read below, as every expected number comes
  // from that size.
  ASSERT_EQ(zip->wait_for(std::chrono::seconds(60))->code, 0);
  const std::uint64_t size = fs::file_size(dir / "served" / "pack.zip");
  const std::string total = format_size(size);

  struct Case {
    const char* what;
    std::optional<std::uint64_t> announced;
  };
  // 3 MiB against 1000 announced is a ratio above 3,145, which the report has to hold at 1.0.
  // Without a size there is no fraction and no total in the text.
  const Case cases[] = {
      {"the size announced", size}, {"less announced than sent", 1000}, {"no size", std::nullopt}};
  std::vector<std::string> ids;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto entry = download(served("/pack.zip", c.announced));
    ASSERT_TRUE(entry.has_value()) << entry.error();
    // Put in front because the manifest is expected to list the newest install first.
    ids.insert(ids.begin(), entry->id);
    EXPECT_EQ(entry->name, "Remote Pack");
    EXPECT_EQ(entry->author, "Someone");
    EXPECT_EQ(entry->source_url, "https://mods.example/mods/7");
    EXPECT_TRUE(entry->has_romfs);
    EXPECT_TRUE(temporaries().empty());

    const std::vector<ModProgress> seen = downloading();
    // However quick the transfer, there are two: the one before the client starts and the one of
    // the poll that finds it ended.
    ASSERT_GE(seen.size(), 2U);
    EXPECT_EQ(seen.front(),
              (ModProgress{.expected_bytes = c.announced,
                           .title = "Downloading",
                           .detail = "Connecting for Cool Pack.zip...",
                           .fraction = c.announced ? std::optional<float>(0.0F) : std::nullopt,
                           .bytes_done = 0}));
    const ModProgress& last = seen.back();
    // Holds because download_mod asks whether the client has ended before it reads the size; the
    // other way round, the last report could miss the final bytes.
    EXPECT_EQ(last.bytes_done, size);
    EXPECT_EQ(last.expected_bytes, c.announced);
    EXPECT_TRUE(last.detail.ends_with("/s)")) << last.detail;
    if (c.announced) {
      EXPECT_TRUE(last.detail.starts_with(total + " / " + format_size(*c.announced) + " ("))
          << last.detail;
      // An exact comparison is right here: equal sizes divide to exactly 1, and the low
      // announcement is cut to 1.
      EXPECT_EQ(last.fraction, 1.0F);
      for (const ModProgress& r : seen) {
        ASSERT_TRUE(r.fraction.has_value());
        EXPECT_LE(*r.fraction, 1.0F);
        EXPECT_GE(*r.fraction, 0.0F);
      }
    } else {
      EXPECT_TRUE(last.detail.starts_with(total + " (")) << last.detail;
      EXPECT_EQ(last.detail.find(" / "), std::string::npos) << last.detail;
      for (const ModProgress& r : seen) EXPECT_FALSE(r.fraction.has_value());
    }
    // The installer's own reports follow the download's.
    EXPECT_NE(reports.back().title, "Downloading");
  }
  std::vector<std::string> listed;
  // Installing the same archive three times leaves three entries, each with its own id, and no
  // earlier one replaced.
  for (const ModEntry& e : core::mods::ModManifest::load(data, DOWNLOAD_TITLE).mods) {
    listed.push_back(e.id);
  }
  EXPECT_EQ(listed, ids);
}

TEST_F(ModDownload, FailedDownloadsLeaveNothingBehind) {
  // The client succeeds on an empty file, so the size check after its exit is what turns this
  // down.
  write_file(dir / "served" / "empty.zip", "");
  const auto empty = download(served("/empty.zip", std::nullopt));
  EXPECT_EQ(empty.error(), "Downloaded file was empty.");
  EXPECT_TRUE(temporaries().empty());
  EXPECT_TRUE(fs::exists(root()));  // the mods folder it made stays

  // "-f" makes curl fail on a 404 with exit code 22. Without it the server's error page would be
  // saved and passed on as the archive.
  const auto missing = download(served("/missing.zip", 10));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("Download failed: ")) << missing.error();
  // curl's own line, without the progress meter it wrote before it
  EXPECT_TRUE(missing.error().starts_with("Download failed: curl: (22) ")) << missing.error();
  EXPECT_EQ(missing.error().find('\n'), std::string::npos) << missing.error();
  EXPECT_NE(missing.error().find("404"), std::string::npos) << missing.error();
  EXPECT_TRUE(temporaries().empty());

  // What arrives is the installer's to judge; its error comes back unchanged.
  write_file(dir / "served" / "notes.txt", "hello");
  // The local name ends the temporary's name. The installer's error quotes that path, so the
  // checks look at its start and its end and leave out the unique part between them.
  RemoteFile text = served("/notes.txt", 5);
  text.file_name = "notes.txt";
  const auto refused = download(text);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(
      refused.error().starts_with("Unsupported file format '" + (root() / ".download-").string()))
      << refused.error();
  EXPECT_NE(refused.error().find("-notes.txt'. "), std::string::npos) << refused.error();
  EXPECT_TRUE(temporaries().empty());
  EXPECT_TRUE(core::mods::ModManifest::load(data, DOWNLOAD_TITLE).mods.empty());
}

TEST_F(ModDownload, ACancelKillsTheClientAndDeletesThePartialFile) {
  const auto began = std::chrono::steady_clock::now();
  // Cancelling only after bytes have arrived makes sure that the client is running and a partial
  // file exists. download_mod sees the flag on its next turn, after a pause of at most 150 ms.
  on_report = [&](const ModProgress& p) {
    if (p.bytes_done > 0) cancel->store(true);
  };
  const auto got = download(served("/slow/pack.zip", 10'000'000));
  EXPECT_EQ(got.error(), "Cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
  EXPECT_TRUE(temporaries().empty());
  // The client must be gone and collected by the time the download returns.
  for (const std::string& child : velmor::testing::child_processes()) {
    EXPECT_EQ(child.find("(curl)"), std::string::npos) << child;
  }
  // Set before: nothing starts and nothing is reported.
  on_report = nullptr;
  // The flag is still set from above. It is checked ahead of everything else, so not even the
  // "Connecting" report goes out.
  const auto before = download(served("/slow/pack.zip", std::nullopt));
  EXPECT_EQ(before.error(), "Cancelled");
  EXPECT_TRUE(reports.empty());
}

TEST_F(ModDownload, AddressesThatWouldChangeTheCommandAreRefusedBeforeAnyClientRuns) {
  const fs::path folder = bin();
  // Both clients log any start, so the two missing logs at the end show that neither was run for
  // any address.
  write_stand_in(folder / "curl", dir / "curl.log", "exit 0\n");
  write_stand_in(folder / "wget", dir / "wget.log", "exit 0\n");
  const ScopedEnv path("PATH", folder.c_str());
  // Two begin with a dash and would be read as options, two have another scheme, two hold a blank
  // or a line break, one has a single slash after its scheme, and one is empty.
  for (const std::string address :
       {"-o/tmp/x", "file:///etc/passwd", "-K/tmp/config", "ftp://mods.example/a.zip",
        "https://mods.example/a b.zip", "https://mods.example/a\n-o/tmp/x", "https:/x", ""}) {
    RemoteFile file = served("/x", 1);
    file.url = address;
    const auto got = download(file);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), "Unsupported download address: " + address);
    EXPECT_TRUE(reports.empty()) << address;
  }
  EXPECT_FALSE(fs::exists(dir / "curl.log"));
  EXPECT_FALSE(fs::exists(dir / "wget.log"));
  // The address is checked before the mods folder is made, so a refusal leaves no folder either.
  EXPECT_FALSE(fs::exists(data));
}

TEST_F(ModDownload, TheDownloadersArgumentsAndTheirFailures) {
  const fs::path folder = bin();
  const ScopedEnv path("PATH", folder.c_str());
  // Writes down the mode of the file it is to write, then runs `rest`.
  const auto stand_in = [&](const char* program, const char* option, const std::string& rest) {
    write_stand_in(folder / program, dir / "client.log",
                   std::string("prev=\nfor a in \"$@\"; do [ \"$prev\" = ") + option +
                       " ] && out=$a; prev=$a; done\n/usr/bin/stat -c %a \"$out\" > '" +
                       (dir / "mode").string() + "'\n" + rest);
  };
  struct Case {
    const char* what;
    const char* program;  // none: neither client
    std::string rest;
    std::string error;
  };
  // A client that exits with 0 is not enough: the file must still exist and hold something. The
  // last case has no client to start, so its error comes before any poll.
  const Case cases[] = {
      {"curl's message", "curl", "echo ' curl: (6) Could not resolve host ' >&2\nexit 6\n",
       "Download failed: curl: (6) Could not resolve host"},
      {"no message", "curl", "exit 3\n", "Download failed (exit code: 3)"},
      {"wget alone", "wget", "exit 4\n", "Download failed (exit code: 4)"},
      {"the file removed", "curl", "/bin/rm -f \"$out\"\nexit 0\n",
       "Downloaded file missing: No such file or directory"},
      {"nothing written", "wget", "exit 0\n", "Downloaded file was empty."},
      {"neither", nullptr, "", "Could not start downloader (curl/wget): No such file or directory"},
  };
  // Past 255 bytes with its ending: the temporary's name is cut before ".zip".
  const std::string long_name = std::string(296, 'n') + ".zip";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(folder / "curl");
    fs::remove(folder / "wget");
    fs::remove(dir / "client.log");
    fs::remove(dir / "mode");
    if (c.program != nullptr) {
      stand_in(c.program, std::string(c.program) == "curl" ? "-o" : "-O", c.rest);
    }
    // The upper-case scheme is accepted, as schemes are compared without regard to case, and
    // reaches the client unchanged.
    RemoteFile file{
        .size = 99, .file_name = long_name, .url = "HTTPS://mods.example/f/7", .description = {}};
    // The first report goes out before the client starts.
    on_report = [&](const ModProgress& p) {
      // Still empty during the first report only. Its text has the local name in full; only the
      // temporary's name is cut.
      if (reports.empty()) {
        EXPECT_FALSE(fs::exists(dir / "client.log"));
        EXPECT_EQ(p.detail, "Connecting for " + long_name + "...");
      }
    };
    const auto got = download(file);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.error);
    EXPECT_TRUE(temporaries().empty());
    if (c.program == nullptr) {
      // The "Connecting" report alone, since a client that cannot be started ends the download
      // before its first poll.
      EXPECT_EQ(reports.size(), 1U);
      continue;
    }
    EXPECT_GE(reports.size(), 2U);
    // Read by the client before it wrote anything, so the file already existed, open to its owner
    // alone, when the client was started.
    EXPECT_EQ(read_file(dir / "mode"), "600\n");
    const std::vector<std::string> arguments = logged_arguments(dir / "client.log");
    // Both command lines end with the temporary and then the address. This check also keeps the
    // index below in range.
    ASSERT_EQ(arguments.size(), std::string(c.program) == "curl" ? 8U : 6U);
    const fs::path temporary = arguments[arguments.size() - 2];
    EXPECT_EQ(temporary.parent_path(), root());
    const std::string name = temporary.filename().string();
    EXPECT_TRUE(name.starts_with(".download-")) << name;
    EXPECT_TRUE(name.ends_with("nnn.zip")) << name;
    // The name given has 300 bytes. Room is made by dropping letters before ".zip", which fills
    // the 255 bytes exactly.
    EXPECT_EQ(name.size(), 255U);
    if (std::string(c.program) == "curl") {
      EXPECT_EQ(arguments, (std::vector<std::string>{"-fSL", "--connect-timeout", "20", "-A",
                                                     "VigilantRurodiriro/0.3.1", "-o",
                                                     temporary.string(), file.url}));
    } else {
      EXPECT_EQ(arguments, (std::vector<std::string>{"--quiet", "--timeout=20",
                                                     "--user-agent=VigilantRurodiriro/0.3.1", "-O",
                                                     temporary.string(), file.url}));
    }
  }
}

TEST_F(ModDownload, AModsFolderThatCannotBeMadeIsTold) {
  // A plain file in the folder's place makes creating anything beneath it fail, before a temporary
  // or a report exists.
  write_file(data, "a file where the data folder should be");
  const auto got = download(served("/x.zip", 1));
  EXPECT_EQ(got.error(), "Could not create mods folder " + root().string() + ": Not a directory");
  EXPECT_TRUE(reports.empty());
}

// ---- Names -----------------------------------------------------------------------------------

// Started by the next test as a program of its own: a download that runs until it is killed.
TEST(DownloadLeftovers, DISABLED_ADownloadThatRunsUntilKilled) {
  const char* data = std::getenv("VELMOR_TEST_DOWNLOAD_DATA");
  // Without the variable the test skips itself, so running the disabled tests by hand does not
  // start a download.
  if (data == nullptr) GTEST_SKIP();
  const ResolvedMod mod{.name = "Killed",
                        .author = {},
                        .version = {},
                        .category = {},
                        .game_name = {},
                        .page_url = {},
                        .files = {}};
  // Nothing is fetched from this address: the program inherits a search path on which curl is a
  // script that only sleeps.
  const RemoteFile file{.size = std::nullopt,
                        .file_name = "killed.zip",
                        .url = "http://127.0.0.1:9/killed.zip",
                        .description = {}};
  (void)download_mod(data, DOWNLOAD_TITLE, mod, file, {},
                     std::make_shared<std::atomic<bool>>(false));
}

TEST_F(ModDownload, AKilledDownloadsFileGoesAtTheNextStartAndARunningOnesStays) {
  // A client that notes its process id and waits.
  const fs::path folder = bin({"sleep"});
  const fs::path pids = dir / "pids";
  // exec replaces the shell with sleep under the same process id, so the number written down is
  // the one to kill. The link to sleep is needed because the search path holds nothing else.
  write_script(folder / "curl", "#!/bin/sh\necho $$ >> '" + pids.string() + "'\nexec sleep 30\n");
  const auto started_clients = [&pids] {
    std::vector<pid_t> found;
    std::istringstream lines(read_file(pids));
    for (pid_t pid = 0; lines >> pid;) found.push_back(pid);
    return found;
  };
  // Waits up to 200 times 50 ms, 10 seconds, and then wants the exact count, so one client too
  // many fails as well.
  const auto wait_for_clients = [&](std::size_t count) {
    for (int i = 0; i < 200 && started_clients().size() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return started_clients().size() == count;
  };
  const ScopedEnv path("PATH", folder.c_str());
  {
    const ScopedEnv data_env("VELMOR_TEST_DOWNLOAD_DATA", data.c_str());
    // Starts this same test binary as a second process. Its lock on the temporary ends with it,
    // and its guard never runs to delete the file, which is the state a crash leaves.
    auto program = base::ChildProcess::start(
        "/proc/self/exe",
        {"--gtest_filter=DownloadLeftovers.DISABLED_ADownloadThatRunsUntilKilled",
         "--gtest_also_run_disabled_tests"},
        {.discard_output = true});
    ASSERT_TRUE(program) << program.error();
    // The result is kept and the program killed before it is checked, so a failure here does not
    // leave it running.
    const bool downloading = wait_for_clients(1);
    (void)program->kill();
    ASSERT_TRUE(downloading);
  }
  // Its client outlived it; the test ends what it started.
  (void)::kill(started_clients()[0], SIGKILL);
  const std::vector<std::string> killed = temporaries();
  ASSERT_EQ(killed.size(), 1u);

  // A download running meanwhile, in another copy of the program, keeps its file; links and
  // folders of that name are left alone.
  write_file(dir / "decoy", "decoy");
  // Both carry the prefix but are no regular files. The clean-up looks at the link itself and not
  // at its target, so it passes over the two.
  fs::create_symlink(dir / "decoy", root() / ".download-link");
  fs::create_directory(root() / ".download-folder");
  // A thread can stand in for another copy of the program: flock locks belong to the open file, so
  // a second open of it is refused the lock even within one process.
  std::thread running([this] { (void)download(served("/never", std::nullopt)); });
  // The temporary is locked before its client is started, so once the second client has written
  // its id the lock is in place.
  const bool second = wait_for_clients(2);
  const std::vector<std::string> before = temporaries();
  const std::size_t removed = remove_download_leftovers(data);
  std::vector<std::string> after = temporaries();
  // The thread is stopped and joined before any assertion, because an early return with it still
  // joinable would end the whole test program.
  cancel->store(true);
  running.join();
  ASSERT_TRUE(second);
  EXPECT_EQ(removed, 1u);
  // The killed download's file, the link, the folder and the running download's file; only the
  // first may go.
  EXPECT_EQ(before.size(), 4u);
  EXPECT_EQ(after.size(), 3u);
  EXPECT_EQ(std::find(after.begin(), after.end(), killed[0]), after.end());
  EXPECT_EQ(read_file(dir / "decoy"), "decoy");
  EXPECT_TRUE(fs::is_directory(root() / ".download-folder"));
}

TEST(DownloadNames, ServerNamesBecomeSafeLocalNames) {
  struct Case {
    std::string_view given;
    std::string_view local;
  };
  // The case with the NUL needs its length given, 12 bytes, as the literal would otherwise end at
  // the NUL. Lengths come with the names through string_view, so the NUL reaches the code under
  // test.
  const Case cases[] = {
      {"My%20Pack%28v2%29.zip", "My Pack(v2).zip"},
      {"a%2Bb.zip", "a+b.zip"},
      {"a%2bb.zip", "a%2bb.zip"},        // only the upper-case escape
      {"%41%2520.zip", "%41%2520.zip"},  // no other escape is decoded
      {"a/b:c?.zip", "abc.zip"},
      {std::string_view("q\"*<>|\\\0x.7z", 12), "qx.7z"},
      {"tab\there.zip", "tab\there.zip"},  // control characters stay
      {"  ..hidden.zip..  ", "hidden.zip"},
      {". spaced .", " spaced "},  // blanks first, then the dots
      {"...", "mod-download.zip"},
      {"  ", "mod-download.zip"},
      {"%20%20", "mod-download.zip"},
      {"", "mod-download.zip"},
      {"caf\u00E9 \u00FCber.zip", "caf\u00E9 \u00FCber.zip"},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitize_download_name(c.given), c.local) << c.given;
  EXPECT_EQ(strip_invalid_filename_chars("a/b\\c"), "abc");
}

TEST(DownloadNames, TheTemporaryFitsAFileNameAndKeepsItsEnding) {
  const std::string suffix = "12345-1700000000000-7";
  const std::string prefix = ".download-" + suffix + "-";
  struct Case {
    std::string local;
    std::string_view ending;
  };
  // The prefix takes 32 bytes, leaving 223. ".zip" leaves 219 letters and ".TAR.GZ", kept whole,
  // 216. The long ending is over 16 bytes and so gets no protection. In the last case ".7z" leaves
  // 220, but byte 220 is the second half of a character, so the cut moves back to 219.
  const Case cases[] = {
      {std::string(300, 'a') + ".zip", "a.zip"},
      {std::string(300, 'a') + ".TAR.GZ", "a.TAR.GZ"},
      {std::string(300, 'a'), "a"},
      {"x." + std::string(300, 'e'), "e"},  // an ending that long is cut as the rest
      // A two-byte character would straddle the cut.
      {"b" +
           [] {
             std::string s;
             for (int i = 0; i < 150; ++i) s += "\u00E9";
             return s;
           }() +
           ".7z",
       "\u00E9.7z"},
  };
  for (const Case& c : cases) {
    const std::string name = download_temp_name(suffix, c.local);
    EXPECT_LE(name.size(), 255U) << c.local;
    // One byte short is allowed for the two-byte character: 32 + 219 + 3 is 254. The other cases
    // fill all 255.
    EXPECT_GE(name.size(), 254U) << c.local;
    EXPECT_TRUE(name.starts_with(prefix + c.local.substr(0, 1))) << name;
    EXPECT_TRUE(name.ends_with(c.ending)) << name;
    EXPECT_TRUE(base::is_valid_utf8(name)) << name;
  }
  EXPECT_EQ(download_temp_name(suffix, "short.zip"), prefix + "short.zip");
  // The longest local name that is taken whole: 223 bytes after a prefix of 32.
  EXPECT_EQ(download_temp_name(suffix, std::string(255 - prefix.size(), 'f')).size(), 255U);
}

}  // namespace
}  // namespace velmor::mod_manager
