/*
 * Builds a check list from the Big rules of a notification list and writes every tick straight
 * back into the rule it stands for. SetNotificationList collects the rules in FRules, makes one
 * row for each in the same order and sizes the window to fit, so a row number is also an index
 * into FRules. A change of a check box, by mouse or through CheckRule, reaches ListViewItemChecked
 * by the list's itemChanged signal. FFilling silences that path while the rows are being built.
 * The rules are shared objects, so closing the window in whatever way undoes nothing.
 */
#include "dialogs/BigNotifyForm.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "dialogs/DialogCommon.h"
#include "dialogs/NotificationInput.h"
#include "foundation/ZRV_Common.h"
#include "foundation/ZRV_DebugConf.h"
#include "sessions/SessionLists.h"
#include "views/Tavro_Colors.h"

namespace zrv {

TFormBigNotify::TFormBigNotify(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Enable Popup Message Notifications");
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setMinimumSize(328, 106);
  QFont font("Tahoma");
  font.setPixelSize(11);
  setFont(font);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  FListView = new QTreeWidget(this);
  FListView->setRootIsDecorated(false);
  FListView->setColumnCount(4);
  FListView->setHeaderLabels({"", "S", "T", "Message"});
  FListView->setSelectionMode(QAbstractItemView::NoSelection);
  FListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FListView->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // The message column fills what the window leaves; a longer text is cut,
  // never scrolled sideways (the window grows to the widest text).
  FListView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  FListView->header()->setStretchLastSection(true);
  // The style's least section width (about 35 pixels) would widen the three
  // narrow columns beyond their 20 pixels and push the list past its width.
  FListView->header()->setMinimumSectionSize(16);
  // The three narrow columns and 363 add up to 423, just under the starting width of 425. The last
  // width is a starting value, since that section stretches.
  const int widths[4] = {20, 20, 20, 363};
  for (int c = 0; c < 4; ++c) FListView->setColumnWidth(c, widths[c]);
  QPalette palette = FListView->palette();
  palette.setColor(QPalette::Base, Qt::white);
  FListView->setPalette(palette);
  layout->addWidget(FListView, 1);
  FBottomPanel = new QWidget(this);
  FBottomPanel->setFixedHeight(kBottomHeight);
  auto* bottom = new QHBoxLayout(FBottomPanel);
  bottom->setContentsMargins(8, 4, 8, 4);
  FOk = new QPushButton("Ok", FBottomPanel);
  bottom->addStretch();
  bottom->addWidget(FOk);
  layout->addWidget(FBottomPanel);
  connect(FOk, &QPushButton::clicked, this, &QDialog::accept);
  // An exception from the rule is logged here, so that it does not travel up through Qt's event
  // handling.
  connect(FListView, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
    // Colour and text changes raise itemChanged too, so only the check column counts as a switch.
    if (FFilling || column != colCheck) return;
    try {
      ListViewItemChecked(FListView->indexOfTopLevelItem(item));
    } catch (const std::exception& e) {
      DebugException("TFormBigNotify.ListViewItemChecked", e);
    }
  });
  resize(425, 219);
}

void TFormBigNotify::SetNotificationList(const TNotificationList& list) {
  FFilling = true;
  FRules.clear();
  // Null entries and rules of another mode get no row, so a row number here is not a position in
  // the notification list.
  for (const TNotificationPtr& rule : list.Items())
    if (rule && rule->Mode == nmBig) FRules.push_back(rule);
  const int n = static_cast<int>(FRules.size());

  // Room for every row; the screen is the limit, the list scrolls beyond it.
  int clientHeight = height();
  const int wanted = kHeaderHeight + n * kRowHeight;
  // The window only grows here. At 219 high the list has 184, enough for 9 rows (28 + 9 * 17 =
  // 181); 10 rows want 198, which makes the window 198 + 35 = 233 high.
  if (clientHeight - kBottomHeight < wanted) clientHeight = wanted + kBottomHeight;
  int maxHeight = clientHeight;
  // Without a primary screen the width is practically unlimited and the height limit is the wanted
  // height itself.
  int maxWidth = 1 << 20;
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    maxHeight = screen->availableGeometry().height();
    maxWidth = screen->availableGeometry().width();
  }

  FListView->clear();
  const QFontMetrics fm(FListView->font());
  int widest = 0;
  for (const TNotificationPtr& rule : FRules) {
    auto* item = new QTreeWidgetItem;
    // Without the editable and selectable flags the check box is the one thing a user can change
    // in a row.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    item->setCheckState(colCheck, rule->Enabled() ? Qt::Checked : Qt::Unchecked);
    // Only the first line of a rule's message is shown; a rule without lines gets an empty cell.
    const std::string message = rule->Lines.empty() ? std::string() : rule->Lines.front();
    item->setText(colSource, ToQ(RuleSourceText(rule->Source)));
    item->setText(colLevel, ToQ(LevelLetter(rule->MessageKind)));
    item->setText(colMessage, ToQ(message));
    // The source column in the session's colour, while the session exists.
    if (rule->Source >= 0) {
      // A rule can outlive its session or have a negative source; the cell then keeps the list's
      // plain colours.
      if (const auto session = GetSessionItem(rule->Source)) {
        const TColor colour = session->GetColor();
        item->setBackground(colSource, ToQColor(colour));
        item->setForeground(colSource, ToQColor(ContrastFontColor(colour)));
      }
    }
    const QColor level = ToQColor(LevelColor(rule->MessageKind));
    item->setForeground(colLevel, level);
    item->setForeground(colMessage, level);
    // The list takes ownership of the item here, and the clear() of the next fill deletes it.
    FListView->addTopLevelItem(item);
    widest = std::max(widest, fm.horizontalAdvance(ToQ(message)));
  }
  int clientWidth = width();
  // The three narrow columns and 18 spare pixels come on top of the text: a widest message of 400
  // pixels asks for 478, while one up to 347 fits the starting width of 425.
  const int wantedWidth = widest + 20 + 20 + 20 + 18;
  if (clientWidth < wantedWidth) clientWidth = wantedWidth;
  // The screen limit is applied last, so it wins over the size the rows and texts ask for.
  resize(std::min(clientWidth, maxWidth), std::min(clientHeight, maxHeight));
  FFilling = false;
}

// Setting the check state raises itemChanged, which carries the change into the rule; an index
// without a row does nothing.
void TFormBigNotify::CheckRule(int32_t index, bool enabled) {
  if (QTreeWidgetItem* item = FListView->topLevelItem(index))
    item->setCheckState(colCheck, enabled ? Qt::Checked : Qt::Unchecked);
}

TNotificationPtr TFormBigNotify::GetRule(int32_t index) const {
  if (index < 0 || index >= RuleCount()) return nullptr;
  return FRules[static_cast<std::size_t>(index)];
}

void TFormBigNotify::ListViewItemChecked(int row) {
  if (row < 0 || row >= RuleCount()) return;
  // The new state is read from the item, not passed in, so the rule ends up with what the box
  // shows.
  FRules[static_cast<std::size_t>(row)]->SetEnabled(FListView->topLevelItem(row)->checkState(colCheck) ==
                                                    Qt::Checked);
}

}  // namespace zrv
