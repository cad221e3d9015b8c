/*
 * Lets the operator send a hand-typed hex command to one counter session. FillComboSource lists
 * the counter sessions and keeps weak references to them in FItems, row for row with the combo
 * box. A change of row copies the matching reference to FSelectedSession, and the send button
 * locks it and hands the converted text to the session. An event filter on the input line stops
 * keys that are neither hex digits nor editing keys.
 */
#include "dialogs/InternSendCommand.h"

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "foundation/Tavro_Convert.h"
#include "sessions/App_Sessions.h"

namespace zrv {

// Only the key code counts, not the modifiers: Ctrl+C passes because C is a hex digit, while
// Ctrl+V is refused like a plain V.
bool HexCommandKeyAllowed(int key) {
  switch (key) {
    case Qt::Key_Backspace:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
    case Qt::Key_Delete:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Tab:
      return true;
    default:
      break;
  }
  // Qt reports letters by their upper-case key, whatever the shift state.
  return (key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_F);
}

TFormIntern::TFormIntern(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("FormIntern"));
  setWindowTitle(QStringLiteral("FormIntern"));
  auto* grid = new QGridLayout(this);
  grid->addWidget(new QLabel(QStringLiteral("Source auswählen:"), this), 0, 0);
  FComboSource = new QComboBox(this);
  FComboSource->setObjectName(QStringLiteral("ComboSource"));
  grid->addWidget(FComboSource, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("HEX-Kommando:"), this), 1, 0);
  FCmdInput = new QLineEdit(QStringLiteral("02"), this);
  FCmdInput->setObjectName(QStringLiteral("CmdInput"));
  FCmdInput->installEventFilter(this);
  grid->addWidget(FCmdInput, 1, 1);
  FBtnSend = new QPushButton(QStringLiteral("Absenden"), this);
  FBtnSend->setObjectName(QStringLiteral("BtnSend"));
  grid->addWidget(FBtnSend, 2, 1);
  QObject::connect(FComboSource, &QComboBox::currentIndexChanged, this, [this](int) { ComboSourceChange(); });
  QObject::connect(FBtnSend, &QPushButton::clicked, this, [this] { BtnSendClick(); });
}

void TFormIntern::FillComboSource(const std::vector<std::shared_ptr<TSessionItem>>& sessions) {
  {
    // Without the block, clear() and the first addItem would change the current index and run
    // ComboSourceChange while FItems is still out of step with the rows.
    const QSignalBlocker block(FComboSource);
    FComboSource->clear();
    FItems.clear();
    for (const std::shared_ptr<TSessionItem>& s : sessions) {
      // Skipped sessions get no entry in either list, so a row number stays a valid index into
      // FItems.
      if (!s || s->GetSessionType() != stCounter) continue;
      std::string text(1, s->GetLetter());
      const std::string name = s->GetFriendlyName();
      if (!name.empty()) text += ": " + name;
      FComboSource->addItem(QString::fromStdString(text));
      FItems.push_back(s);
    }
  }
  FSelectedSession.reset();
  const bool any = !FItems.empty();
  if (any) {
    FComboSource->setCurrentIndex(0);
    // Called directly because the first addItem already made row 0 current while signals were
    // blocked, so setCurrentIndex(0) reports no change.
    ComboSourceChange();
  }
  FCmdInput->setEnabled(any);
  FBtnSend->setEnabled(any);
}

void TFormIntern::ComboSourceChange() {
  const int i = FComboSource->currentIndex();
  // The index is -1 when the list is empty; the selection then becomes an empty reference.
  FSelectedSession = i >= 0 && static_cast<std::size_t>(i) < FItems.size()
                         ? FItems[static_cast<std::size_t>(i)]
                         : std::weak_ptr<TSessionItem>();
}

void TFormIntern::BtnSendClick() {
  // The lock keeps the session alive during the call; if it has gone since the list was filled,
  // the click does nothing.
  const std::shared_ptr<TSessionItem> session = FSelectedSession.lock();
  if (!session) return;
  const std::string text = FCmdInput->text().toStdString();
  session->SetCommand(HexToStr(text), "Test-Kommando: " + text);
}

bool TFormIntern::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FCmdInput && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (!HexCommandKeyAllowed(key->key())) {
      QApplication::beep();
      // Returning true ends the event here, so the line edit never sees the key.
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace zrv
