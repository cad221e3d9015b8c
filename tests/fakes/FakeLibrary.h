// Test side of a fake vendor library: opens (or, when the program has it
// loaded, shares) the build at a path and reaches its control entries.
#pragma once

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace zrv::testing {

class TFakeLibrary {
 public:
  explicit TFakeLibrary(const std::string& path) : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr) throw std::runtime_error(std::string("fake library: ") + dlerror());
  }
  ~TFakeLibrary() { dlclose(handle_); }
  TFakeLibrary(const TFakeLibrary&) = delete;
  TFakeLibrary& operator=(const TFakeLibrary&) = delete;

 protected:
  // The entry name as a function of type F; a build without it is a fault
  // of the test set-up, so it throws.
  template <typename F>
  F Fn(const char* name) {
    void* address = dlsym(handle_, name);
    if (address == nullptr) throw std::runtime_error(std::string("fake library lacks ") + name);
    return reinterpret_cast<F>(address);
  }

 private:
  void* handle_;
};

}  // namespace zrv::testing
