// Pages of the mod site's feed served locally and read into catalogue entries.
#include "velmor/src/mod_manager/catalog.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fixtures/http_server.hpp"
#include "velmor/testing/storage/scratch_folder_testing.hpp"

namespace velmor::mod_manager {
namespace {

using storage::testing::ScratchFolder;
using storage::testing::write_file;

using CatalogPage = base::Result<std::vector<CatalogEntry>, std::string>;

// Each test has its own folder and server, and `fetch` runs the real request path against them,
// from the address built to the entries read.
class ModCatalog : public ::testing::Test {
 protected:
  // The path carries no query, so one body answers whatever page number is asked for. Its game
  // number has to match the one fetch_catalog_page puts in the address.
  void serve(const std::string& body) const {
    write_file(dir / "served" / "site/apiv11/Game/6144/Subfeed", body);
  }
  [[nodiscard]] CatalogPage fetch(std::uint32_t page) const {
    return fetch_catalog_page(page, sites);
  }

  // The order of these members matters: the server is built from `dir` and the addresses from the
  // server.
  ScratchFolder dir;
  velmor::testing::HttpServer server{dir / "served"};
  ModSites sites{.mod_site_base = server.url("/site/"),
                 .release_api_base = server.url("/api/"),
                 .release_web_base = "https://github.com/"};
};

TEST_F(ModCatalog, KeepsModsAndSoundsWithAnIdAndAName) {
  // Of the thirteen records three survive. The others each break one rule: an exact model name, an
  // integer id of at least 1, a name that is not blank, or being an object at all. The survivors
  // carry the fallbacks for category, address and counts.
  serve(R"({"_aRecords": [
    {"_sModelName": "Mod", "_idRow": 5, "_sName": " Blue Sky ", "_aSubmitter": {"_sName": " Ann "},
     "_aRootCategory": {"_sName": " Skies "}, "_aCategory": {"_sName": "Other"},
     "_sProfileUrl": " https://mods.example/5 ", "_nLikeCount": 3, "_nViewCount": 40},
    {"_sModelName": "Wip", "_idRow": 6, "_sName": "Wip"},
    {"_sModelName": "mod", "_idRow": 7, "_sName": "lower"},
    {"_sModelName": "Mod", "_idRow": 0, "_sName": "zero"},
    {"_sModelName": "Mod", "_idRow": -1, "_sName": "negative"},
    {"_sModelName": "Mod", "_idRow": "5", "_sName": "text id"},
    {"_sModelName": "Mod", "_idRow": 5.0, "_sName": "float id"},
    {"_sModelName": "Mod", "_idRow": 8, "_sName": "  "},
    {"_sModelName": "Mod", "_idRow": 8},
    [1],
    "text",
    {"_sModelName": "Sound", "_idRow": 12, "_sName": "Steps", "_sProfileUrl": "  ",
     "_aRootCategory": {"_sName": "  "}, "_aCategory": {"_sName": "Footsteps"},
     "_nViewCount": -4, "_nLikeCount": 2.0},
    {"_sModelName": "Mod", "_idRow": 9, "_sName": "Plain", "_aRootCategory": {"_sName": 1},
     "_aCategory": {"_sName": " Tools "}, "_nLikeCount": "7"}
  ]})");
  // Page 0 is asked for so that the request log below can show it sent as 1.
  const auto page = fetch(0);
  ASSERT_TRUE(page.has_value()) << page.error();
  const std::vector<CatalogEntry> expected = {
      {.model = "Mod",
       .name = "Blue Sky",
       .author = "Ann",
       .category = "Skies",
       .page_url = " https://mods.example/5 ",
       .id = 5,
       .likes = 3,
       .views = 40},
      {.model = "Sound",
       .name = "Steps",
       .author = "",
       .category = "",
       .page_url = server.url("/site/sounds/12"),
       .id = 12,
       .likes = 0,
       .views = 0},
      {.model = "Mod",
       .name = "Plain",
       .author = "",
       .category = "Tools",
       .page_url = server.url("/site/mods/9"),
       .id = 9,
       .likes = 0,
       .views = 0},
  };
  EXPECT_EQ(*page, expected);
  EXPECT_EQ(clone_catalog_entries(*page), expected);
  const std::string requests = server.requests();
  EXPECT_NE(requests.find("GET /site/apiv11/Game/6144/Subfeed?_nPage=1&_sSort=default HTTP/1.1\n"),
            std::string::npos)
      << requests;
  EXPECT_NE(requests.find("\nAccept: application/json\n"), std::string::npos) << requests;

  // The body served above is still in place; only the number in the request differs.
  ASSERT_TRUE(fetch(7).has_value());
  EXPECT_NE(server.requests().find("?_nPage=7&_sSort=default HTTP"), std::string::npos);
}

TEST_F(ModCatalog, AnswersWithoutRecordsFailAndAnEmptyPageIsEmpty) {
  const std::string unexpected = "Unexpected GameBanana catalog payload (missing _aRecords).";
  // All four are valid JSON, so they pass the parser and fail at the check for the record list: an
  // array around the object, a misspelt key, an object for a list, and a bare string.
  for (const std::string answer :
       {R"([{"_aRecords": []}])", R"({"_aRecordz": []})", R"({"_aRecords": {}})", R"("text")"}) {
    serve(answer);
    EXPECT_EQ(fetch(1), CatalogPage(std::unexpected(unexpected))) << answer;
  }
  serve(R"({"_aRecords": []})");
  // A default result holds an empty list, so this expects success and not an error.
  EXPECT_EQ(fetch(1), CatalogPage{});

  serve("<html>busy</html>");
  const auto bad = fetch(1);
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().starts_with("Could not parse GameBanana catalog response: "))
      << bad.error();

  // With its file gone the server answers 404, and the client's error has to come through with
  // that number in it.
  std::filesystem::remove(dir / "served" / "site/apiv11/Game/6144/Subfeed");
  const auto missing = fetch(1);
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("404"), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace velmor::mod_manager
