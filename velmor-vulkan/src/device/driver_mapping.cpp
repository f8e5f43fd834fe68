// The sanitizer build's extra references on the loaded Vulkan drivers.
#include "velmor-vulkan/src/device/driver_mapping.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <link.h>

#include <string>
#include <string_view>
#include <vector>
#endif

namespace velmor::vulkan::device {

void keep_drivers_mapped() {
#if defined(__SANITIZE_ADDRESS__)
  // The names first: the loader's lock is held while the walk runs, and dlopen takes it.
  std::vector<std::string> drivers;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* out) {
        const std::string_view name = info->dlpi_name != nullptr ? info->dlpi_name : "";
        const std::size_t slash = name.rfind('/');
        const std::string_view file =
            slash == std::string_view::npos ? name : name.substr(slash + 1);
        if (file.starts_with("libvulkan_"))
          static_cast<std::vector<std::string>*>(out)->emplace_back(name);
        return 0;
      },
      &drivers);
  // RTLD_NOLOAD only adds a reference to what is loaded; the handles stay open until exit.
  for (const std::string& driver : drivers) (void)dlopen(driver.c_str(), RTLD_NOW | RTLD_NOLOAD);
#endif
}

}  // namespace velmor::vulkan::device
