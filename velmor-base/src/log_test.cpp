// The log filter and the once-per-site helpers.
#include "velmor-base/src/log.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <thread>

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
      // A filter of modules only lets nothing else through.
      {"velmor_core::services::fs=debug", "velmor_core::services::fs", Level::Debug},
      {"velmor_core::services::fs=debug", "velmor_core::services::fs::archive", Level::Debug},
      {"velmor_core::services::fs=debug", "velmor_core::services", Level::Off},
      {"velmor_core::services::fs=debug", "velmor", Level::Off},
      // Later ties win; level names are read in any case; unreadable directives are skipped.
      {"info,warn", "velmor", Level::Warn},
      {"velmor=warn,velmor=DEBUG", "velmor", Level::Debug},
      {"velmor=loud", "velmor", Level::Error},
      {"velmor=loud,info", "velmor", Level::Info},
      {"velmor=", "velmor::fps", Level::Trace},
      {"debug/frame [0-9]+", "velmor", Level::Debug},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(log::filter_level(c.spec, c.target), c.level) << c.spec << " / " << c.target;
  }
}

TEST(LogFilter, MessageExpressionAfterSlash) {
  using log::Level;
  EXPECT_TRUE(log::filter_passes("info/hitch", "velmor", Level::Warn, "frame hitch, 60 ms"));
  EXPECT_FALSE(log::filter_passes("info/hitch", "velmor", Level::Warn, "no sound"));
  EXPECT_FALSE(log::filter_passes("info/hitch", "velmor", Level::Debug, "hitch"));
  EXPECT_TRUE(log::filter_passes("info", "velmor", Level::Info, "anything"));
  // An expression that does not compile filters nothing.
  EXPECT_TRUE(log::filter_passes("info/(", "velmor", Level::Info, "anything"));
}

TEST(LogLine, Format) {
  using log::Level;
  EXPECT_EQ(log::format_line(2.375, Level::Info, "velmor", "msg"), "[    2.375 INFO  velmor] msg");
  EXPECT_EQ(log::format_line(0.0, Level::Error, "velmor_fs", "x"), "[    0.000 ERROR velmor_fs] x");
  EXPECT_EQ(log::format_line(12345.6789, Level::Debug, "velmor::fps", ""),
            "[12345.679 DEBUG velmor::fps] ");
  EXPECT_EQ(log::format_line(1.5, Level::Trace, "a", "b"), "[    1.500 TRACE a] b");
  EXPECT_EQ(log::format_line(1.5, Level::Warn, "a", "b"), "[    1.500 WARN  a] b");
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

// A filter set while another thread writes: the writer reads the message expression that one
// of the calls set, never a half-replaced one (ThreadSanitizer runs this too).
TEST(LogThreads, TheFilterChangesWhileAnotherThreadWrites) {
  log::Logger& logger = log::logger("velmor_base::log_threads");
  ::testing::internal::CaptureStderr();
  log::set_filter("warn/second");
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop.load(); ++i) logger.warn("message {}", i);
  });
  for (int i = 0; i < 200; ++i) log::set_filter(i % 2 == 0 ? "warn/first" : "warn/second");
  stop.store(true);
  writer.join();
  const char* env = std::getenv("VELMOR_LOG");
  log::set_filter(env != nullptr ? env : "info");
  // Neither expression matches a message.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace velmor::base
