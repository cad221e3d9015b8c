// The program's message boxes on Qt. On a platform without a screen
// (offscreen, minimal) nobody could answer a modal box, so the box is written
// to standard error and answered with its default (OK, or No for a
// question) instead of waiting for ever.
#pragma once

#include "foundation/ZRV_Common.h"

namespace zrv {

class TQtMessageBoxes : public IMessageBoxes {
 public:
  int ShowMessageBox(const std::string& text, const std::string& caption, uint32_t flags) override;
  // True on a platform that shows no windows to anybody.
  static bool Headless();
};

// Installs the Qt boxes for its lifetime (main thread, QApplication exists).
class TScopedQtMessageBoxes {
 public:
  TScopedQtMessageBoxes() { SetMessageBoxes(&FBoxes); }
  ~TScopedQtMessageBoxes() { SetMessageBoxes(nullptr); }
  TScopedQtMessageBoxes(const TScopedQtMessageBoxes&) = delete;
  TScopedQtMessageBoxes& operator=(const TScopedQtMessageBoxes&) = delete;

 private:
  TQtMessageBoxes FBoxes;
};

}  // namespace zrv
