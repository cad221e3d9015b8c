// The device time of the instrument session under an injected clock and time
// zone: the start derived from the clock and rounded to the interval, shared
// by the sessions of one device, kept over a reset while the device's clock
// goes on and new for every open and restarted clock, checked against the
// stored start, switched between local time and UTC; implausible device
// times are ignored.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "data/MultiSamplerLink.h"
#include "device/Tavro_BaseDevice.h"
#include "foundation/Clock.h"
#include "foundation/Format.h"
#include "sessions/TavroSessionTestSupport.h"

namespace zrv {
namespace {

using testing::TavroSessionTest;
using testing::TTestTavroSession;

constexpr double kMsPerDay = 86400000.0;
constexpr double kDayTolerance = 1e-9;  // about 0.1 ms

// A fixed wall clock whose local time follows the TZ of the process.
class ZoneClock final : public Clock {
 public:
  explicit ZoneClock(double utc) : wallUs_(std::llround(DateTimeToUnix(utc) * 1e6)) {}
  int64_t MonotonicUs() const override { return wallUs_; }
  int64_t WallUs() const override { return wallUs_; }
  double LocalNow() const override {
    const auto secs = static_cast<time_t>(wallUs_ / 1000000);
    struct tm local {};
    localtime_r(&secs, &local);
    return UnixToDateTime(static_cast<double>(wallUs_) / 1e6 + static_cast<double>(local.tm_gmtoff));
  }
  void SleepMs(int64_t ms) override { wallUs_ += ms * 1000; }

 private:
  int64_t wallUs_;
};

// Sets TZ for the scope and restores it.
class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

TTavro_ReportStruct DataRecord(uint16_t header, int64_t ms) {
  TTavro_ReportStruct r;
  TReportDoubles values{};
  r.SetDoubles(header, 1, values);
  r.SetMs(ms);
  return r;
}

// 2026-06-15 12:00:00.250 UTC; Central European summer time is UTC + 2 h.
const double kUtcNow = EncodeDateTime({2026, 6, 15, 12, 0, 0, 250});
constexpr double kTwoHours = 2.0 / 24.0;

class TavroTimeTest : public TavroSessionTest {
 protected:
  double WallNow() const { return UnixToDateTime(static_cast<double>(clock.WallUs()) / 1e6); }
  void SetUp() override {
    TavroSessionTest::SetUp();
    // The device information list is process-wide: a fresh serial number per test.
    serial = nextSerial++;
    TTavro_DeviceInfo info;
    info.SetSerialNumber(static_cast<int32_t>(serial));
    TavroDeviceInfoList().AddInfo(info);
  }

  std::unique_ptr<TTestTavroSession> Session(const std::shared_ptr<TZRVSettings>& settings,
                                             uint32_t index = 1, int32_t firmware = 111) {
    auto session = MakeSession(settings, index);
    session->ReadSettings("Session_" + std::to_string(index) + "_");
    session->Serial = serial;
    session->SetFirmware(firmware);
    return session;
  }

  void Feed(TTestTavroSession& session, const TTavro_ReportStruct& record) {
    api->Reports.push_back(record);
    EXPECT_TRUE(session.GetReport());
  }

  std::optional<TTavro_DeviceInfo> Info() const {
    return TavroDeviceInfoList().FindBySerial(static_cast<int32_t>(serial));
  }

  ScopedZone zone{"CET-1CEST,M3.5.0,M10.5.0/3"};
  ZoneClock clock{kUtcNow};
  ScopedClock useClock{clock};
  uint32_t serial = 0;
  static inline uint32_t nextSerial = 880000;
};

// ---- Start of the device time ----

TEST_F(TavroTimeTest, StartIsNowLessTheWholeSecondsOfTheRoundedDeviceTime) {
  struct Case {
    int32_t firmware;
    bool zoneSystem;
    int64_t deviceMs;  // after the first report of 12345 ms
  };
  for (const Case& c : {Case{111, false, 12300}, Case{110, false, 12345}, Case{111, true, 12300}}) {
    SCOPED_TRACE(std::to_string(c.firmware) + (c.zoneSystem ? " UTC" : " local"));
    auto settings = LoadSettings(std::string("Session_1_Interval=100\nLogTimeZoneSystem=") +
                                 (c.zoneSystem ? "True" : "False") + "\n");
    auto session = Session(settings, 1, c.firmware);
    Feed(*session, DataRecord(0x2600, 12345));
    EXPECT_EQ(session->GetDeviceMs(), c.deviceMs);
    const double startUTC = kUtcNow - 12.0 / 86400.0;
    const double start = c.zoneSystem ? startUTC : startUTC + kTwoHours;
    EXPECT_NEAR(session->GetQMJDateTimeStartUTC(), startUTC, kDayTolerance);
    EXPECT_NEAR(session->GetQMJDateTimeStart(), start, kDayTolerance);
    EXPECT_NEAR(session->GetQMJDateTime(), start + c.deviceMs / kMsPerDay, kDayTolerance);
    EXPECT_NEAR(session->GetQMJDateTimeUTC(), startUTC + c.deviceMs / kMsPerDay, kDayTolerance);
    // Shared through the device information and stored for the next run.
    ASSERT_TRUE(Info());
    EXPECT_EQ(Info()->StartTime, session->GetQMJDateTimeStart());
    EXPECT_EQ(Info()->StartUTC, session->GetQMJDateTimeStartUTC());
    EXPECT_NEAR(settings->ReadFloat("Session_1_QMJDateTimeStart", 0.0), start, 1e-9);
    const std::vector<std::string> seen = events->Take();
    EXPECT_NE(std::find(seen.begin(), seen.end(), "StartUTC 1 False " + std::to_string(c.deviceMs)),
              seen.end());

    // Later reports follow the start; with firmware above 110 on the interval grid.
    Feed(*session, DataRecord(0x2600, 12467));
    const int64_t later = c.firmware > 110 ? 12400 : 12467;
    EXPECT_EQ(session->GetDeviceMs(), later);
    EXPECT_NEAR(session->GetQMJDateTime(), start + later / kMsPerDay, kDayTolerance);
    session.reset();
    TavroDeviceInfoList().Update(static_cast<int32_t>(serial), [](TTavro_DeviceInfo& e) {
      e.StartTime = NAN;
      e.StartUTC = NAN;
    });
  }
}

TEST_F(TavroTimeTest, TwoSessionsOfOneDeviceShareTheStart) {
  auto settings = LoadSettings("LogTimeSourceQMJ=True\nSession_2_QMJDateTimeStart=40000\n");
  auto first = Session(settings, 1);
  Feed(*first, DataRecord(0x2900, 5000));
  clock.SleepMs(3700);
  auto second = Session(settings, 2);
  EXPECT_TRUE(second->GetQMJDateTimeCheckNeeded());
  Feed(*second, DataRecord(0x2900, 8000));
  EXPECT_EQ(second->GetQMJDateTimeStart(), first->GetQMJDateTimeStart());
  EXPECT_EQ(second->GetQMJDateTimeStartUTC(), first->GetQMJDateTimeStartUTC());
  EXPECT_FALSE(second->GetQMJDateTimeCheckNeeded());
  const std::vector<std::string> seen = events->Take();
  EXPECT_EQ(
      std::count_if(seen.begin(), seen.end(), [](const std::string& e) { return e.rfind("W45", 0) == 0; }), 0)
      << "the second session skips the check against its stored start";
}

TEST_F(TavroTimeTest, ANewHeaderResetsTheTimeAndTheStartSurvivesTheReset) {
  auto session = Session(LoadSettings(""));
  Feed(*session, DataRecord(0x2900, 5000));
  const double start = session->GetQMJDateTimeStartUTC();
  clock.SleepMs(60000);
  Feed(*session, DataRecord(0x0900, 65000));  // new mode: the device time is reset
  EXPECT_TRUE(std::isnan(session->GetQMJDateTime()));
  EXPECT_TRUE(std::isnan(Info()->StartUTC)) << "the shared start is reset too";
  Feed(*session, DataRecord(0x0900, 66000));
  EXPECT_EQ(session->GetQMJDateTimeStartUTC(), start) << "the previous start, not the clock";
  EXPECT_NEAR(session->GetQMJDateTimeStart(), start + kTwoHours, kDayTolerance);
  EXPECT_EQ(Info()->StartUTC, start);
}

// Keeps every start the session hands to the multi-sampler.
class StartLink final : public TNullMultiSamplerLink {
 public:
  struct Start {
    int64_t ms;
    double utc;
  };
  void SetSessionStartUTC(int32_t, bool, int64_t deviceMs, double utc) override {
    std::lock_guard lock(FLock);
    FStarts.push_back({deviceMs, utc});
  }
  std::vector<Start> Take() {
    std::lock_guard lock(FLock);
    return std::exchange(FStarts, {});
  }

 private:
  std::mutex FLock;
  std::vector<Start> FStarts;
};

// Every start handed over anchors device ms 0 at start.
void ExpectHandedOver(const std::vector<StartLink::Start>& handed, double start) {
  EXPECT_FALSE(handed.empty()) << "no start handed to the multi-sampler";
  for (const StartLink::Start& h : handed)
    EXPECT_NEAR(h.utc - static_cast<double>(h.ms) / kMsPerDay, start, kDayTolerance) << "at ms " << h.ms;
}

// After ten minutes of device time the source is opened again, reconnects or
// gets a new header: the start handed over is the one of the device's present
// clock. The clock of a device that went on keeps its start; one that started
// again never gets the start of an earlier run.
TEST_F(TavroTimeTest, EveryNewRunOfTheDeviceClockHandsOverItsOwnStart) {
  struct Case {
    const char* name;
    std::function<void(TTestTavroSession&)> interrupt;
    uint16_t header;   // of the first report after the interruption
    int64_t deviceMs;  // its device time, one second after the interruption
    bool sameStart;    // the start of the first run stays
  };
  const auto reopen = [](TTestTavroSession& s) {
    s.CloseDevice(true);
    ASSERT_EQ(s.OpenDevice(), "");
  };
  const auto reconnect = [this](TTestTavroSession& s) {
    TTavro_ReportStruct r;
    r.SetError(Tavro_Err_Reconnected, "reconnected");
    Feed(s, r);
  };
  const auto nothing = [](TTestTavroSession&) {};
  constexpr int64_t kRan = 605000;  // device time after ten minutes
  const std::vector<Case> cases = {
      {"Re-Open, the device's clock started again", reopen, 0x2900, 1000, false},
      {"Re-Open with another mode", reopen, 0x0900, 1000, false},
      {"reconnect, the device restarted meanwhile", reconnect, 0x2900, 1000, false},
      {"reconnect, the device's clock went on", reconnect, 0x2900, kRan + 1000, true},
      {"a new header with the device time set back", nothing, 0x0900, 1000, false},
      {"a new header, the device's clock went on", nothing, 0x0900, kRan + 1000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto link = std::make_shared<StartLink>();
    SetMultiSamplerLink(link);
    auto session = Session(LoadSettings(""));
    ASSERT_EQ(session->OpenDevice(), "");
    const double opened = WallNow();
    Feed(*session, DataRecord(0x2900, 5000));
    const double first = session->GetQMJDateTimeStartUTC();
    EXPECT_NEAR(first, opened - 5.0 / 86400.0, kDayTolerance);
    clock.SleepMs(kRan - 5000);
    Feed(*session, DataRecord(0x2900, kRan));
    ASSERT_EQ(session->GetQMJDateTimeStartUTC(), first);
    link->Take();

    c.interrupt(*session);
    // Two reports a second apart: the start comes with the first data report
    // after the interruption, or with the next one when a new header resets
    // the device time after the first was read.
    clock.SleepMs(1000);
    const double now = WallNow();
    Feed(*session, DataRecord(c.header, c.deviceMs));
    clock.SleepMs(1000);
    Feed(*session, DataRecord(c.header, c.deviceMs + 1000));
    const double start = c.sameStart ? first : now - static_cast<double>(c.deviceMs / 1000) / 86400.0;
    EXPECT_NEAR(session->GetQMJDateTimeStartUTC(), start, kDayTolerance);
    EXPECT_EQ(Info()->StartUTC, session->GetQMJDateTimeStartUTC()) << "shared with the device's sessions";
    ExpectHandedOver(link->Take(), start);

    // The next header of the same run keeps the new start: the start of the
    // first run never comes back.
    const uint16_t other = c.header == 0x2900 ? 0x0900 : 0x2900;
    clock.SleepMs(60000);
    Feed(*session, DataRecord(other, c.deviceMs + 61000));
    clock.SleepMs(1000);
    Feed(*session, DataRecord(other, c.deviceMs + 62000));
    EXPECT_NEAR(session->GetQMJDateTimeStartUTC(), start, kDayTolerance);
    ExpectHandedOver(link->Take(), start);

    session.reset();
    SetMultiSamplerLink(std::make_shared<testing::RecordingSamplerLink>(events));
    TavroDeviceInfoList().Update(static_cast<int32_t>(serial), [](TTavro_DeviceInfo& e) {
      e.StartTime = NAN;
      e.StartUTC = NAN;
    });
  }
}

// A loaded machine: the report thread reads the first report after a
// reconnect 2.5 s after it came from the device. The start comes from when
// the report was read from the device (its arrival stamp), so a late read
// hands over the same start as a read at once, for a device clock that went
// on (kept) and for one that started again (its own start, exact).
TEST_F(TavroTimeTest, AReconnectReadLateHandsOverTheStartOfItsArrival) {
  struct Case {
    const char* name;
    bool restarted;
    int64_t latencyMs;
  };
  constexpr int64_t kRan = 605000;
  const std::vector<Case> cases = {
      {"clock went on, read at once", false, 0},
      {"clock went on, read 2.5 s late", false, 2500},
      {"clock started again, read at once", true, 0},
      {"clock started again, read 2.5 s late", true, 2500},
  };
  // A report as the device layer hands it: stamped when it came in.
  const auto arrived = [this](int64_t ms) {
    TTavro_ReportStruct r = DataRecord(0x2900, ms);
    r.ArrivalUtcMs = WallNow() * kMsPerDay;
    return r;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto link = std::make_shared<StartLink>();
    SetMultiSamplerLink(link);
    auto session = Session(LoadSettings(""));
    ASSERT_EQ(session->OpenDevice(), "");
    const double opened = WallNow();
    Feed(*session, arrived(5000));
    const double first = session->GetQMJDateTimeStartUTC();
    EXPECT_NEAR(first, opened - 5.0 / 86400.0, kDayTolerance);
    clock.SleepMs(kRan - 5000);
    Feed(*session, arrived(kRan));
    link->Take();

    TTavro_ReportStruct reconnected;
    reconnected.SetError(Tavro_Err_Reconnected, "reconnected");
    Feed(*session, reconnected);
    clock.SleepMs(1000);
    const int64_t deviceMs = c.restarted ? 1000 : kRan + 1000;
    const TTavro_ReportStruct report = arrived(deviceMs);
    const double arrival = WallNow();
    clock.SleepMs(c.latencyMs);
    Feed(*session, report);
    const double start = c.restarted ? arrival - static_cast<double>(deviceMs / 1000) / 86400.0 : first;
    EXPECT_NEAR(session->GetQMJDateTimeStartUTC(), start, kDayTolerance);
    ExpectHandedOver(link->Take(), start);

    session.reset();
    SetMultiSamplerLink(std::make_shared<testing::RecordingSamplerLink>(events));
    TavroDeviceInfoList().Update(static_cast<int32_t>(serial), [](TTavro_DeviceInfo& e) {
      e.StartTime = NAN;
      e.StartUTC = NAN;
    });
  }
}

// ---- Plausibility against the stored start ----

TEST_F(TavroTimeTest, StoredStartIsAcceptedWithinTwoSeconds) {
  struct Case {
    double offsetSeconds;
    bool timeFromDevice;
    const char* logText;
    bool warning;
  };
  const double start = kUtcNow + kTwoHours - 5.0 / 86400.0;  // local, 5 s of device time
  for (const Case& c :
       {Case{0.0, true, ".QMJDateTimePlausibilityCheck: ok", false},
        Case{1.5, true, ".QMJDateTimePlausibilityCheck: mit Toleranz ok", false},
        Case{-1.5, true, ".QMJDateTimePlausibilityCheck: mit Toleranz ok", false},
        Case{2.0, true, ".QMJDateTimePlausibilityCheck failed DateTimeStart: INI=", true},
        Case{2.0, false, ".QMJDateTimePlausibilityCheck failed DateTimeStart: INI=", false}}) {
    SCOPED_TRACE(std::to_string(c.offsetSeconds) + (c.timeFromDevice ? " device time" : " system time"));
    auto settings =
        LoadSettings(std::string("LogTimeSourceQMJ=") + (c.timeFromDevice ? "True" : "False") + "\n");
    settings->WriteFloat("Session_1_QMJDateTimeStart", start + c.offsetSeconds / 86400.0);
    auto session = Session(settings);
    Feed(*session, DataRecord(0x2900, 5000));
    EXPECT_FALSE(session->GetQMJDateTimeCheckNeeded());
    const std::vector<std::string> seen = events->Take();
    const bool warned = std::find(seen.begin(), seen.end(),
                                  "W45:QMJ Time recalculated, plausibility check failed") != seen.end();
    EXPECT_EQ(warned, c.warning);
    EXPECT_NEAR(session->GetQMJDateTimeStart(), start, kDayTolerance) << "the new start stays in force";
    session.reset();
    EXPECT_NE(Log().find(c.logText), std::string::npos);
    LogSetFile(logId, dir.File("session.log"), false);
    TavroDeviceInfoList().Update(static_cast<int32_t>(serial), [](TTavro_DeviceInfo& e) {
      e.StartTime = NAN;
      e.StartUTC = NAN;
    });
  }
}

// ---- Time zone of the log times ----

TEST_F(TavroTimeTest, ChangingTheLogTimeZoneConvertsTheStart) {
  auto settings = LoadSettings("");
  auto session = Session(settings);
  Feed(*session, DataRecord(0x2900, 5000));
  const double local = session->GetQMJDateTimeStart();
  const double utc = session->GetQMJDateTimeStartUTC();
  ASSERT_NEAR(local, utc + kTwoHours, kDayTolerance);

  session->UpdateOptions(0x01);  // another option: nothing changes
  EXPECT_EQ(session->GetQMJDateTimeStart(), local);
  settings->SetLogTimeZoneSystem(true);
  session->UpdateOptions(0x20);
  EXPECT_NEAR(session->GetQMJDateTimeStart(), utc, kDayTolerance);
  EXPECT_NEAR(session->GetQMJDateTime(), utc + 5000 / kMsPerDay, kDayTolerance);
  EXPECT_EQ(session->GetQMJDateTimeStartUTC(), utc);
  settings->SetLogTimeZoneSystem(false);
  session->UpdateOptions(0x20);
  EXPECT_NEAR(session->GetQMJDateTimeStart(), local, kDayTolerance);
}

// ---- Implausible device times ----

TEST_F(TavroTimeTest, ImplausibleDeviceTimesAreIgnored) {
  auto session = Session(LoadSettings(""));
  Feed(*session, DataRecord(0x2900, TTavro_SessionItem::kMaxDeviceMs + 1));
  EXPECT_EQ(session->GetDeviceMs(), -1);
  EXPECT_TRUE(std::isnan(session->GetQMJDateTime())) << "no date from a broken time stamp";
  Feed(*session, DataRecord(0x2900, 7000));
  const double dateTime = session->GetQMJDateTime();
  EXPECT_FALSE(std::isnan(dateTime));
  for (const int64_t ms : {int64_t{-7}, INT64_MIN, INT64_MAX}) {
    Feed(*session, DataRecord(0x2900, ms));
    EXPECT_EQ(session->GetDeviceMs(), 7000);
    EXPECT_EQ(session->GetQMJDateTime(), dateTime);
  }
  Feed(*session, DataRecord(0x2900, -1));  // no time stamp: the last one stays
  EXPECT_EQ(session->GetDeviceMs(), 7000);
  session.reset();
  EXPECT_NE(Log().find(".ReadReportStruct implausible device ms=-7 ignored"), std::string::npos);
}

TEST_F(TavroTimeTest, AStartOfAnotherSessionThatIsNoDateIsNotTaken) {
  TavroDeviceInfoList().Update(static_cast<int32_t>(serial), [](TTavro_DeviceInfo& e) {
    e.StartTime = INFINITY;
    e.StartUTC = 1e300;
  });
  auto session = Session(LoadSettings(""));
  Feed(*session, DataRecord(0x2900, 5000));
  EXPECT_NEAR(session->GetQMJDateTimeStartUTC(), kUtcNow - 5.0 / 86400.0, kDayTolerance);
  EXPECT_EQ(Info()->StartUTC, session->GetQMJDateTimeStartUTC());
}

}  // namespace
}  // namespace zrv
