// The log filter and the once-per-site helpers.
#include "velmor-base/src/log.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace velmor::base {
namespace {

TEST(LogFilter, MostSpecificDirectiveWins) {
  using log::Level;
  struct Case {
    const char* spec;
    const char* target;
    Level level;
  };
  const Case cases[] = {
      {"info", "velmor_fs", Level::Info},
      {"warn,velmor_fs=debug", "velmor_fs", Level::Debug},
      {"warn,velmor_fs=debug", "velmor_fs::layered", Level::Debug},
      {"warn,velmor_fs=debug", "velmor_fsx", Level::Warn},
      {"velmor_core=trace,velmor_core::loader=off", "velmor_core::loader", Level::Off},
      {"velmor_core=trace,velmor_core::loader=off", "velmor_core::memory", Level::Trace},
      {"", "velmor_fs", Level::Error},
      {"velmor_cpu", "velmor_cpu::vfp", Level::Trace},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(log::filter_level(c.spec, c.target), c.level) << c.spec << " / " << c.target;
  }
}

TEST(Log, OnceAndOnceSet) {
  log::Once once;
  EXPECT_TRUE(once.first());
  EXPECT_FALSE(once.first());
  log::OnceSet<std::uint32_t> keyed;
  EXPECT_TRUE(keyed.first(1));
  EXPECT_TRUE(keyed.first(2));
  EXPECT_FALSE(keyed.first(1));
}

}  // namespace
}  // namespace velmor::base
