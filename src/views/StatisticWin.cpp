/*
 * Builds a fixed set of labels once, at pixel positions worked out in the constructor, and
 * afterwards only changes their texts and colours. UpdateDisplay copies the session's statistics,
 * compares them with FLastStatistics and, on a difference, has StatisticTexts turn them into
 * strings for the labels. Texts that are optional leave their label as it was when they are
 * absent. Each value label carries an object name, by which ValueLabel finds it again.
 */
#include "views/StatisticWin.h"

#include <QGroupBox>
#include <QLabel>
#include <QPalette>
#include <utility>

#include "foundation/ZRV_DebugConf.h"
#include "sessions/ZRV_Sessions.h"
#include "views/StatisticWinBase.h"

namespace zrv {

namespace {

void SetText(QLabel* label, const std::string& text) {
  label->setText(QString::fromStdString(text));
}

void SetRed(QLabel* label, bool red) {
  QPalette palette = label->palette();
  // The normal colour comes from a fresh default palette, since the label's own may already hold
  // the red of an earlier call.
  palette.setColor(QPalette::WindowText, red ? QColor(Qt::red) : QPalette().color(QPalette::WindowText));
  label->setPalette(palette);
}

constexpr int32_t kRowHeight = 17;
// Row n of a group box starts at 18 + n * 17, so row 3 is at 69.
constexpr int32_t kGroupTop = 18;

}  // namespace

// Every widget made here gets a parent, which deletes it; the label members are plain pointers
// that own nothing.
TStatisticChild::TStatisticChild(int32_t index, std::shared_ptr<TSessionItem> session,
                                 TChildEvent onChildEvent)
    : TMDIChild(index, std::move(session), std::move(onChildEvent),
                "TStatisticChild[" + std::to_string(index) + "]") {
  KindName = "Statistics";
  setWindowTitle(QStringLiteral("StatisticChild"));
  QFont f = font();
  f.setFamily(QStringLiteral("Tahoma"));
  // The size is in pixels to match the fixed label rectangles, and the child widgets inherit the
  // font from the window.
  f.setPixelSize(11);
  setFont(f);
  resize(kDesignWidth, kDesignHeight);

  FColorPanel = new QWidget(this);
  FColorPanel->setObjectName(QStringLiteral("ColorPanel"));
  FColorPanel->setGeometry(0, 0, kDesignWidth, kColorPanelHeight);

  auto* running = new QGroupBox(QStringLiteral("Running Since"), this);
  running->setObjectName(QStringLiteral("GbRunningSince"));
  running->setGeometry(0, kColorPanelHeight, kDesignWidth, 44);
  FLabelRunningSince = AddValue(running, "", "LabelRunningSince", 8, kGroupTop, 0, 150);
  FLabelRunningSinceMs = AddValue(running, "at ms:", "LabelRunningSinceMs", 170, kGroupTop, 40, 120);
  FLabelReSyncCount = AddValue(running, "Re-Syncs:", "LabelReSyncCount", 340, kGroupTop, 60, 60);
  FLabelReSyncDateTime = AddValue(running, "last at:", "LabelReSyncDateTime", 470, kGroupTop, 50, 150);

  auto* content = new QWidget(this);
  content->setObjectName(QStringLiteral("PanelContent"));
  // Starts at 8 + 44 = 52 and is 8 * 17 + 30 = 166 high, so it ends at 218, within the design
  // height of 246.
  content->setGeometry(0, kColorPanelHeight + 44, kDesignWidth, 8 * kRowHeight + 30);
  auto* receive = new QGroupBox(QStringLiteral("ReceiveBuffer (PC)"), content);
  receive->setObjectName(QStringLiteral("GbReceiveBuffer"));
  receive->setGeometry(0, 0, 300, 8 * kRowHeight + 26);
  FReceive = AddBufferGroup(receive, "R");
  // Row 6, at 18 + 6 * 17 = 120, lies below the four rows that AddBufferGroup fills.
  FLabelTotalReceived = AddValue(receive, "Total received bytes:", "LabelTotalReceived", 8,
                                 kGroupTop + 6 * kRowHeight, 120, 150);
  auto* transmit = new QGroupBox(QStringLiteral("TransmitBuffer (Device)"), content);
  transmit->setObjectName(QStringLiteral("GbTransmitBuffer"));
  transmit->setGeometry(304, 0, 300, 8 * kRowHeight + 26);
  FTransmit = AddBufferGroup(transmit, "T");
  auto* server = new QGroupBox(QStringLiteral("TCP-Server"), content);
  server->setObjectName(QStringLiteral("GbTCP_Server"));
  server->setGeometry(608, 0, kDesignWidth - 608, 8 * kRowHeight + 26);
  FLabelServerRunning = AddValue(server, "", "LabelServerRunning", 8, kGroupTop, 0, 200);
  FLabelServerRunning->setText(QStringLiteral("LabelServerRunning"));
  FLabelServerClientCount =
      AddValue(server, "Client Count:", "LabelServerClientCount", 8, kGroupTop + kRowHeight, 120, 80);
  FLabelServerDataPerClient = AddValue(server, "Data Count per Client:", "LabelServerDataPerClient", 8,
                                       kGroupTop + 2 * kRowHeight, 120, 80);
  FLabelRunningSince->setText(QStringLiteral("LabelRunningSince"));
  ColorPanels[0] = FColorPanel;
}

QLabel* TStatisticChild::AddValue(QWidget* parent, const char* caption, const char* name, int32_t x,
                                  int32_t y, int32_t captionWidth, int32_t valueWidth) {
  // Without a caption width no caption label is made and the value starts at x itself. The value
  // reads "-" until a text is set.
  if (captionWidth > 0) {
    auto* label = new QLabel(QString::fromUtf8(caption), parent);
    label->setGeometry(x, y, captionWidth, kRowHeight);
  }
  auto* value = new QLabel(QStringLiteral("-"), parent);
  value->setObjectName(QString::fromUtf8(name));
  value->setGeometry(x + captionWidth, y, valueWidth, kRowHeight);
  return value;
}

TStatisticChild::TBufferLabels TStatisticChild::AddBufferGroup(QGroupBox* box, const char* tag) {
  // The tag makes the names of the two groups distinct: "R" leads to "LabelRBufferAmount", "T" to
  // "LabelTBufferAmount". ValueLabel searches the whole window, so names must not repeat.
  const std::string p = std::string("Label") + tag + "Buffer";
  const auto add = [&](const char* caption, const std::string& name, int32_t x, int32_t row, int32_t cw) {
    return AddValue(box, caption, name.c_str(), x, kGroupTop + row * kRowHeight, cw, 80);
  };
  TBufferLabels l{};
  l.Amount = add("Amount:", p + "Amount", 8, 0, 60);
  l.High = add("High:", p + "High", 8, 1, 60);
  l.AllTimeHigh = add("Peak:", p + "AllTimeHigh", 8, 2, 60);
  l.HighDateTime = add("at:", p + "HighDateTime", 150, 2, 20);
  l.OverflowCount = add("Overflows:", p + "OverflowCount", 8, 3, 60);
  l.OverflowDateTime = add("last at:", p + "OverflowDateTime", 150, 3, 40);
  // The common width of 80 is changed for the two date labels, which have the right half of the
  // box to themselves. They end at 150 + 20 + 120 = 290 and 150 + 40 + 110 = 300, the box being
  // 300 wide; the left values end at 148.
  l.HighDateTime->resize(120, kRowHeight);
  l.OverflowDateTime->resize(110, kRowHeight);
  return l;
}

QLabel* TStatisticChild::ValueLabel(const std::string& name) const {
  // The caption labels have no object name, so an empty name could find one of them instead of a
  // value.
  if (name.empty()) return nullptr;
  return findChild<QLabel*>(QString::fromStdString(name));
}

void TStatisticChild::FormCreate() {
  ColorPanels[0] = FColorPanel;
  TMDIChild::FormCreate();
  // Takes the caption panel's height off the current height, so a second call would shrink the
  // window again.
  resize(width(), height() - CaptionPanel->height());
  Debug(".CreateChild " + (Bases[0].Session ? Bases[0].Session->GetFriendlyName() : std::string()));
}

void TStatisticChild::UpdateDisplay() {
  const TBaseInfo& base = Bases[0];
  // Without a live counter source the labels keep their last texts.
  if (base.Removed || !base.QMJData || !base.CounterSession) return;
  TTavro_Statistics copy;
  base.CounterSession->GetStatistics(copy);
  // Logged before the comparison, so the record appears in the debug output even on ticks that
  // change nothing.
  Debug("UpdateDisplay Statistic: " + copy.ToText());
  if (SameStatistics(copy, FLastStatistics)) return;
  // The record is kept as the source gave it: clearing its changed flags
  // here would make the next copy (whose flags the source keeps) differ on
  // every tick.
  FLastStatistics = copy;
  const TStatisticTexts t = StatisticTexts(copy);
  ++FRewriteCount;
  SetText(FLabelRunningSince, t.RunningSince);
  if (t.RunningSinceMs) SetText(FLabelRunningSinceMs, *t.RunningSinceMs);
  SetText(FLabelReSyncCount, t.ReSyncCount);
  if (t.ReSyncDateTime) SetText(FLabelReSyncDateTime, *t.ReSyncDateTime);
  // Both buffers run through the same code. The pairs hold copies, but copied label pointers still
  // refer to the same labels.
  for (const auto& [labels, texts] : {std::pair{FReceive, t.Receive}, std::pair{FTransmit, t.Transmit}}) {
    SetText(labels.Amount, texts.Amount);
    SetText(labels.High, texts.High);
    if (texts.AllTimeHigh) SetText(labels.AllTimeHigh, *texts.AllTimeHigh);
    if (texts.AllTimeHighDate) SetText(labels.HighDateTime, *texts.AllTimeHighDate);
    SetText(labels.OverflowCount, texts.OverflowCount);
    SetText(labels.OverflowDateTime, texts.OverflowDate);
    // Count and date share one flag, so they turn red together and return to the normal colour
    // together once it is false.
    SetRed(labels.OverflowCount, texts.OverflowRed);
    SetRed(labels.OverflowDateTime, texts.OverflowRed);
  }
  SetText(FLabelTotalReceived, t.TotalReceived);
  SetText(FLabelServerRunning, t.ServerRunning);
  SetText(FLabelServerClientCount, t.ServerClientCount);
  SetText(FLabelServerDataPerClient, t.ServerDataPerClient);
}

}  // namespace zrv
