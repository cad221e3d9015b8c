// Work run from a Qt event handler or slot: an exception must never reach
// Qt's event loop, so it ends in the exception log with the handler's name.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

#include "foundation/ZRV_DebugConf.h"

namespace zrv {

template <class F>
void Guarded(const std::string& what, F&& work) {
  try {
    work();
  } catch (const std::exception& e) {
    DebugException(what, e);
  } catch (...) {
    DebugException(what, std::runtime_error("unknown exception"));
  }
}

// Sets a flag for the lifetime of a scope (e.g. "inside our own event").
class TFlagGuard {
 public:
  explicit TFlagGuard(bool& flag) : flag_(flag) { flag_ = true; }
  ~TFlagGuard() { flag_ = false; }
  TFlagGuard(const TFlagGuard&) = delete;
  TFlagGuard& operator=(const TFlagGuard&) = delete;

 private:
  bool& flag_;
};

// Sets a flag for the lifetime of a scope and then gives it back its value
// before, so scopes may nest.
class TFlagSet {
 public:
  explicit TFlagSet(bool& flag) : flag_(flag), old_(flag) { flag_ = true; }
  ~TFlagSet() { flag_ = old_; }
  TFlagSet(const TFlagSet&) = delete;
  TFlagSet& operator=(const TFlagSet&) = delete;

 private:
  bool& flag_;
  bool old_;
};

}  // namespace zrv
