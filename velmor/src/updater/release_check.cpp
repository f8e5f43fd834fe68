// The release check's steps: the endpoint, the answer read as releases, the running version,
// the installed record and the executable's time, then the choice and the verdict.
#include "velmor/src/updater/release_check.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "velmor-base/src/files.hpp"
#include "velmor-base/src/text.hpp"
#include "velmor/src/platform/platform.hpp"
#include "velmor/src/updater/release_fetch.hpp"
#include "velmor/src/updater/release_records.hpp"
#include "velmor/src/updater/status.hpp"
#include "velmor/src/updater/update_address.hpp"

#ifndef VELMOR_RELEASE_REPOSITORY
// Used only when the build sets no value of its own, so a definition on the compiler's command
// line wins.
#define VELMOR_RELEASE_REPOSITORY ""
#endif

namespace velmor::updater {
namespace {

namespace stdfs = std::filesystem;
using Result = ReleaseCheckResult;

// installed.json is ours and small; a larger one is not read.
constexpr std::size_t INSTALLED_RECORD_LIMIT = 64 * 1024;
// A test build uploaded at most this long after the running executable was written is the one
// running.
constexpr std::int64_t EXECUTABLE_TIME_SLACK_SECONDS = 60;

// Together with up_to_date this wraps a text as an outcome, so each step of the check can end with
// a single return.
Result failed(std::string text) {
  return Result{Result::Failed{std::move(text)}};
}
Result up_to_date(std::string text) {
  return Result{Result::UpToDate{std::move(text)}};
}

// The environment variable wins over the request's source when it is valid UTF-8 and not blank;
// otherwise it is passed over without an error. The address is only built here: check_releases has
// it checked by check_update_address, whichever way it came.
base::Result<std::string, std::string> endpoint(const ReleaseCheckRequest& request,
                                                const platform::Environment& environment) {
  if (const std::optional<std::string> set = environment.get("QEL_UPDATE_API_URL");
      set && base::is_valid_utf8(*set)) {
    const std::string_view url = base::trim_whitespace(*set);
    if (!url.empty()) return std::string(url);
  }
  const ReleaseSource& source = request.source;
  if (source.repository.empty()) {
    return std::unexpected(std::string("This build names no release repository to check."));
  }
  return fmt::format("{}repos/{}/{}", source.api_base, source.repository,
                     request.include_test_builds ? "releases?per_page=10" : "releases/latest");
}

// The first non-blank character decides the reader, not the address asked, so an address set in
// the environment may answer in either form. A single release becomes a list of one, and choose
// needs to handle only lists.
base::Result<std::vector<GhRelease>, std::string> read_answer(std::string_view body) {
  if (base::trim_whitespace(body).starts_with('[')) {
    auto list = read_release_list(body);
    if (!list)
      return std::unexpected(fmt::format("Could not parse GitHub releases list: {}", list.error()));
    return std::move(*list);
  }
  auto release = read_release(body);
  if (!release)
    return std::unexpected(fmt::format("Could not parse GitHub release: {}", release.error()));
  std::vector<GhRelease> one;
  one.push_back(std::move(*release));
  return one;
}

// Any fault means no record.
std::optional<InstalledRecord> installed_record(const std::optional<stdfs::path>& data_dir) {
  if (!data_dir) return std::nullopt;
  auto file = base::RegularFile::open(*data_dir / "updates" / "installed.json");
  if (!file || file->size() > INSTALLED_RECORD_LIMIT) return std::nullopt;
  // One byte more than the limit: if the file grew after its size was taken, the read count passes
  // the limit and the record is dropped instead of being parsed cut short.
  std::vector<std::uint8_t> bytes(INSTALLED_RECORD_LIMIT + 1);
  const std::size_t got = file->pread_full(0, bytes);
  if (got > INSTALLED_RECORD_LIMIT) return std::nullopt;
  auto record =
      read_installed_record(std::string_view(reinterpret_cast<const char*>(bytes.data()), got));
  if (!record) return std::nullopt;
  return std::move(*record);
}

// The executable's modification time in whole seconds since 1970, with the slack added.
std::optional<std::int64_t> executable_time(const std::optional<stdfs::path>& executable) {
  if (!executable) return std::nullopt;
  struct stat status{};
  // A time before 1970 counts as unknown, like a failed stat, and verdict then skips the
  // comparison of times.
  if (::stat(executable->c_str(), &status) != 0 || status.st_mtim.tv_sec < 0) return std::nullopt;
  const std::int64_t seconds = status.st_mtim.tv_sec;
  // Compared by subtraction because the addition itself could overflow; a time too close to the
  // maximum is held there.
  if (seconds > std::numeric_limits<std::int64_t>::max() - EXECUTABLE_TIME_SLACK_SECONDS) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return seconds + EXECUTABLE_TIME_SLACK_SECONDS;
}

// The name must match exactly, case included, and the first of duplicates is taken. The pointer
// leads into the release's own list, so it holds only while that release stays in place and
// unchanged.
const GhAsset* asset_named(const GhRelease& release, std::string_view name) {
  for (const GhAsset& asset : release.assets) {
    if (asset.name == name) return &asset;
  }
  return nullptr;
}

// The release's asset and its signature: the executable, else its zip; one without its
// "<name>.sig" beside it is never offered.
std::optional<std::pair<const GhAsset*, const GhAsset*>> signed_asset(const GhRelease& release,
                                                                      std::string_view asset_name) {
  // The order is the preference. Only the default asset name gets the zip as a second choice;
  // another requested name stands alone.
  std::vector<std::string> names{std::string(asset_name)};
  if (asset_name == LINUX_ASSET_NAME) names.push_back(std::string(asset_name) + ".zip");
  for (const std::string& name : names) {
    const GhAsset* asset = asset_named(release, name);
    const GhAsset* signature = asset_named(release, name + ".sig");
    // Both must exist for the same name: an unsigned executable beside a signed zip yields the
    // zip, never the executable with the zip's signature.
    if (asset != nullptr && signature != nullptr) return std::pair(asset, signature);
  }
  return std::nullopt;
}

UpdateOffer offer_of(const GhRelease& release, const GhAsset& asset, const GhAsset& signature) {
  // Trimming only decides whether the name is blank; a title in use keeps its surrounding blanks.
  const bool named = release.name && !base::trim_whitespace(*release.name).empty();
  return UpdateOffer{
      .tag = release.tag_name,
      .title = named ? *release.name : release.tag_name,
      .asset_name = asset.name,
      .download_url = asset.browser_download_url,
      .signature_url = signature.browser_download_url,
      .asset_updated_at = asset.updated_at,
      .notes = release.body ? release_notes_excerpt(*release.body) : std::string(),
      .size = asset.size,
      .test_build = release.prerelease,
  };
}

struct Choice {
  std::optional<UpdateOffer> best;            // the newest release newer than the running one
  std::optional<UpdateOffer> test_candidate;  // the first test build that is not newer
};

// One pass in the answer's order, sorting releases into newer ones and test builds that are not
// newer. With 0.3.3 running, v0.3.5 followed by v0.4.0 leaves v0.4.0 as best, while a pre-release
// tagged "nightly" can only become the test candidate.
Choice choose(const std::vector<GhRelease>& releases, const ReleaseCheckRequest& request,
              const VersionTriple& running) {
  Choice choice;
  for (const GhRelease& release : releases) {
    if (release.draft || (release.prerelease && !request.include_test_builds)) continue;
    const auto asset = signed_asset(release, request.asset_name);
    // A release without a signed asset is skipped before its version counts, so it cannot hide an
    // older release that can be installed.
    if (!asset) continue;
    UpdateOffer offer = offer_of(release, *asset->first, *asset->second);
    const std::optional<VersionTriple> version = parse_version(release.tag_name);
    // A tag that is no version is never newer, whatever the release holds. A newer pre-release,
    // when test builds are wanted, takes this branch like any other release.
    if (version && *version > running) {
      // On equal versions the earlier release stays.
      const std::optional<VersionTriple> best =
          choice.best ? parse_version(choice.best->tag) : std::nullopt;
      if (!choice.best || !best || *best < *version) choice.best = std::move(offer);
    } else if (request.include_test_builds && release.prerelease && !choice.test_candidate) {
      choice.test_candidate = std::move(offer);
    }
  }
  return choice;
}

// A newer version wins outright. Only for a test candidate are the installed record and the
// executable's time read, and either one alone can show that the candidate is already here; if
// neither does, it is offered.
Result verdict(Choice choice, const ReleaseCheckRequest& request, const std::string& running) {
  if (choice.best) return Result{Result::Available{std::move(*choice.best)}};
  if (!choice.test_candidate) return up_to_date(fmt::format("Up to date (v{})", running));
  UpdateOffer& candidate = *choice.test_candidate;
  const std::optional<InstalledRecord> installed = installed_record(request.data_dir);
  // The tag alone is not enough, since a tag such as "nightly" can be given to a later upload. An
  // empty upload time is ruled out first, or two unknown times would count as a match.
  if (installed && installed->tag == candidate.tag && !candidate.asset_updated_at.empty() &&
      installed->asset_updated_at == candidate.asset_updated_at) {
    return up_to_date(fmt::format("Up to date ({} \u00B7 {})", candidate.tag,
                                  display_timestamp(candidate.asset_updated_at)));
  }
  const std::optional<std::int64_t> uploaded = parse_utc_timestamp(candidate.asset_updated_at);
  const std::optional<std::int64_t> written = executable_time(request.executable);
  // The slack is already in `written`: for an upload at 1714558830, a file written at 1714558770
  // just reaches it and counts as running, while one written a second earlier does not.
  if (uploaded && written && *written >= *uploaded) {
    return up_to_date(fmt::format("Up to date (v{} \u00B7 latest test build {})", running,
                                  display_timestamp(candidate.asset_updated_at)));
  }
  return Result{Result::Available{std::move(candidate)}};
}

}  // namespace

std::string ReleaseSource::default_release_repository() {
  return VELMOR_RELEASE_REPOSITORY;
}

// Each step returns its own failure text, so later steps can rely on the earlier ones. The address
// check must stay before the fetch, which starts the client, and the UTF-8 check before the JSON
// is read.
ReleaseCheckResult check_releases(const ReleaseCheckRequest& request,
                                  const platform::Environment& environment) {
  auto url = endpoint(request, environment);
  if (!url) return failed(std::move(url.error()));
  if (auto allowed = check_update_address(*url); !allowed)
    return failed(std::move(allowed.error()));
  auto body = fetch_release_answer(*url);
  if (!body) return failed(std::move(body.error()));
  if (const std::optional<std::string> invalid = utf8_error(*body)) {
    return failed(fmt::format("Invalid UTF-8 in release response: {}", *invalid));
  }
  auto releases = read_answer(*body);
  if (!releases) return failed(std::move(releases.error()));
  const std::string running = current_version(environment);
  // A running version that does not parse is compared as a default triple, while the texts still
  // show it as it was read.
  const VersionTriple running_triple = parse_version(running).value_or(VersionTriple{});
  return verdict(choose(*releases, request, running_triple), request, running);
}

// Lines are views into `body` until they are joined, so nothing is copied for lines left out. Once
// three are kept, the remaining lines are still visited but ignored.
std::string release_notes_excerpt(std::string_view body) {
  std::vector<std::string_view> kept;
  base::for_each_line(body, [&](std::string_view line) {
    line = base::trim_whitespace(line);
    if (kept.size() < 3 && !line.empty() && !line.starts_with("![")) kept.push_back(line);
  });
  std::string notes;
  for (const std::string_view line : kept) {
    if (!notes.empty()) notes += "  ";
    notes += line;
  }
  return notes;
}

}  // namespace velmor::updater
