// Counter store: extraction of one data report and the frame of one sample
// (BeforeExtractData, the after-extraction chain).
#include <cxxabi.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <typeinfo>
#include <utility>

#include "data/ClockAlarm.h"
#include "data/MultiSamplerLink.h"
#include "data/Tavro_DataManagement.h"
#include "foundation/CdcBlockHeader.h"
#include "foundation/Format.h"
#include "foundation/LogUnit.h"
#include "foundation/ZRV_DebugConf.h"
#include "foundation/ZRV_Settings.h"
#include "source/Gathera.h"

namespace zrv {

namespace {

// Takes one report of channel values from the counter, stores it in the ring slot at W and runs
// the work that follows each sample. ExtractReport checks the report and the header, then
// BeforeExtractData clears the state of the sample, an AddReport method stores the values, and
// FinishExtract hands over to AfterExtractData. That chain feeds the clock alarm, the Allan
// deviations, the virtual channels and the log outputs, and EndSample finally moves W on. The lock
// is taken again by nested calls, so it must be re-entrant. Exceptions from storing or from the
// chain end in ExtractFailed.
std::string NowText() {
  const auto settings = GetZRVSettings();
  return DateTimeToStr(Now(), settings ? settings->FormatSettingsWin() : DefaultFormatSettings());
}

// Falls back to the default format settings when no settings object exists, so logging works
// without one.
char LogDecimalSeparator() {
  const auto settings = GetZRVSettings();
  return (settings ? settings->FormatSettingsLog() : DefaultFormatSettings()).DecimalSeparator;
}

// Gives the readable name of the dynamic type, not of std::exception, because typeid is applied to
// a polymorphic reference. If demangling fails, the raw type name is returned instead.
std::string ExceptionClassName(const std::exception& e) {
  int status = 0;
  // __cxa_demangle returns a buffer from malloc, so the pointer must release it with std::free and
  // not with delete.
  const std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(typeid(e).name());
}

// Runs one step of the chain; an exception is logged with the store's name
// and the step's text on the debug logger and passed on. The text is only
// built when a step fails: every sample runs the chain.
template <class F>
void ChainStep(const TDataManagement& store, const char* failText, F step) {
  try {
    step();
  } catch (const std::exception& e) {
    DebugException(store.GetName() + failText, e);
    throw;
  }
}

}  // namespace

// ---- Report extraction ----

bool TTavro_DataManagement::ExtractReport(const TTavro_ReportStruct& report) {
  // A report without values (a length that is no whole number of values, or
  // a kind that carries none) would advance W over a slot that still holds
  // the values of 2048 samples ago and drop the channel count to 0: it
  // changes nothing.
  const TTavro_ReportKind kind = report.GetKind();
  int32_t n = report.GetValueCount();
  if (n < 1 || (kind != TTavro_ReportKind::Phase && kind != TTavro_ReportKind::Double)) {
    LogErrorLine(".ExtractReport no values: kind=" + ReportKindToStr(kind) +
                 ", length=" + std::to_string(report.Length) + " -> ignored");
    return false;
  }
  {
    auto guard = Guard();
    // A report that never reached the end of its sample (refused, ignored
    // or failed) must not hand its sync mark and time on to this one.
    SetSyncMark(GetSyncMarkDefault());
    FSyncTime.clear();
    FDeviceMs = report.GetMs();
    // The time goes into the slot at W before the values do. W moves on only in EndSample, so a
    // report that is dropped below leaves its time in a slot that the next report overwrites.
    FRings->DeviceMsRing[static_cast<std::size_t>(W())] = FDeviceMs;
    // Two grids are used: a multiple of 100 ms gets a sync time, and a multiple of 1000 ms also
    // gets the mark "1". For example, 12300 sets the time and keeps the default mark, 12000 sets
    // both, and 12345 sets neither.
    if (FDeviceMs % 100 == 0) {
      FSyncTime = MsToSecTenthsStr(FDeviceMs, LogDecimalSeparator());
      if (FDeviceMs % 1000 == 0) SetSyncMark("1");
      LogLine(".ExtractReport DeviceMs=" + std::to_string(FDeviceMs) + " Sync=" + GetSyncMark() +
              ", SyncTime=" + FSyncTime);
    }
  }

  // A changed header empties the store (outside the lock, so that its reset
  // notice is not sent under it).
  if (BaseSetHeader(report.ReportId)) {
    MultiSamplerLink()->UpdateSession(FSessionIndex, GetSessIsCopy(), seMeasurementChanged, "");
  }

  {
    auto guard = Guard();
    const uint8_t mode = HeaderMode();
    // This must come before BeforeExtractData, which sets FReportChannelCount to 0. The loop looks
    // at relative frequencies left by earlier extraction, not at the values of this report. A
    // single channel at 0 keeps the flag set.
    if (AllanIgnoreFrequ && (mode == 2 || mode == 3)) {
      Debug(dbgAlways, GetName() + ".ExtractReport check AllanIgnoreFrequ");
      AllanIgnoreFrequ = false;
      for (int32_t c = 1; c <= FReportChannelCount; ++c) {
        if (FFrequencyRelative[c] == 0) {
          Debug(dbgAlways,
                GetName() + ".ExtratReport AllanIgnoreFrequ FFrequencyRelative[" + std::to_string(c) + "]=0");
          AllanIgnoreFrequ = true;
        }
      }
      if (!AllanIgnoreFrequ) Debug(dbgAlways, GetName() + ".ExtractReport reset AllanIgnoreFrequ");
    }
  }

  // During a PLL error a report with an unexpected number of channels is refused as a whole, so it
  // cannot change the known channel count. This check has to precede the cut to kMaxChannels
  // below; otherwise an overlong report would already look valid here.
  if (IsPLLError()) {
    if (n < 1 || n > kMaxChannels) {
      LogErrorLine(".ExtractReport invalid channel count" + std::to_string(n) +
                   " -> ignore during PLL error");
      return false;
    }
    const int32_t count = GetChannelCount();
    if (count > 0 && count != n) {
      LogErrorLine(".ExtractReport invalid channel count old=" + std::to_string(count) +
                   ", new=" + std::to_string(n) + " -> ignore during PLL error");
      return false;
    }
  }
  // Outside a PLL error an overlong report is cut, not refused. With two channels more than
  // kMaxChannels, the error names the last 2 channels and the others are stored.
  if (n > kMaxChannels) {
    BaseAddError(31,
                 "Measurement data too long! Ignore last " + std::to_string(n - kMaxChannels) + " channels!");
    n = kMaxChannels;
  }

  // From here the lock is held until the return, so a reader that takes it sees a sample either
  // before its extraction or after the whole chain.
  auto guard = Guard();
  if (!BeforeExtractData("")) return false;
  try {
    // The ignored first report stores no values but still runs through FinishExtract, because
    // AfterExtractData is where the flag is cleared.
    if (!FIgnoreFirstPhase) {
      if (kind == TTavro_ReportKind::Phase) {
        AddReportPhase(report, n);
      } else {
        AddReportDouble(report, n);
      }
    } else {
      Debug(dbgAlways, GetName() + ".ExtractReport ignore first phase " + report.ToDebugText());
    }
    return FinishExtract(n);
  } catch (const std::exception& e) {
    // The exception stops here and becomes a false result. When a chain step before EndSample
    // failed, W has not moved, so the next report writes to the same slot.
    ExtractFailed("ExtractReport", "ExtractData", &e);
    return false;
  } catch (...) {
    ExtractFailed("ExtractReport", "ExtractData", nullptr);
    return false;
  }
}

// Sets the channel count before the chain runs. The session notice is sent only if
// BaseSetChannelCount returns true and there was a count above 0 before, so the first count of an
// empty store causes no notice.
bool TTavro_DataManagement::FinishExtract(int32_t channels) {
  const int32_t oldCount = GetChannelCount();
  if (BaseSetChannelCount(channels) && oldCount > 0) {
    MultiSamplerLink()->UpdateSession(FSessionIndex, GetSessIsCopy(), seHeaderChanged, "");
  }
  return AfterExtractData();
}

// Writes the failure to the debug log and also records it as error 51. A null e stands for an
// exception not derived from std::exception, for which neither a class name nor a message is
// available.
void TTavro_DataManagement::ExtractFailed(const std::string& logOperation, const std::string& codeOperation,
                                          const std::exception* e) {
  if (e) {
    DebugException(GetName() + "." + logOperation + " failed", *e);
    BaseAddError(51,
                 "Internal Exception " + codeOperation + "(" + ExceptionClassName(*e) + "): " + e->what());
  } else {
    DebugError(dbgAlways, GetName() + "." + logOperation + " failed: unknown exception");
    BaseAddError(51, "Internal Exception " + codeOperation + "(unknown): ");
  }
}

// Channels count from 1 in the store but from 0 in the report arrays, hence the i - 1. The header
// mode decides whether a value is taken as a phase (0, 1) or as a phase difference (4, 5).
void TTavro_DataManagement::AddReportPhase(const TTavro_ReportStruct& report, int32_t count) {
  auto guard = Guard();
  const TReportPhases phases = report.GetPhases();
  const TReportDecimals decimals = report.GetDecimals();
  const uint8_t mode = HeaderMode();
  const int32_t n = std::min(count, kMaxChannels);
  for (int32_t i = 1; i <= n; ++i) {
    try {
      FValueCount[i] += 1;
      const TTavro_Phase& value = phases[static_cast<std::size_t>(i - 1)];
      if (mode == 0 || mode == 1) {
        AddPhase(value, i);
      } else if (mode == 4 || mode == 5) {
        AddPhaseDifference(value, i);
      }
      FDecimals[i] = decimals[static_cast<std::size_t>(i - 1)];
      // Set after the channel is stored, so the count covers just the channels that are complete
      // if a later one throws.
      FReportChannelCount = i;
    } catch (const std::exception& e) {
      DebugException(GetName() + ".AddReportPhase failed", e);
      LogError(GetLogId(), "report=" + report.ToDebugText() + ", Kanal=" + std::to_string(i));
      LogErrorLine(" ValueHeader.Mode=" + std::to_string(mode));
      throw;
    }
  }
}

// Counterpart of AddReportPhase for plain doubles. Modes 2 and 3 take the value as a frequency, 4
// and 5 as a phase difference, 0 and 1 as a phase. FDecimals is left alone here.
void TTavro_DataManagement::AddReportDouble(const TTavro_ReportStruct& report, int32_t count) {
  auto guard = Guard();
  const TReportDoubles values = report.GetDoubles();
  const uint8_t mode = HeaderMode();
  const int32_t n = std::min(count, kMaxChannels);
  for (int32_t i = 1; i <= n; ++i) {
    try {
      FValueCount[i] += 1;
      const double value = values[static_cast<std::size_t>(i - 1)];
      if (mode == 2 || mode == 3) {
        AddFrequency(i, value);
      } else if (mode == 4 || mode == 5) {
        AddPhaseDifferenceFromDouble(i, value);
      } else if (mode == 0 || mode == 1) {
        AddPhaseFromDouble(i, value);
      }
      FReportChannelCount = i;
    } catch (const std::exception& e) {
      DebugException(GetName() + ".AddReportDouble failed", e);
      LogError(GetLogId(), "report=" + report.ToDebugText() + ", Kanal=" + std::to_string(i));
      LogErrorLine(" ValueHeader.Mode=" + std::to_string(mode));
      throw;
    }
  }
}

// ---- The frame of one sample ----

bool TTavro_DataManagement::BeforeExtractData(const std::string& data) {
  auto guard = Guard();
  const int32_t intervalMs = HeaderIntervalMs();
  // The Allan deviations and the theoretical phase offset depend on the interval, so both are
  // renewed before the first value with the new interval is stored.
  if (intervalMs != FIntervalMs) {
    FIntervalMs = intervalMs;
    for (auto& allan : FAllan) allan->SetIntervalMs(intervalMs);
    CalculateTheoPhaseOffset(-1);
  }
  // The texts of the previous sample must go, since FeedLocalServer sends each of its texts that
  // is not empty. Mode 6 has its line set here because AfterExtractData builds no sampler strings
  // for it.
  FStringPhase = HeaderMode() == 6 ? "  " + data : std::string();
  FStringFrequency.clear();
  FStringPhaseDiff.clear();
  FStringPhaseDiffPrev.clear();
  FStringPhaseRes.clear();
  FStringType7.clear();
  FVStringType13.clear();
  FVStringFreqAbs.clear();
  FVStringFreqRel.clear();
  FVStringPhaseRes.clear();
  FVStringPhaseDiff.clear();
  FVStringPhaseDiffPrev.clear();
  FReportChannelCount = 0;
  return true;
}

// The order matters. The ignore rules must run before FeedAllan, which reads their flags. The
// alarm check needs FRestartReference, and the outputs need the sync mark, before EndSample resets
// them. The virtual channels write to the slot at W, so they must be done before W moves.
bool TTavro_DataManagement::AfterExtractData() {
  auto guard = Guard();
  // Returning here skips EndSample, so W stays and the next report fills the same slot.
  if (FIgnoreFirstPhase) {
    FIgnoreFirstPhase = false;
    Debug(dbgAlways, GetName() + ".TavroAfterExtractData reset ignore first phase");
    return true;
  }
  ApplyAllanIgnoreRules();
  std::string warningText;
  ChainStep(*this, ".TavroAfterExtractData - clock alarm failed", [&] { warningText = CheckClockAlarm(); });
  FeedAllan();
  ChainStep(*this, ".TavroAfterExtractData - virtual channels failed", [&] {
    const int32_t virtualCount = GetVirtualChannelCount();
    for (int32_t v = 1; v <= virtualCount; ++v) CalculateVirtualChannel(v);
  });
  const bool belowRaw = HeaderMode() < 6;
  if (FAddLogStrings.load() && FDeviceMs >= 0) {
    if (belowRaw) {
      GenerateSamplerStrings();
      ChainStep(*this, ".TavroAfterExtractData - MultiSampler failed",
                [&] { AddSamplerStrings(warningText); });
    }
    ChainStep(*this, ".TavroAfterExtractData - server failed", [&] { FeedLocalServer(); });
  } else {
    LogLine(std::string(".TavroAfterExtractData: FAddLogStrings=") + BoolToStr(FAddLogStrings.load()) +
            " DeviceMs=" + std::to_string(FDeviceMs));
  }
  ChainStep(*this, ".TavroAfterExtractData - end failed", [&] { EndSample(); });
  return true;
}

// Decides when the Allan deviations may be fed again after a reset. The frequency flag is examined
// only if the phase flag was already clear on entry, so one call clears at most one flag. In mode
// 0 with both set and no zero values, the first sample clears the phase flag and the second the
// frequency flag. The start time is taken when the last of them falls.
void TTavro_DataManagement::ApplyAllanIgnoreRules() {
  auto guard = Guard();
  const int32_t n = FReportChannelCount;
  const uint8_t mode = HeaderMode();
  if (AllanIgnorePhase) {
    AllanIgnorePhase = false;
    // Only the phase modes have residuals: in the phase-difference modes the
    // residual stays 0 and would keep the phase-difference Allan deviation
    // from ever being fed.
    if (mode == 0 || mode == 1 || mode == 6) {
      for (int32_t c = 1; c <= n; ++c) {
        if (PhaseIsZero(PPhaseRes[c])) {
          Debug(dbgAlways, GetName() + ".TavroAfterExtractData AllanIgnorePhase PPhaseRes[" +
                               std::to_string(c) + "].IsCleared");
          AllanIgnorePhase = true;
        }
      }
    }
    if (!AllanIgnorePhase) {
      Debug(dbgAlways, GetName() + ".TavroAfterExtractData reset AllanIgnorePhase");
      if (!AllanIgnoreFrequ) FAllanStartTime = NowText();
    }
  } else if (AllanIgnoreFrequ) {
    AllanIgnoreFrequ = false;
    for (int32_t c = 1; c <= n; ++c) {
      if (FFrequencyRelative[c] == 0) {
        Debug(dbgAlways, GetName() + ".TavroAfterExtractData AllanIgnoreFrequ FFrequencyRelative[" +
                             std::to_string(c) + "]=0");
        AllanIgnoreFrequ = true;
      }
    }
    if (!AllanIgnoreFrequ) {
      Debug(dbgAlways, GetName() + ".TavroAfterExtractData reset AllanIgnoreFrequ");
      if (!AllanIgnorePhase) FAllanStartTime = NowText();
    }
  }
}

// Modes 2 and 3 are checked at once and modes 4 and 5 not at all. The others wait until the
// reference restart is over and no channel suppresses its first frequency. The returned text is
// meant for the sampler strings.
std::string TTavro_DataManagement::CheckClockAlarm() {
  const int32_t n = FReportChannelCount;
  const uint8_t mode = HeaderMode();
  bool run = false;
  if (mode == 2 || mode == 3) {
    run = true;
  } else if (mode != 4 && mode != 5) {
    run = !FRestartReference;
    for (int32_t c = 1; c <= n && run; ++c) run = !FSuppressFirstFrequency[c];
  }
  if (!run) return {};
  std::string warningText;
  std::string okText;
  const std::shared_ptr<TClockAlarmDefs> defs = GetClockAlarmDefs();
  bool logAlarm = false;
  if (defs) {
    // Element 0 of FFrequency belongs to no channel, so the copy starts at element 1 and channel 1
    // becomes values[0].
    TDoubleArray values(FFrequency.begin() + 1, FFrequency.begin() + 1 + std::max(n, 0));
    defs->CheckValues(values, warningText, okText);
    auto lock = defs->Lock();
    logAlarm = defs->LogAlarm;
  }
  if (!warningText.empty()) {
    BaseAddWarning(41, warningText);
    // The warning is recorded in either case; LogAlarm decides only whether its text is also
    // returned for the sampler strings.
    if (!logAlarm) warningText.clear();
  }
  if (!okText.empty()) BaseAddWarning(43, okText);
  return warningText;
}

void TTavro_DataManagement::FeedAllan() {
  const int32_t n = FReportChannelCount;
  if (n < 1) return;
  const uint8_t mode = HeaderMode();
  const std::size_t w = static_cast<std::size_t>(W());
  // A view of the shared buffer, not a copy: each block below must fill the buffer and feed it
  // before the next one overwrites it.
  const std::span<const double> sample(FAllanSample.data(), static_cast<std::size_t>(n));
  auto feed = [&](TMeasureType kind) {
    TVirtAllanData& allan = Allan(kind);
    // A negative RealCount leads to the channel count being set from the current sample before
    // data is added.
    if (allan.RealCount() < 0) allan.SetChannelCount(n);
    allan.AddData(sample);
  };
  if (mode < 4 && !AllanIgnoreFrequ) {
    for (int32_t c = 1; c <= n; ++c) FAllanSample[static_cast<std::size_t>(c - 1)] = FFrequencyRelative[c];
    feed(TMeasureType::Freq);
  }
  if ((mode == 0 || mode == 1) && !AllanIgnorePhase) {
    for (int32_t c = 1; c <= n; ++c) {
      const double ps = FRings->PhaseResRing[c][w];
      // A missing residual is fed as 0, so that a NaN does not enter the Allan sums.
      FAllanSample[static_cast<std::size_t>(c - 1)] = std::isnan(ps) ? 0.0 : ps;
    }
    feed(TMeasureType::PhaseRes);
  }
  if ((mode == 0 || mode == 1 || mode == 4 || mode == 5) && !AllanIgnorePhase) {
    for (int32_t c = 1; c <= n; ++c) {
      const double nominal = Nom_Frequ[c];
      // Dividing by the nominal frequency gives seconds, and 1e12 turns them into picoseconds: 0.5
      // at 10000000 Hz becomes 50000 ps. A channel without nominal frequency feeds 0 and avoids
      // the division.
      FAllanSample[static_cast<std::size_t>(c - 1)] =
          nominal == 0 ? 0.0 : FRings->PhaseDiffRing[c][w] / nominal * 1e12;
    }
    feed(TMeasureType::PhaseDiff);
  }
}

void TTavro_DataManagement::FeedLocalServer() {
  const int32_t sourceId = FSourceId.load();
  const std::string prefix = GetSyncMark() + FLRTString;
  // The pairs hold pointers to the member strings and the log type sent with each text.
  const std::pair<const std::string*, int32_t> lines[] = {
      {&FStringPhase, 0}, {&FStringFrequency, 1}, {&FStringPhaseDiff, 2}, {&FStringPhaseDiffPrev, 5}};
  for (const auto& [text, logType] : lines) {
    if (!text->empty()) Multi_TcpServerTakeLogData(sourceId, prefix + *text, logType, FDeviceDateTime);
  }
}

void TTavro_DataManagement::EndSample() {
  const bool belowRaw = HeaderMode() < 6;
  // Must follow CheckClockAlarm, which holds back the alarm in phase modes while this flag is set.
  if (belowRaw) FRestartReference = false;
  SetSyncMark(GetSyncMarkDefault());
  FSyncTime.clear();
  if (!FLRTString.empty()) {
    // Keeps the length and replaces the content by a blank pattern: 18 characters become a space,
    // eight dashes, a space and eight dashes.
    for (std::size_t i = 0; i < FLRTString.size(); ++i) FLRTString[i] = i % 9 == 0 ? ' ' : '-';
  }
  // Has to be the last step, because the earlier ones address the current sample through W. From
  // mode 6 on the index stays where it is.
  if (belowRaw) AdvanceIndex(hsNone);
}

}  // namespace zrv
