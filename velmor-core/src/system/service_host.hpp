// The System's side of the supervisor calls' host: SendSyncRequest goes to the service
// dispatcher, the shared-memory mappings to the services that hand those blocks out.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "velmor-core/src/kernel/svc/svc.hpp"

namespace velmor::core {

class System;

class ServiceHost final : public kernel::svc::SvcHost {
 public:
  explicit ServiceHost(System& system) : system_(system) {}

  void dispatch_service(std::string_view port_name,
                        std::optional<std::uint32_t> session_id) override;
  // The font image's pointers are rewritten for the address the title mapped it at.
  void shared_font_mapped(std::uint32_t address, std::uint32_t physical,
                          std::uint32_t size) override;
  // The GSP service reads and writes its block where the title mapped it.
  void gsp_block_mapped(std::uint32_t address) override;
  // The HID writer starts once the title maps the block.
  void hid_block_mapped(std::uint32_t address, std::uint32_t physical) override;

 private:
  System& system_;
};

}  // namespace velmor::core
