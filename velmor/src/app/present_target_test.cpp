// What the frame scheduler makes of real presenters in the shared Xvfb: which of them can block
// in a present.
#include <gtest/gtest.h>

#include <optional>

#include "testing/fixtures/scoped_env.hpp"
#include "testing/vulkan/validation_listener.hpp"
#include "velmor-present/src/vulkan/vulkan_presenter.hpp"
#include "velmor/src/app/frame_pacing.hpp"
#include "velmor/src/platform/sdl/event_loop.hpp"
#include "velmor/src/present/presenter.hpp"
#include "velmor/testing/platform/sdl/video_test_support.hpp"

namespace velmor::app {
namespace {

class PresentTargets : public velmor::testing::vulkan::VulkanTest {
 protected:
  void SetUp() override {
    VulkanTest::SetUp();
    ASSERT_TRUE(platform::sdl::testing::start_test_video());
  }

  // The expectation records a failure without leaving the function, so the check after it is what
  // keeps an error from being dereferenced. The nullopt returned then maps to `no_window`, which
  // fails the caller's comparison too.
  std::optional<present::Presenter> make(present::PresenterKind kind) {
    platform::sdl::WindowAttributes attributes;
    attributes.title = "present target test";
    attributes.inner_size = {320, 240};
    auto made = present::Presenter::create(loop, attributes, kind);
    EXPECT_TRUE(made.has_value()) << made.error();
    if (!made) return std::nullopt;
    return std::move(*made);
  }

  // Presenters are created from this loop. Those a test makes are locals of its body, so they are
  // gone before the fixture destroys the loop.
  platform::sdl::EventLoop loop;
};

TEST_F(PresentTargets, OnlyOpenGlAndAFifoSwapchainCanBlock) {
  EXPECT_EQ(present_target(std::nullopt), PresentTarget::no_window);
  EXPECT_EQ(present_target(make(present::PresenterKind::software)), PresentTarget::plain);
  EXPECT_EQ(present_target(make(present::PresenterKind::opengl)), PresentTarget::opengl);

  std::optional<present::Presenter> vulkan;
  {
    // The variable has to be set while the presenter is created, so the creation sits inside this
    // block.
    const velmor::testing::ScopedEnv mode("VELMOR_PRESENT_MODE", "mailbox");
    vulkan = make(present::PresenterKind::vulkan);
  }
  ASSERT_TRUE(vulkan.has_value());
  EXPECT_EQ(present_target(vulkan), PresentTarget::vulkan_other);
  {
    // The same presenter is kept and only its swapchain is rebuilt, so the next check shows that
    // the target follows the current swapchain and not the mode at creation.
    const velmor::testing::ScopedEnv mode("VELMOR_PRESENT_MODE", "fifo");
    ASSERT_TRUE(vulkan->vulkan()->rebuild_swapchain().has_value());
  }
  EXPECT_EQ(present_target(vulkan), PresentTarget::vulkan_fifo);
}

}  // namespace
}  // namespace velmor::app
