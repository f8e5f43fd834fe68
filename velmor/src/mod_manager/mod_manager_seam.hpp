// The application's seam over the mod manager: the seam's names mapped onto the manager's, its
// events onto the seam's kinds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmor/src/app/seams/workers.hpp"
#include "velmor/src/mod_manager/mod_manager.hpp"

namespace velmor::mod_manager {

// Holds one manager and passes calls straight to it, with no further state, so the rules on what a
// start, a cancel or a poll does are the manager's. Dropping the seam can therefore take up to 2 s
// while a job's worker ends.
class ModManagerSeam final : public app::seams::ModManager {
 public:
  explicit ModManagerSeam(ModOperations operations = real_mod_operations())
      : manager_(std::move(operations)) {}

  std::vector<app::seams::ModEvent> poll() override;
  // Empties the link field's text and leaves a running job alone.
  void clear_current_install() override { manager_.link_input().clear(); }
  void start_import(const std::filesystem::path& data_dir, std::uint64_t title_id,
                    const std::filesystem::path& source) override;
  void start_link_fetch(const std::filesystem::path& data_dir, std::uint64_t title_id,
                        std::string link) override;
  // The item's file at the index: the item is a copy of the pending choice.
  void start_catalog_install(const std::filesystem::path& data_dir, std::uint64_t title_id,
                             ResolvedMod item, std::uint64_t index) override {
    manager_.start_remote_install(data_dir, title_id, std::move(item), index);
  }
  void request_catalog_page() override { manager_.request_catalog_page(); }
  // The pending choice.
  [[nodiscard]] const ResolvedMod* open_item() const override;
  // Drops a pending choice; were a job Working, this would set its cancel flag instead, just as
  // `cancel_item_fetch` does.
  void close_item() override { manager_.cancel_job(); }
  void cancel_item_fetch() override { manager_.cancel_job(); }

  // The references returned here and below show the manager's live state, which the next poll may
  // change.
  [[nodiscard]] const ModJob& job() const override { return manager_.job(); }
  [[nodiscard]] const std::optional<std::vector<CatalogEntry>>& catalog() const override {
    return manager_.catalog();
  }
  [[nodiscard]] const std::optional<std::string>& catalog_error() const override {
    return manager_.catalog_error();
  }
  [[nodiscard]] bool catalog_loading() const override { return manager_.catalog_loading(); }
  [[nodiscard]] std::string& link_input() override { return manager_.link_input(); }
  [[nodiscard]] std::optional<std::string>& pending_removal() override {
    return manager_.pending_removal();
  }

  void remove_download_leftovers(const std::filesystem::path& data_dir) override;

  [[nodiscard]] mod_manager::ModManager& manager() { return manager_; }
  [[nodiscard]] const mod_manager::ModManager& manager() const { return manager_; }

 private:
  // The qualification is needed: inside this class plain `ModManager` means the base, the seam's
  // interface.
  mod_manager::ModManager manager_;
};

}  // namespace velmor::mod_manager
