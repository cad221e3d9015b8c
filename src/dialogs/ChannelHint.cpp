/*
 * Keeps a channel selector's tool tip equal to the name of the channel under the mouse, by
 * filtering its mouse moves and passing each position to Update.
 */
#include "dialogs/ChannelHint.h"

#include <QMouseEvent>
#include <QToolTip>

#include "dialogs/DialogCommon.h"
#include "views/Tavro_ChannelLayout.h"
#include "views/Tavro_Channels.h"

namespace zrv {

void TChannelHint::Attach(TTavro_Channels* selector) {
  // Without tracking, Qt reports moves only while a button is held.
  selector->setMouseTracking(true);
  selector->installEventFilter(new TChannelHint(selector));
}

void TChannelHint::Update(TTavro_Channels* selector, int x, int y) {
  int32_t col = -1, row = -1;
  std::string hint;
  if (CellAtPixel(x, y, selector->CellSize(), selector->ColCount(), selector->RowCount(), col, row)) {
    const int32_t channel = selector->CellToChannel(col, row);
    if (channel >= 1 && channel <= selector->GetMaxChannels())
      hint = selector->ChannelData().GetName(channel);
  }
  const QString text = ToQ(hint);
  // Leaving early on an unchanged text keeps the tip on screen while the mouse moves within one
  // cell.
  if (text == selector->toolTip()) return;
  selector->setToolTip(text);
  QToolTip::hideText();
}

bool TChannelHint::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseMove) {
    if (auto* selector = dynamic_cast<TTavro_Channels*>(watched)) {
      const QPoint p = static_cast<QMouseEvent*>(event)->position().toPoint();
      Update(selector, p.x(), p.y());
    }
  }
  // The selector still gets every event itself.
  return false;
}

}  // namespace zrv
