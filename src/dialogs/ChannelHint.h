// The hint of a channel selector in a dialog: the name, in the selector's
// table, of the channel under the mouse. A changed text hides the shown
// hint so that the new one appears. Main thread only.
#pragma once

#include <QObject>

namespace zrv {

class TTavro_Channels;

class TChannelHint : public QObject {
 public:
  // Watches selector's mouse moves; owned by selector.
  static void Attach(TTavro_Channels* selector);
  // The hint for a mouse position (empty outside the cells).
  static void Update(TTavro_Channels* selector, int x, int y);

 protected:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace zrv
