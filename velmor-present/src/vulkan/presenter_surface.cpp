// The presenter's instance with the window system's surface extension, and its surface.
#include <cstdint>

#include "velmor-present/src/vulkan/vulkan_presenter.hpp"

// The window systems' own types as their headers declare them, so that Vulkan's surface
// headers need none of their macros.
typedef struct _XDisplay Display;  // NOLINT(modernize-use-using)
// Repeating a typedef is legal in C++ only if both name the same type, so these must match the
// system headers exactly: Xlib ids are unsigned long, xcb ids 32 bits wide.
typedef unsigned long Window;      // NOLINT(modernize-use-using, google-runtime-int)
typedef unsigned long VisualID;    // NOLINT(modernize-use-using, google-runtime-int)
typedef struct xcb_connection_t xcb_connection_t;  // NOLINT(modernize-use-using)
typedef std::uint32_t xcb_window_t;                // NOLINT(modernize-use-using)
typedef std::uint32_t xcb_visualid_t;              // NOLINT(modernize-use-using)
// Incomplete types are enough, as only pointers to them are passed on.
struct wl_display;
struct wl_surface;

#include <vulkan/vulkan_wayland.h>
#include <vulkan/vulkan_xcb.h>
#include <vulkan/vulkan_xlib.h>

#include <vector>

#include "velmor-present/src/vulkan/vulkan_log.hpp"
#include "velmor-vulkan/src/device/device_query.hpp"
#include "velmor-vulkan/src/device/driver_mapping.hpp"

namespace velmor::present::vulkan {
namespace {

// Names the instance extension that a window kind needs beside VK_KHR_surface.
const char* surface_extension(NativeWindow::Kind kind) {
  switch (kind) {
    case NativeWindow::Kind::xlib:
      return VK_KHR_XLIB_SURFACE_EXTENSION_NAME;
    case NativeWindow::Kind::xcb:
      return VK_KHR_XCB_SURFACE_EXTENSION_NAME;
    case NativeWindow::Kind::wayland:
      return VK_KHR_WAYLAND_SURFACE_EXTENSION_NAME;
  }
  // Reached only by a value outside the three kinds; make_instance turns the null into an error.
  return nullptr;
}

// Looks up a function by name and casts it to F. Nothing checks that F fits the name, so the two
// must be kept in step at each call. The result is null when the instance does not offer the
// function.
template <class F>
F instance_function(const velmor::vulkan::device::VulkanEntry& entry, VkInstance instance,
                    const char* name) {
  return reinterpret_cast<F>(entry.functions.vkGetInstanceProcAddr(instance, name));
}

}  // namespace

// Creates the instance with the surface extensions for this window's kind, then loads the instance
// and surface functions. make_surface must be given a window of the same kind, since only that
// kind's extension is enabled.
base::Status<std::string> VulkanPresenter::make_instance(const NativeWindow& window) {
  const char* own = surface_extension(window.kind);
  if (own == nullptr) {
    return std::unexpected(
        step_failure("querying surface extensions", VK_ERROR_EXTENSION_NOT_PRESENT));
  }
  std::vector<const char*> extensions = {VK_KHR_SURFACE_EXTENSION_NAME, own};
  const bool portability = velmor::vulkan::device::has_portability_enumeration(entry_, extensions);

  auto app =
      velmor::vulkan::device::vk_struct<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
  app.pApplicationName = "Velmor";
  app.applicationVersion = VK_MAKE_VERSION(0, 1, 0);
  app.pEngineName = "Velmor";
  app.engineVersion = 0;
  app.apiVersion = VK_API_VERSION_1_3;
  auto info = velmor::vulkan::device::vk_struct<VkInstanceCreateInfo>(
      VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
  // Unless this flag is set, the Vulkan loader may leave out drivers that implement only the
  // portability subset, and with them the devices they serve.
  info.flags = portability ? VK_INSTANCE_CREATE_ENUMERATE_PORTABILITY_BIT_KHR : 0;
  info.pApplicationInfo = &app;
  // The info points into the vector's storage, so `extensions` must not change between here and
  // vkCreateInstance.
  info.enabledExtensionCount = static_cast<std::uint32_t>(extensions.size());
  info.ppEnabledExtensionNames = extensions.data();

  // A local handle keeps instance_ untouched if creation fails.
  VkInstance handle = VK_NULL_HANDLE;
  const VkResult made = entry_.functions.vkCreateInstance(&info, nullptr, &handle);
  if (made != VK_SUCCESS) return std::unexpected(step_failure("creating the instance", made));
  velmor::vulkan::device::keep_drivers_mapped();
  instance_ = velmor::vulkan::device::load_instance_functions(entry_, handle);
  // Set only once creation has succeeded, so a failure above leaves the ownership flag as it was.
  owns_instance_ = true;

  // Surface functions come from an extension, so they are looked up through the instance that
  // enabled it and cannot be fetched before it exists.
  auto& s = surface_functions_;
  s.vkDestroySurfaceKHR =
      instance_function<PFN_vkDestroySurfaceKHR>(entry_, handle, "vkDestroySurfaceKHR");
  s.vkGetPhysicalDeviceSurfaceSupportKHR =
      instance_function<PFN_vkGetPhysicalDeviceSurfaceSupportKHR>(
          entry_, handle, "vkGetPhysicalDeviceSurfaceSupportKHR");
  s.vkGetPhysicalDeviceSurfaceCapabilitiesKHR =
      instance_function<PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR>(
          entry_, handle, "vkGetPhysicalDeviceSurfaceCapabilitiesKHR");
  s.vkGetPhysicalDeviceSurfaceFormatsKHR =
      instance_function<PFN_vkGetPhysicalDeviceSurfaceFormatsKHR>(
          entry_, handle, "vkGetPhysicalDeviceSurfaceFormatsKHR");
  s.vkGetPhysicalDeviceSurfacePresentModesKHR =
      instance_function<PFN_vkGetPhysicalDeviceSurfacePresentModesKHR>(
          entry_, handle, "vkGetPhysicalDeviceSurfacePresentModesKHR");
  return {};
}

// Creates surface_ for the window through its own system's call, using the instance from
// make_instance. The window's `display` and `window` fields are untyped, and `kind` alone decides
// how they are read, so a wrong kind would reinterpret foreign pointers.
base::Status<std::string> VulkanPresenter::make_surface(const NativeWindow& window) {
  const VkInstance instance = instance_.handle;
  // Stands as the result when no case matches or the create function is not found, so both end in
  // the error below.
  VkResult made = VK_ERROR_EXTENSION_NOT_PRESENT;
  switch (window.kind) {
    case NativeWindow::Kind::xlib: {
      auto info = velmor::vulkan::device::vk_struct<VkXlibSurfaceCreateInfoKHR>(
          VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR);
      info.dpy = static_cast<Display*>(window.display);
      info.window = static_cast<Window>(window.window);
      const auto create =
          instance_function<PFN_vkCreateXlibSurfaceKHR>(entry_, instance, "vkCreateXlibSurfaceKHR");
      if (create) made = create(instance, &info, nullptr, &surface_);
      break;
    }
    case NativeWindow::Kind::xcb: {
      auto info = velmor::vulkan::device::vk_struct<VkXcbSurfaceCreateInfoKHR>(
          VK_STRUCTURE_TYPE_XCB_SURFACE_CREATE_INFO_KHR);
      info.connection = static_cast<xcb_connection_t*>(window.display);
      // An xcb window id has 32 bits, so the wider field is narrowed.
      info.window = static_cast<xcb_window_t>(window.window);
      const auto create =
          instance_function<PFN_vkCreateXcbSurfaceKHR>(entry_, instance, "vkCreateXcbSurfaceKHR");
      if (create) made = create(instance, &info, nullptr, &surface_);
      break;
    }
    case NativeWindow::Kind::wayland: {
      auto info = velmor::vulkan::device::vk_struct<VkWaylandSurfaceCreateInfoKHR>(
          VK_STRUCTURE_TYPE_WAYLAND_SURFACE_CREATE_INFO_KHR);
      info.display = static_cast<wl_display*>(window.display);
      // Wayland has no numeric window ids: here the integer field carries the address of the
      // wl_surface.
      info.surface = reinterpret_cast<wl_surface*>(window.window);
      const auto create = instance_function<PFN_vkCreateWaylandSurfaceKHR>(
          entry_, instance, "vkCreateWaylandSurfaceKHR");
      if (create) made = create(instance, &info, nullptr, &surface_);
      break;
    }
  }
  if (made != VK_SUCCESS) {
    // Clears whatever a failed create call may have left in the handle.
    surface_ = VK_NULL_HANDLE;
    return std::unexpected(step_failure("creating the surface", made));
  }
  return {};
}

}  // namespace velmor::present::vulkan
