/*
 * Shows a notification in a large window that stays on top, with a font that follows the window's
 * size. ShowNotification sizes label and window to the text at the standard font size; a later
 * resize goes the other way, from resizeEvent through FormResize to AdjustFont, which fits the
 * font to the window. Both rely on Measure and on the lines stored in FLines. FBuilding keeps the
 * second path from running during the first.
 */
#include "dialogs/BigMessageForm.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include "dialogs/DialogCommon.h"
#include "foundation/ZRV_DebugConf.h"
#include "views/ChildWin.h"
#include "views/Tavro_Colors.h"

namespace zrv {

namespace {

void BDebug(const std::string& text) {
  Debug(dbgMain, "TFormBigMessage." + text);
}

// For handlers that Qt calls: an exception is logged here instead of passing through Qt's event
// loop.
template <typename F>
void Guarded(const char* name, F fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    DebugException(std::string("TFormBigMessage.") + name, e);
  }
}

}  // namespace

// Qt::Window makes this a separate window even when it has a parent.
TFormBigMessage::TFormBigMessage(QWidget* parent) : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint) {
  setWindowTitle("ZRV Message");
  setMinimumSize(324, 100);
  QFont font("Sans");
  font.setPointSize(kFontSize);
  font.setBold(true);
  setFont(font);

  FMemo1 = new QLabel(this);
  FMemo1->setObjectName("Memo1");
  FMemo1->setFont(font);
  FMemo1->setTextFormat(Qt::PlainText);
  FMemo1->setWordWrap(false);
  FMemo1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  FMemo1->setTextInteractionFlags(Qt::TextSelectableByMouse);
  FMemo1->setContentsMargins(0, 0, 0, 0);
  FMemo1->setMargin(0);
  FMemo1->setIndent(0);
  FMemo1->setGeometry(kMemoLeft, kMemoTop, kMemoMinWidth, kMemoMinHeight);

  FPanelBottom = new QWidget(this);
  FPanelBottom->setObjectName("PanelBottom");
  // The panel has its own fixed font, and AdjustFont changes only the label's, so button and check
  // box keep their size.
  QFont small = QWidget::font();
  small.setBold(false);
  small.setPixelSize(11);
  FPanelBottom->setFont(small);
  auto* panel = new QHBoxLayout(FPanelBottom);
  panel->setContentsMargins(kMemoLeft, 2, 8, 2);
  FCbDisable = new QCheckBox("Don't Show This Message Again", FPanelBottom);
  FBtnOk = new QPushButton("Ok", FPanelBottom);
  panel->addWidget(FCbDisable);
  panel->addStretch();
  panel->addWidget(FBtnOk, 0, Qt::AlignTop | Qt::AlignRight);

  connect(FBtnOk, &QPushButton::clicked, this, [this] { Guarded("BtnOkClick", [this] { BtnOkClick(); }); });
  // clicked and not toggled: the setChecked(false) in ShowNotification emits no clicked, so
  // preparing a new message does not enable a rule the user has switched off.
  connect(FCbDisable, &QCheckBox::clicked, this,
          [this] { Guarded("CbDisableClick", [this] { CbDisableClick(); }); });

  resize(2 * kMemoLeft + kMemoMinWidth, 2 * kMargin + kMemoMinHeight + kPanelBottomHeight);
  // The window is still hidden and gets its resize event only when shown, so the panel is placed
  // by hand.
  LayoutPanel();
  const QFontMetrics fm(font);
  BDebug("FormCreate Bounds=" + BoundsToStr(this) + ", ClientWidth=" + std::to_string(width()) +
         ", ClientHeight=" + std::to_string(height()) + ", TextHeight(XXX)=" + std::to_string(fm.height()) +
         ", Memo.Bounds=" + BoundsToStr(FMemo1));
}

int32_t TFormBigMessage::FontSize() const {
  return FMemo1->font().pointSize();
}

// One form serves all messages; each call replaces the one before. A null rule changes nothing.
void TFormBigMessage::ShowNotification(const TNotificationPtr& rule) {
  if (!rule) return;
  hide();
  FRule = rule;
  FCbDisable->setChecked(false);
  // Has to stay set until show() has returned, because that delivers the resize event. FormResize
  // would otherwise go on to refit the font just chosen.
  FBuilding = true;
  FMemo1->hide();

  const TBigMessageLines lines = BigMessageLines(BigMessageText(*rule));
  FLines = lines.Lines;
  // Index of the line whose width stands for the whole text in Measure.
  FMeasured = lines.Measured;
  FMemo1->clear();
  // Each message starts from the form's font: a size fitted to an earlier
  // window could make this one larger than the screen.
  QFont font = FMemo1->font();
  font.setPointSize(kFontSize);
  FMemo1->setFont(font);
  std::string text;
  for (std::size_t i = 0; i < FLines.size(); ++i) text += (i > 0 ? "\n" : "") + FLines[i];

  // Measured after the font was reset and before the window is sized. A short text still gets the
  // minimum size of the label.
  const TTextExtent extent = Measure(kFontSize);
  const int w = std::max<int>(extent.W, kMemoMinWidth);
  const int h = std::max<int>(extent.H, kMemoMinHeight);
  FMemo1->setGeometry(kMemoLeft, kMemoTop, w, h);
  resize(2 * kMemoLeft + w, 2 * kMargin + h + kPanelBottomHeight);
  LayoutPanel();

  QPalette palette = FMemo1->palette();
  palette.setColor(QPalette::WindowText, ToQColor(LevelColor(rule->MessageKind)));
  FMemo1->setPalette(palette);
  FMemo1->setText(ToQ(text));
  FMemo1->show();
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    // Centres within the area that desktop panels leave free. This needs the final size, so it
    // comes after resize.
    const QRect area = screen->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
  }
  // Qt delivers the pending resize on showing: the layout above holds.
  show();
  FBuilding = false;
}

void TFormBigMessage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Guarded("FormResize", [this] { FormResize(); });
}

void TFormBigMessage::LayoutPanel() {
  FPanelBottom->setGeometry(0, height() - kPanelBottomHeight, width(), kPanelBottomHeight);
}

void TFormBigMessage::FormResize() {
  LayoutPanel();
  // Before the first message there is no text to fit, and only the panel is moved.
  if (FBuilding || FLines.empty()) return;
  // The reverse of the sizing in ShowNotification: the same margins and panel height are taken off
  // the window to get the label's size.
  const int w = std::max(width() - 2 * kMemoLeft, kMemoMinWidth);
  const int h = std::max(height() - kPanelBottomHeight - 2 * kMargin, kMemoMinHeight);
  FMemo1->setGeometry(kMemoLeft, kMemoTop, w, h);
  AdjustFont();
}

// Tries a size on a copy of the font, so the label does not flicker while AdjustFont searches. The
// height is line spacing times line count, 3 lines of 20 giving 60, which holds only because word
// wrap is off.
TTextExtent TFormBigMessage::Measure(int32_t size) const {
  QFont font = FMemo1->font();
  font.setPointSize(size);
  const QFontMetrics fm(font);
  const QString line = FLines.empty() ? QString() : ToQ(FLines[FMeasured]);
  const int count = std::max<int>(1, static_cast<int>(FLines.size()));
  return TTextExtent{fm.horizontalAdvance(line), fm.lineSpacing() * count};
}

void TFormBigMessage::AdjustFont() {
  const int32_t start = FontSize();
  const int32_t wMax = width() - 2 * kMemoLeft;
  const int32_t hMax = (height() - kPanelBottomHeight) - 2 * kMemoTop;
  const int count = std::max<int>(1, static_cast<int>(FLines.size()));
  BDebug("AdjustFont Memo:  Font.Size=" + std::to_string(start) + ", lineCount=" + std::to_string(count) +
         ", wMax=" + std::to_string(wMax) + ", hMax=" + std::to_string(hMax) +
         ", Memo.Bounds=" + BoundsToStr(FMemo1) + ", Form.Bounds=" + BoundsToStr(this));
  const TTextExtent first = Measure(start);
  BDebug("AdjustFont Text: w=" + std::to_string(first.W) + ", h=" + std::to_string(first.H));
  // Grow first, then shrink, and say where each step ended.
  int32_t grown = start;
  // Growing stops at the first size that reaches a limit, not at the last one below it. If 14
  // stays below both limits and 15 reaches one, grown is 15, so the shrink step has to follow even
  // after the window was enlarged.
  TTextExtent e = first;
  while (e.W < wMax && e.H < hMax && grown < kBigMessageMaxFontSize) e = Measure(++grown);
  BDebug("AdjustFont nach Inc(fontSize): fontSize=" + std::to_string(grown) +
         " Text: w=" + std::to_string(e.W) + ", max=" + std::to_string(wMax) + ", h=" + std::to_string(e.H) +
         ", max=" + std::to_string(hMax));
  const int32_t size = FitFontSize(grown, wMax, hMax, [this](int32_t s) { return Measure(s); });
  e = Measure(size);
  BDebug("AdjustFont nach Dec(fontSize): fontSize=" + std::to_string(size) +
         " Text: w=" + std::to_string(e.W) + ", max=" + std::to_string(wMax) + ", h=" + std::to_string(e.H) +
         ", max=" + std::to_string(hMax));
  QFont font = FMemo1->font();
  font.setPointSize(size);
  FMemo1->setFont(font);
  BDebug("AdjustFont END Memo.Font.Size=" + std::to_string(size) + ", Memo.Bounds=" + BoundsToStr(FMemo1) +
         ", Form.Bounds=" + BoundsToStr(this));
}

void TFormBigMessage::BtnOkClick() {
  // Only hides: the form and its rule stay for the next ShowNotification.
  hide();
}

void TFormBigMessage::CbDisableClick() {
  // Acts at once, without waiting for Ok, and removing the tick enables the rule again. FRule is
  // null until the first message.
  if (FRule) FRule->SetEnabled(!FCbDisable->isChecked());
}

}  // namespace zrv
