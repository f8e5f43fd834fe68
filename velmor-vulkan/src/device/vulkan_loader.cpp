// dlopen of the loader and vkGetInstanceProcAddr / vkGetDeviceProcAddr over the tables.
#include "velmor-vulkan/src/device/vulkan_loader.hpp"

#include <dlfcn.h>

#include "velmor-base/src/log.hpp"

namespace velmor::vulkan::device {
namespace {

// Opens the Vulkan library at run time and fills the function tables in three stages, each needing
// the one before. The library yields vkGetInstanceProcAddr, which finds the global functions; with
// an instance it finds the instance tables; and their vkGetDeviceProcAddr finds the device tables.
// The pointers work only while some copy of the VulkanEntry keeps the library open.
template <class F>
F as_function(PFN_vkVoidFunction f) {
  return reinterpret_cast<F>(f);  // NOLINT: the loader hands out untyped function pointers
}

}  // namespace

base::Result<VulkanEntry, std::string> load_vulkan() {
  return load_vulkan_from("libvulkan.so.1");
}

base::Result<VulkanEntry, std::string> load_vulkan_from(const char* library) {
  // RTLD_NOW resolves symbols at once, so a library with unmet dependencies fails here and not at
  // a later call.
  void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror clears its message once read, so it is called once and kept.
    const char* why = dlerror();
    return std::unexpected(fmt::format("no Vulkan loader, {}", why ? why : "dlopen failed"));
  }
  // From here the entry owns the handle, and the early returns below close the library.
  VulkanEntry entry{std::shared_ptr<void>(handle, [](void* h) { dlclose(h); }), {}};
  void* get = dlsym(handle, "vkGetInstanceProcAddr");
  if (get == nullptr) {
    const char* why = dlerror();
    return std::unexpected(
        fmt::format("no Vulkan loader, {}", why ? why : "no vkGetInstanceProcAddr"));
  }
  entry.functions.vkGetInstanceProcAddr = reinterpret_cast<PFN_vkGetInstanceProcAddr>(get);
  auto& f = entry.functions;
#define VELMOR_VK_LOAD(name) \
  f.name = as_function<PFN_##name>(f.vkGetInstanceProcAddr(VK_NULL_HANDLE, #name));
  // vkEnumerateInstanceVersion may stay null, as a Vulkan 1.0 loader lacks it; only
  // vkCreateInstance is required.
  VELMOR_VK_GLOBAL(VELMOR_VK_LOAD)
#undef VELMOR_VK_LOAD
  if (f.vkCreateInstance == nullptr) {
    return std::unexpected(std::string("no Vulkan loader, the library has no vkCreateInstance"));
  }
  static auto& log = log::logger("velmor_gpu::device");
  log.info("loaded Vulkan library via system loader");
  return entry;
}

VulkanInstance load_instance_functions(const VulkanEntry& entry, VkInstance instance) {
  VulkanInstance out{instance, {}, {}};
  const auto get = entry.functions.vkGetInstanceProcAddr;
#define VELMOR_VK_LOAD(name) out.v10.name = as_function<PFN_##name>(get(instance, #name));
  VELMOR_VK_INSTANCE_10(VELMOR_VK_LOAD)
#undef VELMOR_VK_LOAD
#define VELMOR_VK_LOAD(name) out.v11.name = as_function<PFN_##name>(get(instance, #name));
  VELMOR_VK_INSTANCE_11(VELMOR_VK_LOAD)
#undef VELMOR_VK_LOAD
  return out;
}

DeviceTables load_device_functions(const VulkanInstance& instance, VkDevice device) {
  DeviceTables t;
  const auto get = instance.v10.vkGetDeviceProcAddr;
// The lists pass just a name, so VELMOR_VK_LOAD is redefined before each one to choose the table.
#define VELMOR_VK_LOAD_INTO(table, name) t.table.name = as_function<PFN_##name>(get(device, #name));
#define VELMOR_VK_LOAD(name) VELMOR_VK_LOAD_INTO(v10, name)
  VELMOR_VK_DEVICE_10(VELMOR_VK_LOAD)
#undef VELMOR_VK_LOAD
#define VELMOR_VK_LOAD(name) VELMOR_VK_LOAD_INTO(v11, name)
  VELMOR_VK_DEVICE_11(VELMOR_VK_LOAD)
#undef VELMOR_VK_LOAD
#define VELMOR_VK_LOAD(name) VELMOR_VK_LOAD_INTO(v12, name)
  VELMOR_VK_DEVICE_12(VELMOR_VK_LOAD)
#undef VELMOR_VK_LOAD
#define VELMOR_VK_LOAD(name) VELMOR_VK_LOAD_INTO(v13, name)
  VELMOR_VK_DEVICE_13(VELMOR_VK_LOAD)
#undef VELMOR_VK_LOAD
#define VELMOR_VK_LOAD(name) VELMOR_VK_LOAD_INTO(extensions, name)
  VELMOR_VK_DEVICE_EXTENSIONS(VELMOR_VK_LOAD)
#undef VELMOR_VK_LOAD
#undef VELMOR_VK_LOAD_INTO
  return t;
}

}  // namespace velmor::vulkan::device
