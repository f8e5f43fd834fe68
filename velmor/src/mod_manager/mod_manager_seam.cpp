// The application's seam over the mod manager.
#include "velmor/src/mod_manager/mod_manager_seam.hpp"

#include <type_traits>
#include <variant>

#include "velmor-base/src/log.hpp"
#include "velmor/src/mod_manager/download.hpp"

namespace velmor::mod_manager {

namespace {

using SeamEvent = app::seams::ModEvent;

// Taken by value so the texts can be moved out. The last branch takes whatever is left, at present
// Failed, so a kind added to the manager's events would pass as an error until it gets a branch.
SeamEvent seam_event(ModEvent event) {
  return std::visit(
      [](auto&& e) -> SeamEvent {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, ModEvent::Installed>) {
          // The manager's `has_exefs` is the seam's `has_code`.
          return SeamEvent{.kind = SeamEvent::Kind::installed,
                           .text = std::move(e.entry.name),
                           .files = e.entry.file_count,
                           .has_textures = e.entry.has_textures,
                           .has_romfs = e.entry.has_romfs,
                           .has_code = e.entry.has_exefs};
        } else if constexpr (std::is_same_v<E, ModEvent::CatalogLoaded>) {
          // The entries are dropped here; the page is read through `catalog`, which the manager's
          // `poll` has already updated.
          return SeamEvent{.kind = SeamEvent::Kind::catalog_updated};
        } else if constexpr (std::is_same_v<E, ModEvent::CatalogFailed>) {
          return SeamEvent{.kind = SeamEvent::Kind::catalog_failed, .text = std::move(e.text)};
        } else if constexpr (std::is_same_v<E, ModEvent::Notice>) {
          return SeamEvent{.kind = SeamEvent::Kind::status, .text = std::move(e.text)};
        } else {
          return SeamEvent{.kind = SeamEvent::Kind::error, .text = std::move(e.text)};
        }
      },
      std::move(event.value));
}

}  // namespace

std::vector<app::seams::ModEvent> ModManagerSeam::poll() {
  std::vector<SeamEvent> events;
  // Keeps the manager's order, the job's events before the catalogue's.
  for (ModEvent& event : manager_.poll()) events.push_back(seam_event(std::move(event)));
  return events;
}

void ModManagerSeam::start_import(const std::filesystem::path& data_dir, std::uint64_t title_id,
                                  const std::filesystem::path& source) {
  manager_.start_import(data_dir, title_id, source);
}

void ModManagerSeam::start_link_fetch(const std::filesystem::path& data_dir, std::uint64_t title_id,
                                      std::string link) {
  manager_.start_link_fetch(data_dir, title_id, std::move(link));
}

// Null unless a choice is pending. The pointer leads into the manager's own job, so it must not be
// kept across a poll, a start or a cancel.
const ResolvedMod* ModManagerSeam::open_item() const {
  const auto* choice = manager_.job().get<ModJob::ChooseFile>();
  return choice == nullptr ? nullptr : &choice->mod;
}

void ModManagerSeam::remove_download_leftovers(const std::filesystem::path& data_dir) {
  // The qualified name picks the free function; unqualified, it would find this member first. A
  // count of zero logs nothing.
  if (const std::size_t removed = mod_manager::remove_download_leftovers(data_dir); removed != 0) {
    log::logger("velmor::mod_manager")
        .info("mod_manager: removed {} unfinished downloads", removed);
  }
}

}  // namespace velmor::mod_manager
