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

class ModManagerSeam final : public app::seams::ModManager {
 public:
  explicit ModManagerSeam(ModOperations operations = real_mod_operations())
      : manager_(std::move(operations)) {}

  std::vector<app::seams::ModEvent> poll() override;
  void clear_current_install() override { manager_.link_input().clear(); }
  void start_import(const std::filesystem::path& data_dir, std::uint64_t title_id,
                    const std::filesystem::path& source) override;
  void start_link_fetch(const std::filesystem::path& data_dir, std::uint64_t title_id,
                        std::string link) override;
  // The pending choice's file at the index; the item names what the page showed of it.
  void start_catalog_install(const std::filesystem::path& data_dir, std::uint64_t title_id,
                             app::seams::CatalogItem item, std::uint64_t index) override;
  void request_catalog_page() override { manager_.request_catalog_page(); }
  [[nodiscard]] const app::seams::CatalogItem* open_item() const override {
    return item_ ? &*item_ : nullptr;
  }
  void close_item() override;
  void cancel_item_fetch() override;

  [[nodiscard]] mod_manager::ModManager& manager() { return manager_; }
  [[nodiscard]] const mod_manager::ModManager& manager() const { return manager_; }

 private:
  // The open item follows the job's pending choice.
  void follow_choice();

  mod_manager::ModManager manager_;
  std::optional<app::seams::CatalogItem> item_;
};

}  // namespace velmor::mod_manager
