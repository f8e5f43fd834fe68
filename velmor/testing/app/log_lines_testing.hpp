// The messages the "velmor" log target writes, kept for the tests that read them.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmor-base/src/log.hpp"

namespace velmor::app::testing {

class VelmorLines {
 public:
  // Starts with no lines kept.
  VelmorLines() {
    static const bool tapped = [] {
      log::add_tap(&keep);
      return true;
    }();
    (void)tapped;
    (void)take();
  }
  static std::vector<std::string> take() {
    const std::lock_guard lock(store().mutex);
    return std::exchange(store().lines, {});
  }

 private:
  struct Store {
    std::mutex mutex;
    std::vector<std::string> lines;
  };
  static Store& store() {
    static auto* s = new Store;
    return *s;
  }
  static void keep(log::Level /*level*/, std::string_view target, std::string_view message) {
    if (target != "velmor") return;
    const std::lock_guard lock(store().mutex);
    store().lines.emplace_back(message);
  }
};

}  // namespace velmor::app::testing
