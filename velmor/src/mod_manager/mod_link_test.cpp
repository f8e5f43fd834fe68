// Mod links parsed into their kinds, and resolved against a local server standing in for the
// mod site and the release host.
#include "velmor/src/mod_manager/mod_link.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/fixtures/http_server.hpp"
#include "velmor/testing/storage/scratch_folder_testing.hpp"

namespace velmor::mod_manager {
namespace {

namespace fs = std::filesystem;
using storage::testing::ScratchFolder;
using storage::testing::write_file;

using Resolved = base::Result<ResolvedMod, std::string>;

// Takes the model as the parser is expected to spell it, so rows typed as "sounds" expect "Sound".
ModLink parsed_site(std::string model, std::uint64_t id) {
  return ModLink::GameBanana{.model = std::move(model), .id = id};
}
// An empty tag stands for the latest release, so rows pass std::nullopt where the address names no
// tag.
ModLink parsed_release(std::string owner, std::string repo, std::optional<std::string> tag) {
  return ModLink::GitHub{.owner = std::move(owner), .repo = std::move(repo), .tag = std::move(tag)};
}
// The address is expected back as typed, while the file name is the one the parser derives from
// its path.
ModLink parsed_direct(std::string url, std::string file_name) {
  return ModLink::Direct{.url = std::move(url), .file_name = std::move(file_name)};
}

// Each row gives a typed text and the whole expected result, so both the kind of link and the
// exact wording of errors are pinned.
TEST(ModLinks, TextsParseIntoTheirKindsOrTheirErrors) {
  struct Row {
    std::string text;
    base::Result<ModLink, std::string> expected;
  };
  // Wrapping the text in std::unexpected puts it on the failure side of the row's result.
  const auto error = [](std::string text) { return std::unexpected(std::move(text)); };
  // The largest 64-bit id, 18446744073709551615, has 20 digits and is accepted below; these 21
  // digits cannot fit, and the error must quote them unchanged.
  const std::string digits21 = "123456789012345678901";
  // Holds for the default sites; with other sites the example address changes, as the next test
  // shows.
  const std::string unrecognized =
      "Unrecognized GameBanana URL. Expected e.g. https://gamebanana.com/mods/734332.";
  const std::string shorthand = "Invalid GameBanana shorthand. Expected e.g. 'gb:734332'.";
  // Rows worth knowing before changing the parser: an empty field in a shorthand is passed over
  // ("gb::12" and "gb:12:" are both Mod 12), a third filled one is an error, and one leading plus
  // is allowed. Unicode spaces are trimmed at the ends but refused inside. The text with \x0B is
  // split in two literals because a hex escape would otherwise take in the "3" after it. For the
  // release host, releases/download gives a direct link, while releases/tag without a tag gives
  // the latest release.
  const Row rows[] = {
      // ids and shorthands
      {"734332", parsed_site("Mod", 734332)},
      {" 734332\t", parsed_site("Mod", 734332)},
      {"0", error("GameBanana ID must be greater than zero.")},
      {"18446744073709551615", parsed_site("Mod", 18446744073709551615ULL)},
      {digits21, error("Invalid GameBanana ID: '" + digits21 + "'")},
      {"GB:Sound:12", parsed_site("Sound", 12)},
      {"gamebanana:sounds:12", parsed_site("Sound", 12)},
      {"gb::12", parsed_site("Mod", 12)},
      {"gb:12:", parsed_site("Mod", 12)},
      {"gb:12:34:56", error(shorthand)},
      {"gb:", error(shorthand)},
      {"gb:fonts:12", error("Unsupported GameBanana type: 'fonts'")},
      {"gb:+7", parsed_site("Mod", 7)},
      {"gb:0", error("GameBanana ID must be greater than zero.")},
      {"gb:+", error("Invalid GameBanana ID: '+'")},
      {"gb:Tools:1x", error("Invalid GameBanana ID: '1x'")},
      {"gb:" + digits21, error("Invalid GameBanana ID: '" + digits21 + "'")},
      // white space and the empty field
      {"", error("Enter a GameBanana URL/ID, GitHub URL, or direct archive link.")},
      {" \u3000\n", error("Enter a GameBanana URL/ID, GitHub URL, or direct archive link.")},
      {"a b", error("URL cannot contain spaces.")},
      {"https://x.org/a\u00A0b.zip", error("URL cannot contain spaces.")},
      {"gb:1\u20002", error("URL cannot contain spaces.")},
      {"12\x0B"
       "3",
       error("URL cannot contain spaces.")},
      // addresses and hosts
      {"example.org/a.zip",
       error("Invalid mod URL. Use https://..., a GameBanana link/ID, or a GitHub release URL.")},
      {"ftp://example.org/a.zip",
       error("Invalid mod URL. Use https://..., a GameBanana link/ID, or a GitHub release URL.")},
      {"https://localhost/a.zip", error("Invalid host in URL: 'https://localhost/a.zip'")},
      {"https:///a.zip", error("Invalid host in URL: 'https:///a.zip'")},
      // the mod site
      {"WWW.GameBanana.com/Mods/734332?x#y", parsed_site("Mod", 734332)},
      {"https://gamebanana.com:443/sounds/+12/", parsed_site("Sound", 12)},
      {"https://gamebanana.com/mods/download/1", error(unrecognized)},
      {"https://gamebanana.com/mods/0", error(unrecognized)},
      {"https://gamebanana.com/mods", error(unrecognized)},
      {"https://files.gamebanana.com/mods/1.zip",
       parsed_direct("https://files.gamebanana.com/mods/1.zip", "1.zip")},
      // the release host
      {"github.com/owner/repo.git/releases/tag/1.2", parsed_release("owner", "repo", "1.2")},
      {"https://www.github.com/Owner/Repo.git.git", parsed_release("Owner", "Repo", std::nullopt)},
      {"https://github.com/o/r/releases/download/1.2/pack.7z",
       parsed_direct("https://github.com/o/r/releases/download/1.2/pack.7z", "pack.7z")},
      {"https://github.com/o/r/tree/main", parsed_release("o", "r", std::nullopt)},
      {"https://github.com/o/r/releases/tag", parsed_release("o", "r", std::nullopt)},
      {"https://github.com/o",
       error("Invalid GitHub URL. Expected https://github.com/<owner>/<repo>.")},
      // any other host
      {"https://cdn.example.org/files/My%20Pack.zip?x",
       parsed_direct("https://cdn.example.org/files/My%20Pack.zip?x", "My Pack.zip")},
      {"HTTP://Example.org/files/a.TAR.GZ#frag",
       parsed_direct("HTTP://Example.org/files/a.TAR.GZ#frag", "a.TAR.GZ")},
      {"https://cdn.example.org/download/5",
       parsed_direct("https://cdn.example.org/download/5", "mod-download.zip")},
      {"https://cdn.example.org", parsed_direct("https://cdn.example.org", "mod-download.zip")},
      {"https://b\u00DCcher.example/a.zip",
       parsed_direct("https://b\u00DCcher.example/a.zip", "a.zip")},
  };
  // Comparing whole results covers links and errors alike; the typed text is printed to tell which
  // row failed.
  for (const Row& row : rows) EXPECT_EQ(parse_mod_link(row.text), row.expected) << row.text;
}

// The hosts come from the given sites, so the default names lose their special meaning once others
// are set.
TEST(ModLinks, TheParserKnowsTheHostsItIsGiven) {
  // The bases carry ports and an upper-case letter to show that the derived hosts have neither.
  const ModSites sites{.mod_site_base = "http://127.0.0.1:8080/",
                       .release_api_base = "http://127.0.0.1:8081/",
                       .release_web_base = "https://Kit.example/"};
  EXPECT_EQ(sites.mod_site_host(), "127.0.0.1");
  EXPECT_EQ(sites.release_web_host(), "kit.example");
  EXPECT_EQ(ModSites{}.mod_site_host(), "gamebanana.com");
  EXPECT_EQ(ModSites{}.release_web_host(), "github.com");
  EXPECT_EQ(parse_mod_link("127.0.0.1/mods/5", sites), parsed_site("Mod", 5));
  EXPECT_EQ(parse_mod_link("www.kit.example/o/r", sites), parsed_release("o", "r", std::nullopt));
  // The typed host is lower-cased in full: the Kelvin sign is a "k".
  EXPECT_EQ(parse_mod_link("https://\u212AIT.example/o/r", sites),
            parsed_release("o", "r", std::nullopt));
  // With the release host set to kit.example, github.com is a host like any other. Its path names
  // no archive, so the link is direct and has the default file name.
  EXPECT_EQ(parse_mod_link("https://github.com/o/r", sites),
            parsed_direct("https://github.com/o/r", "mod-download.zip"));
  // The example address in the error is built from the given host, with https and without the
  // port.
  const base::Result<ModLink, std::string> unrecognized =
      std::unexpected("Unrecognized GameBanana URL. Expected e.g. https://127.0.0.1/mods/734332.");
  // The typed port does not hinder the match: the host is still the mod site's, and only the path
  // /x is refused.
  EXPECT_EQ(parse_mod_link("https://127.0.0.1:8080/x", sites), unrecognized);
}

// Covers the two name checks that work on plain text, with no link or server involved.
TEST(ModLinks, SectionWordsAndArchiveNames) {
  // Singular and plural words in any case lead to the one spelling the site's addresses use.
  for (const auto& [word, model] :
       std::vector<std::pair<std::string, std::string>>{{"mod", "Mod"},
                                                        {"MODS", "Mod"},
                                                        {"wips", "Wip"},
                                                        {"Gui", "Gui"},
                                                        {"maps", "Map"},
                                                        {"tool", "Tool"},
                                                        {"skins", "Skin"},
                                                        {"sound", "Sound"},
                                                        {"models", "Model"}}) {
    EXPECT_EQ(gamebanana_model(word), model) << word;
  }
  // One plural "s" is allowed and no more, so "modss" is no section, nor is a shortened word like
  // "m".
  for (const std::string word : {"", "fonts", "modss", "m"}) {
    EXPECT_EQ(gamebanana_model(word), std::nullopt) << word;
  }
  // Only the ending counts, so ".zip" with nothing before the dot passes.
  for (const std::string name :
       {"a.zip", "A.7Z", "a.tar.gz", "a.TGZ", "a.tar.xz", "a.rar", "a.ips", "a.bps", ".zip"}) {
    EXPECT_TRUE(is_supported_archive_name(name)) << name;
  }
  // The dot is part of the ending, so "zip" fails. So do a bare .tar or .gz, and .zip when another
  // extension follows it.
  for (const std::string name : {"", "a.tar", "a.gz", "zip", "a.zip.txt", "a.tar.bz2"}) {
    EXPECT_FALSE(is_supported_archive_name(name)) << name;
  }
}

// Two rules meet here: files are judged by name, folders by what they are on disk.
TEST(ModLinks, PackagePathsByNameAndKind) {
  const ScratchFolder dir;
  fs::create_directory(dir / "folder");
  // The link leads to a real folder that is itself accepted, so the false expected for it can come
  // only from its being a link.
  fs::create_directory_symlink(dir / "folder", dir / "link");
  std::ofstream(dir / "file.tar.gz") << "x";
  // The byte \xFF cannot occur in UTF-8. A folder with such a name is still accepted, because the
  // name rule applies to files alone.
  fs::create_directory(dir / "\xFF folder");
  struct Row {
    fs::path path;
    bool mod;
  };
  // The rows under /x name files this test does not create, so the ending alone must decide for
  // them. The name \xFF\xFE.zip has a good ending but is refused for not being UTF-8.
  const Row rows[] = {
      {"/x/A.ZIP", true},      {"/x/a.7z", true},           {"/x/a.Tar.Gz", true},
      {"/x/a.TAR.GZ", true},   {"/x/a.tgz", true},          {"/x/a.tar.xz", true},
      {"/x/a.RAR", true},      {"/x/a.ips", true},          {"/x/a.bps", true},
      {"/x/a.tar.bz2", false}, {"/x/a.tar", false},         {"/x/zip", false},
      {"/x/a.zip.txt", false}, {"/x/\xFF\xFE.zip", false},  {dir / "folder", true},
      {dir / "link", false},   {dir / "file.tar.gz", true}, {dir / "\xFF folder", true},
  };
  for (const Row& row : rows) EXPECT_EQ(is_mod_package_path(row.path), row.mod) << row.path;
}

// ---- Resolution against the local server ----------------------------------------------------

class LinkResolution : public ::testing::Test {
 protected:
  // Files under "served" mirror the request paths: a body written to site/apiv11/Mod/3/ProfilePage
  // answers the request for item 3. Serving a path again has to replace its body, which the
  // failure tests rely on.
  void serve(const std::string& path, const std::string& body) const {
    write_file(dir / "served" / path, body);
  }
  // Passes the fixture's sites each time; with the defaults the requests would go to the real
  // hosts.
  base::Result<ResolvedMod, std::string> resolve(const std::string& link) const {
    return resolve_mod_link(link, sites);
  }
  // The server's root address, for spelling out expected page addresses.
  [[nodiscard]] std::string base() const { return server.url("/"); }

  // The order of these members matters: the server takes its folder from `dir`, and `sites` takes
  // its addresses from the server. Destruction runs the other way, so the server goes before its
  // folder.
  ScratchFolder dir;
  velmor::testing::HttpServer server{dir / "served"};
  // Separate prefixes keep the two services apart in the request log. The web base stays at
  // github.com, so tests can type ordinary release links while the requests go to the local
  // server.
  ModSites sites{.mod_site_base = server.url("/site/"),
                 .release_api_base = server.url("/api/"),
                 .release_web_base = "https://github.com/"};
};

// Follows one item through every detail, with odd values chosen so that each reading rule shows in
// the result.
TEST_F(LinkResolution, AModSiteItemGivesItsDetailsAndFiles) {
  // Of the nine file entries the first four have no usable address and are dropped: two lack one
  // or leave it empty, one holds a number, one is no object. The last five are kept, each with a
  // different kind of size.
  serve("site/apiv11/Sound/12/ProfilePage", R"({
    "_sName": "  Quiet Steps ", "_aSubmitter": {"_sName": " Ann "}, "_sVersion": "2.0",
    "_aCategory": {"_sName": " "}, "_aRootCategory": {"_sName": "Sounds"},
    "_aGame": {"_idRow": 6144, "_sName": " The Game "}, "_sProfileUrl": "   ",
    "_aFiles": [
      {"_sFile": "no url.zip"},
      {"_sDownloadUrl": "", "_sFile": "empty.zip"},
      {"_sDownloadUrl": 5},
      "not an object",
      {"_sDownloadUrl": " http://dl.example/1 ", "_sFile": "Big%20Pack.zip", "_nFilesize": 2048,
       "_sDescription": " the big one "},
      {"_sDownloadUrl": "http://dl.example/2", "_sFile": "  ", "_nFilesize": 0,
       "_sDescription": "  "},
      {"_sDownloadUrl": "http://dl.example/3", "_sFile": "c.zip", "_nFilesize": 5.0},
      {"_sDownloadUrl": "http://dl.example/4", "_sFile": "d.zip", "_nFilesize": "5"},
      {"_sDownloadUrl": "http://dl.example/5", "_sFile": "e.zip", "_nFilesize": -5}
    ]})");
  // The typed "sounds" must become the model "Sound", or the request would miss the path served
  // above.
  const auto mod = resolve("gb:sounds:12");
  ASSERT_TRUE(mod.has_value()) << mod.error();
  EXPECT_EQ(mod->name, "Quiet Steps");
  EXPECT_EQ(mod->author, "Ann");
  EXPECT_EQ(mod->version, "2.0");
  EXPECT_EQ(mod->category, "");  // the item's own blank section wins over the root's
  EXPECT_TRUE(mod->for_this_game);
  EXPECT_EQ(mod->game_name, "The Game");
  // The profile address sent is only blanks, so the page is built from the site base, the
  // lower-cased model with an "s", and the id.
  EXPECT_EQ(mod->page_url, base() + "site/sounds/12");
  // Only 2048 survives as a size: 0, 5.0, "5" and -5 all read as unknown. The first address keeps
  // its outer spaces while its description is trimmed, and the blank file name becomes the
  // default.
  const std::vector<RemoteFile> files = {
      {.size = 2048,
       .file_name = "Big Pack.zip",
       .url = " http://dl.example/1 ",
       .description = "the big one"},
      {.size = {},
       .file_name = "mod-download.zip",
       .url = "http://dl.example/2",
       .description = {}},
      {.size = {}, .file_name = "c.zip", .url = "http://dl.example/3", .description = {}},
      {.size = {}, .file_name = "d.zip", .url = "http://dl.example/4", .description = {}},
      {.size = {}, .file_name = "e.zip", .url = "http://dl.example/5", .description = {}},
  };
  EXPECT_EQ(mod->files, files);
  const std::string requests = server.requests();
  EXPECT_NE(requests.find("GET /site/apiv11/Sound/12/ProfilePage HTTP/1.1\n"), std::string::npos)
      << requests;
  // The line break in front makes the match start at a header line of its own.
  EXPECT_NE(requests.find("\nAccept: application/json\n"), std::string::npos) << requests;
}

// The counterpart of the item above: another game, no section of its own, and a page address that
// is used.
TEST_F(LinkResolution, AModSiteItemsOtherGameRootSectionAndOwnPage) {
  // With no _aCategory at all, the root section is read and trimmed. The game id is one off from
  // the accepted 6144, and there is no submitter, so the author stays empty.
  serve("site/apiv11/Mod/7/ProfilePage", R"({
    "_sName": "Other", "_aRootCategory": {"_sName": " Skins "}, "_aGame": {"_idRow": 6145},
    "_sProfileUrl": " https://mods.example/7 ",
    "_aFiles": [{"_sDownloadUrl": "http://dl.example/7"}]})");
  // A bare number is an item of the model "Mod".
  const auto mod = resolve("7");
  ASSERT_TRUE(mod.has_value()) << mod.error();
  EXPECT_EQ(mod->category, "Skins");
  EXPECT_FALSE(mod->for_this_game);
  // An address that is not blank is kept to the letter, spaces included.
  EXPECT_EQ(mod->page_url, " https://mods.example/7 ");
  EXPECT_EQ(mod->author, "");
  // Stops the test here if the list is empty, before its first entry is read.
  ASSERT_EQ(mod->files.size(), 1U);
  EXPECT_EQ(mod->files[0].file_name, "mod-download.zip");
}

// Each way an item can fail, from the answer's content through a body that does not parse to an
// item that is not served.
TEST_F(LinkResolution, AModSiteItemsFailures) {
  struct Row {
    std::string answer;  // none served: the server's 404
    std::string error;
  };
  // The rows pin the order of the checks: a filled error message wins over a good name, while a
  // blank one falls through to the blank name. The second row has _aFiles as an object instead of
  // an array, which counts as no files even though it holds an address.
  const Row rows[] = {
      {R"({"_sName": "X", "_aFiles": [{"_sFile": "a.zip"}]})",
       "GameBanana submission 'X' has no downloadable files."},
      {R"({"_sName": "X", "_aFiles": {"_sDownloadUrl": "http://dl.example/1"}})",
       "GameBanana submission 'X' has no downloadable files."},
      {R"({"_sErrorMessage": " No such item ", "_sName": "X"})", "GameBanana error: No such item"},
      {R"({"_sErrorMessage": "  ", "_sName": " "})", "GameBanana Mod #3 was not found."},
      {R"([1, 2])", "GameBanana Mod #3 was not found."},
      {R"({"_sName": 5})", "GameBanana Mod #3 was not found."},
  };
  for (const Row& row : rows) {
    // Every row writes to the same path, so each resolve sees the latest body.
    serve("site/apiv11/Mod/3/ProfilePage", row.answer);
    EXPECT_EQ(resolve("gb:3"), Resolved(std::unexpected(row.error))) << row.answer;
  }
  // Not valid JSON; only the start of the error is compared below, since the rest is the JSON
  // library's wording.
  serve("site/apiv11/Mod/3/ProfilePage", "{not json");
  const auto bad = resolve("gb:3");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().starts_with("Could not parse GameBanana API response: ")) << bad.error();
  // The fetch's own error comes back as it is.
  const auto missing = resolve("gb:4");
  // Item 4 is not served, so the failure comes from the fetch, before any parsing; the status code
  // is looked for within its text.
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("404"), std::string::npos) << missing.error();
}

// Combines the fallbacks for blank release details with the filter on assets.
TEST_F(LinkResolution, AReleaseKeepsItsSupportedAssets) {
  // Name, login and page are all blank and have to be replaced. Of the six assets only Pack.ZIP
  // passes: the others have an unsupported ending, a trailing space after it, no address, an empty
  // address, or a number for a name.
  serve("api/repos/o/r/releases/tags/1.2", R"({
    "tag_name": " v1.2 ", "name": "  ", "author": {"login": " "}, "html_url": "",
    "assets": [
      {"name": "notes.txt", "browser_download_url": "http://dl.example/notes.txt"},
      {"name": "Pack.ZIP", "browser_download_url": "http://dl.example/Pack.ZIP", "size": 10,
       "label": " Main pack "},
      {"name": " spaced.zip ", "browser_download_url": "http://dl.example/s", "size": 0},
      {"name": "nourl.zip"},
      {"name": "empty.zip", "browser_download_url": ""},
      {"name": 7, "browser_download_url": "http://dl.example/7"}
    ]})");
  // The ".git" is cut from the repo and the tag is taken from the path, so the request has to ask
  // for o/r and tags/1.2.
  const auto mod = resolve("https://github.com/o/r.git/releases/tag/1.2");
  ASSERT_TRUE(mod.has_value()) << mod.error();
  // The version is the answer's tag, trimmed, and not the "1.2" typed in the link.
  EXPECT_EQ(mod->version, "v1.2");
  EXPECT_EQ(mod->name, "r");
  EXPECT_EQ(mod->author, "o");
  EXPECT_EQ(mod->category, "GitHub Release");
  EXPECT_EQ(mod->game_name, "");
  EXPECT_TRUE(mod->for_this_game);
  // Built from the web base and not the API base, so it is a page a browser can show.
  EXPECT_EQ(mod->page_url, "https://github.com/o/r/releases");
  const std::vector<RemoteFile> files = {
      {.size = 10,
       .file_name = "Pack.ZIP",
       .url = "http://dl.example/Pack.ZIP",
       .description = "Main pack"},
  };
  EXPECT_EQ(mod->files, files);
  const std::string requests = server.requests();
  EXPECT_NE(requests.find("GET /api/repos/o/r/releases/tags/1.2 HTTP/1.1\n"), std::string::npos)
      << requests;
  // The release request has its own Accept value, different from the mod site's.
  EXPECT_NE(requests.find("\nAccept: application/vnd.github+json\n"), std::string::npos)
      << requests;
}

// Without a tag the latest release is asked for; its answer is then replaced twice to bring out
// both failures.
TEST_F(LinkResolution, TheLatestReleaseAndItsFailures) {
  // The tag is a number, which is not read as text, so the version is left empty. The page address
  // carries spaces that must survive.
  serve("api/repos/o/r/releases/latest", R"({
    "tag_name": 3, "name": " Release ", "author": {"login": " someone "},
    "html_url": " https://github.com/o/r/releases/tag/3 ",
    "assets": [{"name": "a.tgz", "browser_download_url": "http://dl.example/a.tgz"},
               {"name": "b.rar", "browser_download_url": "http://dl.example/b.rar"}]})");
  const auto mod = resolve("github.com/o/r");
  ASSERT_TRUE(mod.has_value()) << mod.error();
  EXPECT_EQ(mod->version, "");
  EXPECT_EQ(mod->name, "Release");
  EXPECT_EQ(mod->author, "someone");
  EXPECT_EQ(mod->page_url, " https://github.com/o/r/releases/tag/3 ");
  // Both .tgz and .rar are kept, though the text for a release without archives lists neither.
  EXPECT_EQ(mod->files.size(), 2U);
  EXPECT_NE(server.requests().find("GET /api/repos/o/r/releases/latest HTTP/1.1\n"),
            std::string::npos);

  // A release with an asset of the wrong kind fails just as one with no assets would.
  serve("api/repos/o/r/releases/latest",
        R"({"assets": [{"name": "notes.txt", "browser_download_url": "http://dl.example/n"}]})");
  EXPECT_EQ(resolve("github.com/o/r"),
            Resolved(std::unexpected(
                "GitHub release for o/r does not contain any supported mod archives (.zip, .7z, "
                ".tar.gz, .ips, .bps).")));
  // An empty body is no JSON document, so the failure is the parser's and not the one about
  // missing archives.
  serve("api/repos/o/r/releases/latest", "");
  const auto bad = resolve("github.com/o/r");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().starts_with("Could not parse GitHub release response: ")) << bad.error();
}

// The server runs here only so that its empty log can show that no request was made.
TEST_F(LinkResolution, ADirectLinkAsksNothing) {
  // The query and fragment are left out of the file name but stay in both addresses.
  const auto mod = resolve("https://cdn.example.org/files/Blue_Sky.tar.gz?x=1#top");
  ASSERT_TRUE(mod.has_value()) << mod.error();
  // The mod's name comes from the file name Blue_Sky.tar.gz: the whole double extension goes and
  // the underscore becomes a space.
  EXPECT_EQ(mod->name, "Blue Sky");
  EXPECT_EQ(mod->category, "Direct Download");
  EXPECT_EQ(mod->page_url, "https://cdn.example.org/files/Blue_Sky.tar.gz?x=1#top");
  EXPECT_TRUE(mod->for_this_game);
  const std::vector<RemoteFile> files = {
      {.size = {},
       .file_name = "Blue_Sky.tar.gz",
       .url = "https://cdn.example.org/files/Blue_Sky.tar.gz?x=1#top",
       .description = {}},
  };
  EXPECT_EQ(mod->files, files);
  // A parse error passes through resolution with its text unchanged.
  EXPECT_EQ(resolve("a b"), Resolved(std::unexpected("URL cannot contain spaces.")));
  // Checked last, so it covers the direct link and the text that did not parse.
  EXPECT_EQ(server.requests(), "");
}

}  // namespace
}  // namespace velmor::mod_manager
