// The release check against the tests' own HTTP server on 127.0.0.1 with the real curl, and
// with stand-in clients first on a private search path: the choice of release and asset, test
// builds, every failure text and the addresses refused before any client starts.
#include "velmor/src/updater/release_check.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/fixtures/http_server.hpp"
#include "testing/fixtures/scoped_env.hpp"
#include "velmor-base/src/child_process.hpp"
#include "velmor/src/updater/release_fetch.hpp"
#include "velmor/src/updater/update_address.hpp"
#include "velmor/testing/platform/environment_testing.hpp"
#include "velmor/testing/storage/scratch_folder_testing.hpp"

namespace velmor::updater::release_check_test {
namespace {

namespace fs = std::filesystem;
using platform::testing::VariablesEnvironment;
using Result = ReleaseCheckResult;

// A file that cannot be opened reads as empty text, so a missing log gives no arguments rather
// than an error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A client that writes down its arguments (each ended by a NUL) and answers "[]".
void write_stand_in(const fs::path& path, const fs::path& log) {
  write_file(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done >> '" +
                       log.string() + "'\nprintf '[]'\n");
  fs::permissions(path, fs::perms::owner_all);
}

// Splitting at the NULs keeps arguments with blanks whole, such as the Accept header. The bytes
// "-O", NUL, "-", NUL give the two arguments "-O" and "-"; anything after the last NUL is ignored.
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

// The texts go into the JSON unescaped, so names and times must need no escaping. The address
// holds the asset's name but no tag, which matters wherever a test tells releases apart by it.
std::string asset(const std::string& name, const std::string& updated_at = "2024-05-01T10:20:30Z") {
  return R"({"name": ")" + name + R"(", "browser_download_url": "https://dl.example/)" + name +
         R"(", "size": 1000, "updated_at": ")" + updated_at + R"("})";
}

// The asset and its signature.
std::string signed_asset(const std::string& name,
                         const std::string& updated_at = "2024-05-01T10:20:30Z") {
  // Two objects joined by a comma without brackets, so that the result can itself be joined with
  // further assets inside a release.
  return asset(name, updated_at) + ", " + asset(name + ".sig", updated_at);
}

const std::string LINUX = std::string(LINUX_ASSET_NAME);

// The defaults describe a plain release with a signed executable, so a case states only what
// differs. Tests also fill it by position, as in {"v0.4.0", assets}, so the order of the fields
// matters.
struct Release {
  std::string tag;
  std::string assets = signed_asset(LINUX);
  bool prerelease = false;
  bool draft = false;
  std::string more{};  // further members, each with its leading comma

  [[nodiscard]] std::string json() const {
    return R"({"tag_name": ")" + tag + R"(", "prerelease": )" + (prerelease ? "true" : "false") +
           R"(, "draft": )" + (draft ? "true" : "false") + R"(, "assets": [)" + assets + "]" +
           more + "}";
  }
};

// The size is above 1 once a release stands after the opening bracket, which puts commas only
// between releases; no releases give "[]".
std::string list(const std::vector<Release>& releases) {
  std::string text = "[";
  for (const Release& r : releases) text += (text.size() > 1 ? ", " : "") + r.json();
  return text + "]";
}

// Runs the whole check against a server started for each test. A test changes `request`, then
// calls `check` with a body or `check_url` with an address, and compares the outcome as text. The
// address reaches the check through its environment object, whereas the client is found by the
// process's own PATH, which is why tests that swap clients change that with ScopedEnv.
class ReleaseCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = scratch_.path();
    // Needs folder_ set first, because root() is built from it.
    server_.emplace(root());
    // Cleared so that no outcome depends on the repository the test binary was built with; tests
    // of the default endpoint set their own.
    request.source.repository.clear();
  }
  void TearDown() override {
    // Stopped before the folder goes, since it serves files from there.
    server_.reset();  // killed and reaped by its owner
    fs::remove_all(folder_);
  }

  [[nodiscard]] fs::path root() const { return folder_ / "served"; }
  [[nodiscard]] std::string url(const std::string& path) const { return server_->url(path); }

  // The check of `body`, served as the answer.
  Result check(const std::string& body) {
    // Every call replaces the same file, so a loop can check many bodies against one server and
    // one address.
    write_file(root() / "answer", body);
    return check_url(url("/answer"));
  }
  Result check_url(const std::string& address) {
    // The environment holds this one variable and nothing else. A blank address counts as unset
    // and sends the check on to request.source.
    return check_releases(request, VariablesEnvironment({{"QEL_UPDATE_API_URL", address}}));
  }

  velmor::storage::testing::ScratchFolder scratch_;
  fs::path folder_;
  ReleaseCheckRequest request;

 private:
  std::optional<velmor::testing::HttpServer> server_;
};

// Empty for the other two outcomes, so a test asserts that there is an offer before looking into
// it.
std::optional<UpdateOffer> offer_of(const Result& result) {
  if (const auto* available = std::get_if<Result::Available>(&result.outcome)) {
    return available->offer;
  }
  return std::nullopt;
}

// The prefix names the outcome, so one string comparison covers both the kind and its text. For an
// offer the download address stands in for the whole, enough to tell the executable from the zip.
std::string text_of(const Result& result) {
  if (const auto* up = std::get_if<Result::UpToDate>(&result.outcome)) return "up: " + up->text;
  if (const auto* failed = std::get_if<Result::Failed>(&result.outcome)) {
    return "failed: " + failed->text;
  }
  return "available: " + std::get<Result::Available>(result.outcome).offer.download_url;
}

// ---- Choosing ------------------------------------------------------------------------------

TEST_F(ReleaseCheck, OffersTheNewestSignedLinuxBuild) {
  // The download address does not show the tag. Where two releases compete below, the expected one
  // carries only the zip and the other the executable, so the address tells which was chosen.
  const std::string dl = "https://dl.example/";
  struct Case {
    const char* what;
    std::string body;
    std::string outcome;
  };
  // All outcomes assume 0.3.3 as the running version, so v0.3.4 is newer and v0.3.3 is not.
  const Case cases[] = {
      {"no releases", "[]", "up: Up to date (v0.3.3)"},
      {"the running version", Release{"v0.3.3"}.json(), "up: Up to date (v0.3.3)"},
      {"a newer one", Release{"v0.3.4"}.json(), "available: " + dl + LINUX},
      {"its zip only", Release{"v0.3.4", signed_asset(LINUX + ".zip")}.json(),
       "available: " + dl + LINUX + ".zip"},
      {"no signature", Release{"v0.3.4", asset(LINUX)}.json(), "up: Up to date (v0.3.3)"},
      {"an unsigned executable beside a signed zip",
       Release{"v0.3.4", asset(LINUX) + ", " + signed_asset(LINUX + ".zip")}.json(),
       "available: " + dl + LINUX + ".zip"},
      {"neither file", Release{"v0.3.4", signed_asset("other")}.json(), "up: Up to date (v0.3.3)"},
      {"the name's case counts",
       Release{"v0.3.4", signed_asset("Vigilant-Recompiled-Linux-X64")}.json(),
       "up: Up to date (v0.3.3)"},
      {"the executable before its zip",
       Release{"v0.3.4", signed_asset(LINUX + ".zip") + ", " + signed_asset(LINUX)}.json(),
       "available: " + dl + LINUX},
      {"the newest of two", list({{"v0.3.5"}, {"v0.4.0", signed_asset(LINUX + ".zip")}}),
       "available: " + dl + LINUX + ".zip"},
      {"the first of two equal ones",
       list({{"v0.4.0", signed_asset(LINUX + ".zip")}, {"0.4.0-again"}}),
       "available: " + dl + LINUX + ".zip"},
      {"a draft", Release{.tag = "v9.0.0", .draft = true}.json(), "up: Up to date (v0.3.3)"},
      {"a pre-release without test builds", Release{.tag = "v9.0.0", .prerelease = true}.json(),
       "up: Up to date (v0.3.3)"},
      {"blank lines before a list", "\n \r\n[" + Release{"v0.3.4"}.json() + "]",
       "available: " + dl + LINUX},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(check(c.body)), c.outcome) << c.what;
}

TEST_F(ReleaseCheck, TheOfferCarriesTheReleaseAndItsAsset) {
  // An unrelated asset comes first, so the offer must find the executable by name and not by
  // position.
  Release release{"v0.4.0", asset("notes.txt") + ", " + signed_asset(LINUX)};
  // The raw literal keeps the backslashes, so the line breaks are JSON escapes that become real
  // ones on reading. Of the body's lines the empty ones and the image drop out; First, Second and
  // Third fill the three places and Fourth is left over.
  release.more =
      R"(, "name": "  ", "body": "First\r\n\n![shot](x.png)\n  Second  \n\nThird\nFourth")";
  const auto offer = offer_of(check(release.json()));
  ASSERT_TRUE(offer.has_value());
  // The whole offer is compared, so a field added to UpdateOffer takes part here at its default
  // value until it is named.
  EXPECT_EQ(*offer, (UpdateOffer{.tag = "v0.4.0",
                                 .title = "v0.4.0",  // a blank name gives the tag
                                 .asset_name = LINUX,
                                 .download_url = "https://dl.example/" + LINUX,
                                 .signature_url = "https://dl.example/" + LINUX + ".sig",
                                 .asset_updated_at = "2024-05-01T10:20:30Z",
                                 .notes = "First  Second  Third",
                                 .size = 1000,
                                 .test_build = false}));
  // This replaces the earlier members, so the blank name and the body are both gone.
  release.more = R"(, "name": " Spring ")";
  EXPECT_EQ(offer_of(check(release.json()))->title, " Spring ");

  // v9.0.0 is newer than the running version, so this pre-release is offered as the best release,
  // not as a test candidate; the flag comes from the release itself.
  request.include_test_builds = true;
  const auto test = offer_of(check(Release{.tag = "v9.0.0", .prerelease = true}.json()));
  ASSERT_TRUE(test.has_value());
  EXPECT_TRUE(test->test_build);
}

TEST_F(ReleaseCheck, ATestBuildIsOfferedUnlessItIsTheOneInstalledOrRunning) {
  request.include_test_builds = true;
  request.data_dir = folder_ / "data";
  const fs::path program = folder_ / "program";
  // The content is never looked at; only the file's modification time matters to the check.
  write_file(program, "ELF");
  // The tag is no version, so the release can only become a test candidate.
  const std::string nightly = Release{.tag = "nightly", .prerelease = true}.json();
  // 2024-05-01T10:20:30Z
  constexpr std::int64_t uploaded = 1714558830;
  const auto written_at = [&](std::int64_t seconds) {
    // Access and modification time are set together, with no fraction, since the check counts
    // whole seconds.
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    // A failed ASSERT only leaves the lambda, not the test, and needs the lambda to return
    // nothing.
    ASSERT_EQ(::utimensat(AT_FDCWD, program.c_str(), times, 0), 0);
  };

  // Neither a record nor an executable is known yet, so nothing can show that the build is already
  // here.
  EXPECT_EQ(text_of(check(nightly)), "available: https://dl.example/" + LINUX);
  // A pre-release of the running version, too, is a test candidate.
  EXPECT_EQ(text_of(check(Release{.tag = "v0.3.3", .prerelease = true}.json())),
            "available: https://dl.example/" + LINUX);

  const fs::path installed = folder_ / "data" / "updates" / "installed.json";
  write_file(installed, R"({"tag": "nightly", "asset_updated_at": "2024-05-01T10:20:30Z"})");
  EXPECT_EQ(text_of(check(nightly)), "up: Up to date (nightly \u00B7 2024-05-01 10:20:30)");
  // The same tag with an upload time one second off is another build: the record must match
  // exactly and gets no slack.
  write_file(installed, R"({"tag": "nightly", "asset_updated_at": "2024-05-01T10:20:31Z"})");
  EXPECT_EQ(text_of(check(nightly)), "available: https://dl.example/" + LINUX);
  // A record that does not parse counts as none; the check goes on instead of failing.
  write_file(installed, "not json");
  EXPECT_EQ(text_of(check(nightly)), "available: https://dl.example/" + LINUX);

  // The record is still unreadable from the step before, so from here the file's time alone
  // decides.
  request.executable = program;
  // 1714558830 - 60 is 1714558770; with the 60 seconds of slack it equals the upload time, and
  // equal is enough.
  written_at(uploaded - 60);
  EXPECT_EQ(text_of(check(nightly)),
            "up: Up to date (v0.3.3 \u00B7 latest test build 2024-05-01 10:20:30)");
  // One second earlier, the time with its slack ends at 1714558829, just short of the upload.
  written_at(uploaded - 61);
  EXPECT_EQ(text_of(check(nightly)), "available: https://dl.example/" + LINUX);

  // Without an upload time it is always offered, whatever was installed or runs.
  written_at(uploaded + 3600);
  // The tag and the empty time both equal the candidate's, which must not count as installed. An
  // empty time does not parse either, so the executable, though written an hour after the usual
  // upload time, cannot settle it.
  write_file(installed, R"({"tag": "nightly", "asset_updated_at": ""})");
  EXPECT_EQ(text_of(check(Release{"nightly", signed_asset(LINUX, ""), true}.json())),
            "available: https://dl.example/" + LINUX);
  // A newer release wins over a test candidate.
  EXPECT_EQ(text_of(check(list({{.tag = "nightly", .prerelease = true},
                                {"v0.5.0", signed_asset(LINUX + ".zip")}}))),
            "available: https://dl.example/" + LINUX + ".zip");
}

// ---- Endpoint and addresses ----------------------------------------------------------------

TEST_F(ReleaseCheck, TheDefaultEndpointNamesTheBuildsRepository) {
  // Blanks count as no address, and the fixture has cleared the repository, so the check fails
  // before any request.
  EXPECT_EQ(text_of(check_url("   ")), "failed: This build names no release repository to check.");
  // The test server takes the place of the API host. Its base keeps the closing slash that the
  // endpoint's format relies on.
  request.source = {.api_base = url("/"), .repository = "owner/name"};
  // The folders repeat the path that the endpoint builds, so a wrong path would find no file.
  write_file(root() / "repos" / "owner" / "name" / "releases" / "latest", Release{"v0.3.4"}.json());
  EXPECT_EQ(text_of(check_url(" \t")), "available: https://dl.example/" + LINUX);
  // With test builds the list; its query is no part of the served file's name.
  request.source.repository = "owner/list";
  request.include_test_builds = true;
  // Here "releases" must be a file, while under owner/name it is a folder holding "latest"; that
  // is why the list needs a second repository.
  write_file(root() / "repos" / "owner" / "list" / "releases", "[]");
  EXPECT_EQ(text_of(check_url("")), "up: Up to date (v0.3.3)");
  // An address set with blanks around it is used trimmed.
  write_file(root() / "other", "[]");
  // Without test builds the default endpoint would ask for owner/list/releases/latest, which is
  // not served, so the outcome below shows that the set address was used.
  request.include_test_builds = false;
  EXPECT_EQ(text_of(check_url("  " + url("/other") + "\n")), "up: Up to date (v0.3.3)");
}

TEST_F(ReleaseCheck, AddressesThatWouldChangeTheCommandAreRefusedBeforeAnyClientRuns) {
  const fs::path bin = folder_ / "bin";
  write_stand_in(bin / "curl", folder_ / "curl.log");
  write_stand_in(bin / "wget", folder_ / "wget.log");
  const velmor::testing::ScopedEnv path("PATH", bin.c_str());
  // In turn: another scheme, a text that would read as a client option, plain HTTP to another
  // host, a loopback address that is only the user part before the real host, and a blank inside
  // the address.
  for (const char* address : {"file:///etc/passwd", "-o/tmp/x", "http://example.com/x",
                              "http://127.0.0.1@example.com/", "https://a b"}) {
    EXPECT_EQ(text_of(check_url(address)),
              std::string("failed: Unsupported update address: ") + address);
  }
  EXPECT_FALSE(fs::exists(folder_ / "curl.log"));
  EXPECT_FALSE(fs::exists(folder_ / "wget.log"));
}

// ---- Clients and their failures ------------------------------------------------------------

TEST_F(ReleaseCheck, CurlsFailureIsItsOwnErrorLineAndWgetIsNotTried) {
  const fs::path bin = folder_ / "bin";
  fs::create_directories(bin);
  fs::create_symlink("/usr/bin/curl", bin / "curl");
  write_stand_in(bin / "wget", folder_ / "wget.log");
  const velmor::testing::ScopedEnv path("PATH", bin.c_str());
  // Nothing is served under this name, so the server answers 404, which curl's -f turns into exit
  // code 22.
  const std::string text = text_of(check_url(url("/missing")));
  EXPECT_TRUE(text.starts_with("failed: curl: (22) ")) << text;
  EXPECT_NE(text.find("404"), std::string::npos) << text;
  EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  // wget is the fallback for a curl that cannot start, not for one that ran and failed.
  EXPECT_FALSE(fs::exists(folder_ / "wget.log"));
}

TEST_F(ReleaseCheck, WgetAnswersWhenCurlCannotStartAndNeitherIsTold) {
  const fs::path bin = folder_ / "bin";
  // The folder holds no curl, so starting it fails and wget gets its turn.
  write_stand_in(bin / "wget", folder_ / "wget.log");
  {
    const velmor::testing::ScopedEnv path("PATH", bin.c_str());
    EXPECT_EQ(text_of(check_url(url("/x"))), "up: Up to date (v0.3.3)");
  }
  // The address comes last, after "-O" and "-", which make wget write the answer to its standard
  // output.
  EXPECT_EQ(logged_arguments(folder_ / "wget.log"),
            (std::vector<std::string>{
                "--quiet", "--timeout=15", "--user-agent=VigilantRurodiriro-Updater",
                "--header=Accept: application/vnd.github+json", "-O", "-", url("/x")}));

  // The rewritten file keeps its execute permission. It prints nothing and ends with 8, so the
  // text can only give the exit code.
  write_file(bin / "wget", "#!/bin/sh\nexit 8\n");
  {
    const velmor::testing::ScopedEnv path("PATH", bin.c_str());
    EXPECT_EQ(text_of(check_url(url("/x"))), "failed: Release check failed (exit code: 8)");
  }
  // With no client in the folder both starts fail, and the text carries the system's reason.
  const fs::path empty = folder_ / "empty";
  fs::create_directories(empty);
  const velmor::testing::ScopedEnv path("PATH", empty.c_str());
  EXPECT_EQ(text_of(check_url(url("/x"))),
            "failed: Neither curl nor wget is available (No such file or directory)");
}

TEST_F(ReleaseCheck, CurlGetsItsArgumentsInOrderAndABlankErrorIsItsExitStatus) {
  const fs::path bin = folder_ / "bin";
  write_stand_in(bin / "curl", folder_ / "curl.log");
  {
    const velmor::testing::ScopedEnv path("PATH", bin.c_str());
    EXPECT_EQ(text_of(check_url(url("/x"))), "up: Up to date (v0.3.3)");
  }
  // The full list is compared, so adding, dropping or moving an option fails here. The two
  // protocol options hold curl to HTTP and HTTPS for the first request and to HTTPS alone for a
  // redirect.
  EXPECT_EQ(
      logged_arguments(folder_ / "curl.log"),
      (std::vector<std::string>{"-fSL", "--connect-timeout", "15", "--max-time", "20", "-H",
                                "Accept: application/vnd.github+json", "-H",
                                "User-Agent: VigilantRurodiriro-Updater", "--proto", "=https,http",
                                "--proto-redir", "=https", "--no-progress-meter", url("/x")}));
  // The error output is only blanks, which leaves no line to show, so the text falls back to the
  // exit code.
  write_file(bin / "curl", "#!/bin/sh\necho ' \t' >&2\nexit 7\n");
  const velmor::testing::ScopedEnv path("PATH", bin.c_str());
  EXPECT_EQ(text_of(check_url(url("/x"))), "failed: HTTP request failed (exit code: 7)");
}

TEST_F(ReleaseCheck, AnswersThatDoNotReadAreTold) {
  struct Case {
    std::string body;
    std::string outcome;
  };
  const Case cases[] = {
      {"[\"\xFF\"]",
       "failed: Invalid UTF-8 in release response: invalid utf-8 sequence of 1 "
       "bytes from index 2"},
      {"  \n[",
       "failed: Could not parse GitHub releases list: EOF while parsing a list at line 2 "
       "column 1"},
      {"{}", "failed: Could not parse GitHub release: missing field `tag_name` at line 1 column 2"},
      {"", "failed: Could not parse GitHub release: EOF while parsing a value at line 1 column 0"},
      {std::string(ANSWER_LIMIT_BYTES + 1, ' '),
       "failed: The server's answer is larger than 16 MiB."},
  };
  // A failure prints the body's size and not the body, which in the last case is over 16 MiB.
  for (const Case& c : cases) EXPECT_EQ(text_of(check(c.body)), c.outcome) << c.body.size();
}

TEST_F(ReleaseCheck, TheThreadsBodySendsItsOneResult) {
  write_file(root() / "answer", "[]");
  auto [sender, receiver] = base::channel<Result>();
  const auto environment = std::make_shared<const VariablesEnvironment>(
      std::map<std::string, std::string, std::less<>>{{"QEL_UPDATE_API_URL", url("/answer")}});
  // Called directly on the test's own thread: the result waits in the channel, and the moved
  // sender is gone by the time the call returns.
  run_release_check(std::move(sender), request, environment);
  const auto got = receiver.receive();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(text_of(*got), "up: Up to date (v0.3.3)");
  EXPECT_FALSE(receiver.receive().has_value());  // closed: the sender is gone
}

// ---- Pieces --------------------------------------------------------------------------------

TEST(UpdateAddress, OnlyHttpsOrPlainHttpToThisMachine) {
  // Plain HTTP is accepted for the loopback names and addresses only, with or without a port or a
  // path.
  for (const char* good : {"https://api.example/repos/a/b/releases/latest", "http://127.0.0.1/x",
                           "http://127.0.0.1:8080/x?y", "http://localhost", "http://[::1]:9/"}) {
    EXPECT_TRUE(check_update_address(good).has_value()) << good;
  }
  // The host must match as a whole, so 127.0.0.1.example is refused, as is a port that is no
  // number or a loopback name used as the user part. The scheme counts by case, and control
  // characters are refused even after https.
  for (const char* bad :
       {"", "HTTPS://api.example/", "http://api.example/", "http://127.0.0.1.example/",
        "http://localhost:80@example/", "http://localhost:x/", "ftp://127.0.0.1/", "-K/tmp/x",
        "https://a\tb", "https://a\x7F", "https://a\nb"}) {
    EXPECT_FALSE(check_update_address(bad).has_value()) << bad;
  }
  EXPECT_EQ(check_update_address("file:///etc/passwd").error(),
            "Unsupported update address: file:///etc/passwd");
}

TEST(Utf8Error, NamesTheFirstBadSequenceAndWhereItStarts) {
  struct Case {
    std::string_view bytes;
    std::optional<std::string> error;
  };
  // The count covers the bytes that still formed a valid start: E2 82 before "x" gives 2, F0 9F 98
  // gives 3. C0 can never begin a character, and A0 may not follow ED, so both give 1. When the
  // text ends inside a sequence that was valid so far, it is called incomplete instead.
  const Case cases[] = {
      {"plain \u00E9\u20AC\U0001F600", std::nullopt},
      {"ab\xFF", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"a\xE2\x82x", "invalid utf-8 sequence of 2 bytes from index 1"},
      {"\xF0\x9F\x98x", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // a surrogate
      {"ok\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 2"},
      {"\xE2", "incomplete utf-8 byte sequence from index 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8_error(c.bytes), c.error) << c.bytes;
}

}  // namespace
}  // namespace velmor::updater::release_check_test
