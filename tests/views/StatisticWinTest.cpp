// The statistics window: its texts from a record by table, the comparison
// that decides a rewrite, and the window on Qt's offscreen platform bound to
// a counter session whose source API hands out scripted statistics.
#include <gtest/gtest.h>

#include <QLabel>
#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "foundation/Format.h"
#include "foundation/ZRV_DebugConf.h"
#include "sessions/CounterSessionTestSupport.h"
#include "sessions/ZRV_SensorSession.h"
#include "views/DebugAreaTestSupport.h"
#include "views/StatisticWin.h"
#include "views/StatisticWinBase.h"

namespace zrv {
namespace {

// Checks the statistics display at three levels: a record turned into texts, two records compared,
// and a live window that polls a counter session. Sample() supplies the common record, so most
// expected strings trace back to its numbers. In the window tests the record travels from
// StatisticsApi through the session to UpdateDisplay, which rewrites the labels only if the record
// differs from the last one. An empty optional text means that the label keeps what it shows, so
// the order of the updates within a test matters.
TTavro_Statistics Sample() {
  TTavro_Statistics s;
  s.RunningSince = 46000.5;
  s.DeviceMs = 1234567;
  s.TotalBytes = 1234567;
  s.ReceiveBuffer.SetAmount(2048);
  s.ReceiveBuffer.SetAmount(1000);  // High stays 2048, all-time high 2048 (changed)
  // Assigned directly instead of through SetAmount, so the transmit buffer's changed flag stays
  // unset and its peak texts come out empty.
  s.TransmitBuffer.Amount = 12;
  return s;
}

TEST(StatisticWinBase, TextsOfARecord) {
  TTavro_Statistics s = Sample();
  // Read before the conversion because StatisticTexts works on the record itself and clears its
  // changed flag.
  const double highDate = s.ReceiveBuffer.AllTimeHighDate;
  const TStatisticTexts t = StatisticTexts(s);
  EXPECT_EQ(t.RunningSince, DateTimeToStr(46000.5));
  EXPECT_EQ(t.RunningSinceMs, "1.234.567");
  EXPECT_EQ(t.ReSyncCount, "0");
  EXPECT_FALSE(t.ReSyncDateTime) << "no re-sync yet: the label keeps its text";
  EXPECT_EQ(t.TotalReceived, "1.234.567") << "a seven-digit total with two separators";
  EXPECT_EQ(t.Receive.Amount, "1.000");
  EXPECT_EQ(t.Receive.High, "2.048");
  EXPECT_EQ(t.Receive.AllTimeHigh, "2.048");
  EXPECT_EQ(t.Receive.AllTimeHighDate, DateTimeToStr(highDate));
  EXPECT_FALSE(s.ReceiveBuffer.Changed) << "the changed flag is taken";
  EXPECT_EQ(t.Receive.OverflowCount, "0");
  EXPECT_EQ(t.Receive.OverflowDate, "-");
  EXPECT_FALSE(t.Receive.OverflowRed);
  EXPECT_EQ(t.Transmit.Amount, "12");
  EXPECT_FALSE(t.Transmit.AllTimeHigh) << "unchanged: the peak labels keep their texts";
  EXPECT_EQ(t.ServerRunning, "no Server running");
  EXPECT_EQ(t.ServerClientCount, "-");
  EXPECT_EQ(t.ServerDataPerClient, "-");

  TTavro_Statistics o = Sample();
  // From here the record takes the opposite branches to the first half: no device time, a re-sync,
  // an overflow on the transmit side and a running server.
  o.DeviceMs = -1;
  o.AddReSync();
  o.TransmitBuffer.AddOverflow();
  o.ServerRunning = true;
  o.ServerClientCount = 2;
  o.ServerDataPerClient = "17/18";
  // The dates are set inside AddOverflow and AddReSync, so the expected texts are built from the
  // stored values instead of constants.
  const double overflowDate = o.TransmitBuffer.OverflowDate;
  const double reSyncDate = o.ReSyncDate;
  const TStatisticTexts u = StatisticTexts(o);
  EXPECT_FALSE(u.RunningSinceMs) << "device ms -1: the label keeps its text";
  EXPECT_EQ(u.ReSyncCount, "1");
  EXPECT_EQ(u.ReSyncDateTime, DateTimeToStr(reSyncDate));
  EXPECT_EQ(u.Transmit.OverflowCount, "1");
  EXPECT_EQ(u.Transmit.OverflowDate, DateTimeToStr(overflowDate));
  EXPECT_TRUE(u.Transmit.OverflowRed);
  EXPECT_EQ(u.Transmit.AllTimeHigh, "0") << "an overflow restarts the peak";
  EXPECT_EQ(u.ServerRunning, "Server running");
  EXPECT_EQ(u.ServerClientCount, "2");
  EXPECT_EQ(u.ServerDataPerClient, "17/18");
}

TEST(StatisticWinBase, EveryFieldCountsInTheComparison) {
  const TTavro_Statistics base = Sample();
  EXPECT_TRUE(SameStatistics(base, base));
  TTavro_Statistics nan = base;
  // NaN is unequal to itself under ==, so a plain comparison would report a difference here and
  // the window would rewrite its labels on every tick.
  nan.ReSyncDate = std::nan("");
  EXPECT_TRUE(SameStatistics(nan, nan)) << "a NaN date equals its copy";
  // Each entry alters one field, so a field dropped from SameStatistics fails under its own entry.
  // Assignments work only where Sample() holds another value: ServerRunning starts false and
  // ServerDataPerClient is not "1". A new field in the record needs an entry here too.
  const std::function<void(TTavro_Statistics&)> changes[] = {
      [](TTavro_Statistics& s) { s.ReceiveBuffer.Amount++; },
      [](TTavro_Statistics& s) { s.ReceiveBuffer.High++; },
      [](TTavro_Statistics& s) { s.ReceiveBuffer.AllTimeHigh++; },
      [](TTavro_Statistics& s) { s.ReceiveBuffer.AllTimeHighDate += 1; },
      [](TTavro_Statistics& s) { s.ReceiveBuffer.Changed = !s.ReceiveBuffer.Changed; },
      [](TTavro_Statistics& s) { s.ReceiveBuffer.Overflows++; },
      [](TTavro_Statistics& s) { s.ReceiveBuffer.OverflowDate += 1; },
      [](TTavro_Statistics& s) { s.TransmitBuffer.Amount++; },
      [](TTavro_Statistics& s) { s.TransmitBuffer.OverflowDate += 1; },
      [](TTavro_Statistics& s) { s.TotalBytes++; },
      [](TTavro_Statistics& s) { s.ReSyncs++; },
      [](TTavro_Statistics& s) { s.ReSyncDate += 1; },
      [](TTavro_Statistics& s) { s.RunningSince += 1; },
      [](TTavro_Statistics& s) { s.DeviceMs++; },
      [](TTavro_Statistics& s) { s.ServerRunning = true; },
      [](TTavro_Statistics& s) { s.ServerClientCount++; },
      [](TTavro_Statistics& s) { s.ServerDataPerClient = "1"; },
  };
  // Zero-based position in the table, printed on failure: "change 9" is the TotalBytes entry.
  int n = 0;
  for (const auto& change : changes) {
    // A fresh copy per entry keeps an earlier change from hiding a field that the comparison
    // ignores.
    TTavro_Statistics other = base;
    change(other);
    EXPECT_FALSE(SameStatistics(base, other)) << "change " << n;
    ++n;
  }
}

// A counter whose source API hands out the statistics the test sets.
class StatisticsApi : public testing::RecordingCounterApi {
 public:
  using RecordingCounterApi::RecordingCounterApi;
  // Hands out a full copy, changed flag included, and counts the request. Whatever the window does
  // to its copy leaves Statistics as the test set it, so an untouched record arrives identical on
  // the next tick.
  void Multi_GetStatistics(TTavro_Statistics& statistics, int32_t) override {
    ++Calls;
    statistics = Statistics;
  }
  TTavro_Statistics Statistics;
  int Calls = 0;
};

class StatisticWinTest : public testing::CounterSessionTest {
 protected:
  void SetUp() override {
    CounterSessionTest::SetUp();
    // The log search in the label test relies on this debug area; TearDown removes the
    // configuration again before the base class cleans up.
    testing::UseDebugArea(dbgChildWin, logId);
    counter = std::make_shared<testing::TTestCounterSession>(logId, 0, settings, api, events);
    counter->SetKeyPrefixValue("Session_0_");
    counter->SetOpenParams("DemoData", ctDemoNone, 0xFFFF00, "");
  }
  void TearDown() override {
    SetDebugConf(nullptr);
    CounterSessionTest::TearDown();
  }
  // The 1 passed to CreateChild reappears in the debug name "TStatisticChild[1]". The caller owns
  // the window, which goes away at the end of the test body, before TearDown runs.
  std::unique_ptr<TStatisticChild> Window(std::shared_ptr<TSessionItem> session) {
    std::unique_ptr<TStatisticChild> w(
        TMDIChild::CreateChild<TStatisticChild>(1, std::move(session), nullptr));
    w->show();
    return w;
  }
  std::string Text(TStatisticChild& w, const char* name) {
    QLabel* label = w.ValueLabel(name);
    return label ? label->text().toStdString() : "<none>";
  }
  // Expects the name of an existing label, as the pointer is used directly.
  bool Red(TStatisticChild& w, const char* name) {
    return w.ValueLabel(name)->palette().color(QPalette::WindowText) == QColor(Qt::red);
  }

  // Built from the base fixture's events, which exist before this member is initialised, and ready
  // before SetUp passes it to the session.
  std::shared_ptr<StatisticsApi> api = std::make_shared<StatisticsApi>(events);
  std::shared_ptr<testing::TTestCounterSession> counter;
};

TEST_F(StatisticWinTest, LabelsFollowTheRecordAndStayWhenItIsUnchanged) {
  auto w = Window(counter);
  EXPECT_EQ(w->Caption(), "[A] Statistics");
  EXPECT_EQ(w->GetDebugName(), "TStatisticChild[1]");
  EXPECT_EQ(w->height(), TStatisticChild::kDesignHeight - w->GetCaptionPanel()->height());
  EXPECT_EQ(Text(*w, "LabelRBufferAmount"), "-");
  // Before the first update a label shows its designed text, which is "-" for some and the label's
  // own name for others.
  EXPECT_EQ(Text(*w, "LabelServerRunning"), "LabelServerRunning");

  api->Statistics = Sample();
  w->UpdateDisplay();
  EXPECT_EQ(w->RewriteCount(), 1);
  EXPECT_EQ(Text(*w, "LabelRBufferAmount"), "1.000");
  EXPECT_EQ(Text(*w, "LabelRBufferHigh"), "2.048");
  EXPECT_EQ(Text(*w, "LabelRBufferAllTimeHigh"), "2.048");
  EXPECT_EQ(Text(*w, "LabelRBufferHighDateTime"),
            DateTimeToStr(api->Statistics.ReceiveBuffer.AllTimeHighDate));
  EXPECT_EQ(Text(*w, "LabelTotalReceived"), "1.234.567");
  EXPECT_EQ(Text(*w, "LabelRunningSinceMs"), "1.234.567");
  EXPECT_EQ(Text(*w, "LabelReSyncDateTime"), "-") << "no re-sync yet";
  EXPECT_EQ(Text(*w, "LabelTBufferAmount"), "12");
  // The sample's transmit peak is not flagged as changed, so the designed "-" survives the
  // rewrite.
  EXPECT_EQ(Text(*w, "LabelTBufferAllTimeHigh"), "-");
  EXPECT_EQ(Text(*w, "LabelRBufferOverflowCount"), "0");
  EXPECT_EQ(Text(*w, "LabelRBufferOverflowDateTime"), "-");
  EXPECT_FALSE(Red(*w, "LabelRBufferOverflowCount"));
  EXPECT_EQ(Text(*w, "LabelServerRunning"), "no Server running");
  EXPECT_EQ(Text(*w, "LabelServerClientCount"), "-");
  EXPECT_TRUE(api->Statistics.ReceiveBuffer.Changed) << "the source keeps its flag";
  // The comparison covers the changed flag. If the window kept the record with the flag already
  // cleared, the source's next copy, still flagged, would differ and force a rewrite each tick.
  EXPECT_TRUE(w->LastStatistics().ReceiveBuffer.Changed) << "the record is kept as it came";

  // The same record again, its changed flag still set by the source: no
  // rewrite on this or any later tick.
  w->UpdateDisplay();
  w->UpdateDisplay();
  EXPECT_EQ(w->RewriteCount(), 1);
  // One call for the first update and two for the repeats: the source is asked on each tick even
  // if nothing is rewritten.
  EXPECT_EQ(api->Calls, 3);

  // An overflow and a re-sync; device ms unknown after a restart.
  api->Statistics.ReceiveBuffer.AddOverflow();
  api->Statistics.AddReSync();
  api->Statistics.DeviceMs = -1;
  api->Statistics.ServerRunning = true;
  api->Statistics.ServerClientCount = 3;
  api->Statistics.ServerDataPerClient = "5/5/6";
  w->UpdateDisplay();
  // Several fields changed at once still count as a single rewrite.
  EXPECT_EQ(w->RewriteCount(), 2);
  EXPECT_EQ(Text(*w, "LabelRBufferOverflowCount"), "1");
  EXPECT_EQ(Text(*w, "LabelRBufferOverflowDateTime"),
            DateTimeToStr(api->Statistics.ReceiveBuffer.OverflowDate));
  EXPECT_TRUE(Red(*w, "LabelRBufferOverflowCount"));
  EXPECT_TRUE(Red(*w, "LabelRBufferOverflowDateTime"));
  // The red colour is set per buffer; only the receive side overflowed.
  EXPECT_FALSE(Red(*w, "LabelTBufferOverflowCount"));
  EXPECT_EQ(Text(*w, "LabelRBufferAllTimeHigh"), "0");
  EXPECT_EQ(Text(*w, "LabelRunningSinceMs"), "1.234.567") << "device ms -1 keeps the previous text";
  EXPECT_EQ(Text(*w, "LabelReSyncCount"), "1");
  EXPECT_EQ(Text(*w, "LabelReSyncDateTime"), DateTimeToStr(api->Statistics.ReSyncDate));
  EXPECT_EQ(Text(*w, "LabelServerRunning"), "Server running");
  EXPECT_EQ(Text(*w, "LabelServerClientCount"), "3");
  EXPECT_EQ(Text(*w, "LabelServerDataPerClient"), "5/5/6");
  EXPECT_NE(Log().find("TStatisticChild[1]UpdateDisplay Statistic: ReceiveBuffer: "), std::string::npos);

  // A source going away leaves the window as it is.
  w->MarkSessionsRemoved();
  // A changed total makes the check meaningful: a window still reading its source would now show
  // "5".
  api->Statistics.TotalBytes = 5;
  w->UpdateDisplay();
  EXPECT_EQ(Text(*w, "LabelTotalReceived"), "1.234.567");
  // Still the four calls made before the removal, so the last update never reached the source.
  EXPECT_EQ(api->Calls, 4);
}

TEST_F(StatisticWinTest, ASensorSourceKeepsTheDesignedTexts) {
  auto sensor = std::make_shared<TSensorSessionItem>(logId, 1, settings, nullptr, nullptr);
  sensor->SetOpenParams(TSensorSessionItem::kDemoOpenString, ctDemoNone, 0, "");
  auto w = Window(sensor);
  EXPECT_EQ(w->Caption(), "[B] Statistics");
  w->UpdateDisplay();
  // The update ends without a rewrite for a sensor session, so even the labels that show their own
  // names stay as designed.
  EXPECT_EQ(w->RewriteCount(), 0);
  EXPECT_EQ(Text(*w, "LabelRBufferAmount"), "-");
  EXPECT_EQ(Text(*w, "LabelRunningSince"), "LabelRunningSince");
}

}  // namespace
}  // namespace zrv
