// TGraphicModel: the second source on the first's time base (common start,
// zoom mapping, one second-source value per column).
#include <algorithm>
#include <string>
#include <utility>

#include "foundation/Format.h"
#include "views/GraphicModel.h"

namespace zrv {

namespace {

const THorizontalScale kAllScales[] = {hsNone, hsShort, hsLong};

}  // namespace

// Leaves FDataX and ZoomRing alone: SetCommonStartPosition sets the positions to -1 before calling
// this, and DataReset zeroes ZoomRing itself.
void TGraphicModel::ResetZoom() {
  Zoom = TZoomState{};
  FirstZoomIndex = 0;
}

void TGraphicModel::SetCommonStartPosition() {
  const THorizontalScale hs = EffectiveHScale();
  int32_t tc[2] = {0, 0};
  for (int32_t b = 1; b <= 2; ++b) {
    // Cleared first, so every early return below leaves both bases at -1; with two bases Tick
    // takes that as no start yet and calls again.
    for (const THorizontalScale s : kAllScales) DataX(b, s) = -1;
    TGraphInfo& info = Info(b);
    if (info.Store && info.Store->IsQMJ() && hs == hsNone) {
      info.LastTimeStamp = info.Store->GetLastDeviceSec();
      tc[b - 1] = info.Store->GetTimeCount();
      Debug(".SetCommonStartPosition base=" + std::to_string(b) +
            ", LastTimeStamp=" + std::to_string(info.LastTimeStamp));
    }
  }
  ResetZoom();
  // One source: the tick starts it.
  if (!Info(1).Store || !Info(2).Store || !DrawsSecondBase()) return;

  Debug(std::string(".SetCommonStartPosition FSameTimeCountNeeded=") + BoolToStr(FSameTimeCountNeeded) +
        ", FSameTimestampsNeeded=" + BoolToStr(FSameTimestampsNeeded));
  TGraphInfo& g1 = Info(1);
  TGraphInfo& g2 = Info(2);
  if (FSameTimeCountNeeded) {
    if (tc[0] == 0 && tc[1] >= 1) {
      // If session 1 has no time stamps and session 2 has 3, the offset makes both 3. It is kept
      // for later calls, so counts of 1 and 4 still match then. ResetPositions sets it back to 0.
      g1.TimeCountOffset = tc[1];
      Debug(".SetCommonStartPosition Session 1 TimeCountOffset=" + std::to_string(g1.TimeCountOffset));
    } else if (tc[1] == 0 && tc[0] >= 1) {
      g2.TimeCountOffset = tc[0];
      Debug(".SetCommonStartPosition Session 2 TimeCountOffset=" + std::to_string(g2.TimeCountOffset));
    }
    tc[0] += g1.TimeCountOffset;
    tc[1] += g2.TimeCountOffset;
  }
  // Tested after the offsets are stored, so a wait for the serial check does not lose them.
  if (SerialCheckPending) {
    Debug(".SetCommonStartPosition Abbruch Seriennummer unbekannt");
    return;
  }
  if (FSameTimestampsNeeded && g1.LastTimeStamp != g2.LastTimeStamp) {
    Debug(".SetCommonStartPosition Abbruch verschiedene Timestamps: " + std::to_string(g1.LastTimeStamp) +
          "/" + std::to_string(g2.LastTimeStamp));
    return;
  }
  if (FSameTimeCountNeeded && tc[0] != tc[1]) {
    Debug(".SetCommonStartPosition Abbruch Anzahl Timestamps verschieden: " + std::to_string(tc[0]) + "/" +
          std::to_string(tc[1]));
    return;
  }

  TCommonStartBase start[2];
  for (int32_t b = 1; b <= 2; ++b) {
    IGraphStore& store = *Info(b).Store;
    TCommonStartBase& s = start[b - 1];
    s.QMJ = store.IsQMJ() && hs == hsNone;
    s.IntervalMs = store.GetIntervalMs();
    if (s.QMJ) {
      s.Count = store.GetNewCountTimeStamp();
      // At hsNone a QMJ source starts at its newest time stamp, not at its oldest stored value.
      s.DataX = store.GetTimeStampIndex();
      // No time stamp yet: nothing to start from.
      if (s.DataX < 0) s.Count = 0;
    } else {
      s.Count = std::clamp(store.GetValueIndex(-1, hs), 0, TDataManagement::kRingSize);
      // The oldest of the stored values lies count entries before the write
      // position (not at stored count - count, which is 0: wrong once the
      // ring has wrapped).
      s.DataX = TDataManagement::WrapIndex(store.GetValueIndex(0, hs), -s.Count);
    }
    // Needed for the time stamp branch, whose count has not been limited yet.
    s.Count = std::clamp(s.Count, 0, TDataManagement::kRingSize);
  }
  // Widened before multiplying: 2048 values at 1048576 ms or more would overflow 32 bits. The
  // result goes only to the log.
  const auto ms = [](const TCommonStartBase& s) { return static_cast<int64_t>(s.IntervalMs) * s.Count; };
  if (start[0].Count == 0 || start[1].Count == 0) {
    Debug(".SetCommonStartPosition Abbruch keine Daten: anzData=" + std::to_string(start[0].Count) + "/" +
          std::to_string(start[1].Count));
    return;
  }
  Debug(".SetCommonStartPosition: anzData=" + std::to_string(start[0].Count) + "/" +
        std::to_string(start[1].Count) + ", ms=" + std::to_string(ms(start[0])) + "/" +
        std::to_string(ms(start[1])));
  // Changes both starts in place, so the positions must be taken from them afterwards.
  TrimCommonStart(start[0], start[1]);
  DataX(1, hs) = start[0].DataX;
  DataX(2, hs) = start[1].DataX;
  if (DataX(1, hs) != -1 && DataX(2, hs) != -1) {
    // The mapping has to begin at the base 1 value that is read first, or columns and values would
    // not belong together.
    FirstZoomIndex = DataX(1, hs);
    Debug(".SetCommonStartPosition: FDataX=" + std::to_string(DataX(1, hs)) + "/" +
          std::to_string(DataX(2, hs)) + ", FPlotX=" + std::to_string(PlotX(1, hs)) + "/" +
          std::to_string(PlotX(2, hs)) + " FirstZoomIndex=" + std::to_string(FirstZoomIndex));
  }
}

void TGraphicModel::ZoomMap(int32_t new1, int32_t new2, int32_t& read2, int32_t& cols, int32_t& span) {
  const THorizontalScale hs = EffectiveHScale();
  TZoomInput in;
  in.I1 = Info(1).Store ? Info(1).Store->GetIntervalMs() : 0;
  in.I2 = Info(2).Store ? Info(2).Store->GetIntervalMs() : 0;
  in.Z = FirstZoomIndex;
  in.D = DataX(2, hs);
  in.New1 = new1;
  in.New2 = new2;
  in.SensorFollows = SensorFollows;
  // ZoomRing keeps the mapping for Redraw, which looks up base 2 indices there after this tick's
  // FZoomValues are gone.
  TZoomResult r = CalcZoom(Zoom, in, ZoomRing);
  read2 = r.Read2;
  cols = r.Cols;
  span = r.Span;
  FZoomValues = std::move(r.ZoomValues);
  // Kept as members as well, because PersistStep and PersistDrawStep are not handed these results.
  FZoomRead2 = read2;
  FZoomCols = cols;
  FZoomSpan = span;
}

// Needs FZoomValues filled by ZoomMap or Redraw, and FResultArray read from that same ring index;
// the raw values are replaced.
void TGraphicModel::ZoomResultArray(int32_t from) {
  int32_t failedAt = -1;
  std::vector<double> mapped = ZoomResultValues(FResultArray, from, FZoomValues, failedAt);
  // A failure is logged but not thrown, so the caller goes on with what was mapped.
  if (failedAt >= 0) {
    const auto i = static_cast<std::size_t>(failedAt);
    // With from = 2040 and an entry of 4 in a ring of 2048, laufData is 12, to be compared with
    // the number of values read.
    const std::string text =
        ".ZoomResultArray failed at i=" + std::to_string(failedAt) +
        ", laufData=" + std::to_string(TDataManagement::WrapIndex(FZoomValues[i], -from)) +
        ", sollAnz=" + std::to_string(FResultArray.size()) + ", FZoomValues[" + std::to_string(failedAt) +
        "]=" + std::to_string(FZoomValues[i]);
    if (OnDebugError) {
      OnDebugError(text);
    } else {
      Debug(text);
    }
  }
  FResultArray = std::move(mapped);
}

}  // namespace zrv
