// The emulated USB devices need umockdev's preload library in the process
// from its start. Rather than relying on whoever starts the tests, the
// executable starts itself again with the library preloaded. Under
// AddressSanitizer its runtime must stay the first library of the process,
// so the preload list names it first and umockdev's library after it.
#include <gtest/gtest.h>
#include <link.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fakes/umock/EmulatedUsb.h"

namespace {

constexpr const char* kStartedMark = "ZRV_UMOCKDEV_STARTED";

// The path of the loaded sanitizer runtime, if any.
std::string AsanRuntime() {
  std::string path;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        if (info->dlpi_name && std::strstr(info->dlpi_name, "/libasan.so"))
          *static_cast<std::string*>(data) = info->dlpi_name;
        return 0;
      },
      &path);
  return path;
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// GLib's type system and umockdev keep their allocations for the life of
// the process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgio-2.0.so\nleak:libumockdev\n";
}
#endif

int main(int argc, char** argv) {
  if (!zrv::EmulatedUsbBus::Available()) {
    if (std::getenv(kStartedMark)) {
      std::fprintf(stderr, "libumockdev-preload.so.0 could not be preloaded\n");
      return 1;
    }
    std::string preload = AsanRuntime();
    if (!preload.empty()) preload += ':';
    preload += "libumockdev-preload.so.0";
    if (const char* old = std::getenv("LD_PRELOAD"); old && *old) preload += std::string(":") + old;
    setenv("LD_PRELOAD", preload.c_str(), 1);
    setenv(kStartedMark, "1", 1);
    execv("/proc/self/exe", argv);
    std::perror("execv");
    return 1;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
