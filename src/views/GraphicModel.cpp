/*
 * Draws the values of one or two sources as a sweep: each tick counts the values written since the
 * last read position, draws them at the sweep column and moves both on. Base 1 is the time base,
 * so base 2's values are mapped onto its columns before marking and drawing start. Read positions,
 * sweep columns, FResultArray and FZoomValues are shared with the persistence and zoom steps,
 * which is why a base's positions advance only after it has been drawn. Redraw rebuilds the
 * visible range from the stores without moving a position; ClearGraph and DataReset restart the
 * sweep at column 0.
 */
#include "views/GraphicModel.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

namespace zrv {

namespace {

// Sets a flag for a scope and resets it on every way out.
class TScopedFlag {
 public:
  explicit TScopedFlag(bool& flag) : flag_(flag), old_(flag) { flag_ = true; }
  // Puts back the value found on entry, not false, so an inner guard cannot end an outer one
  // early.
  ~TScopedFlag() { flag_ = old_; }
  TScopedFlag(const TScopedFlag&) = delete;
  TScopedFlag& operator=(const TScopedFlag&) = delete;

 private:
  bool& flag_;
  bool old_;
};

// Brackets the lines of one update on the plot, also when a read fails.
class TLinesRun {
 public:
  explicit TLinesRun(IGraphPlot& plot) : plot_(plot) { plot_.BeginLines(); }
  ~TLinesRun() { plot_.EndLines(); }
  TLinesRun(const TLinesRun&) = delete;
  TLinesRun& operator=(const TLinesRun&) = delete;

 private:
  IGraphPlot& plot_;
};

const THorizontalScale kScales[] = {hsNone, hsShort, hsLong};

}  // namespace

// ---- TGraphInfo ----

TScaleInfo& TGraphInfo::Scale(int32_t channel) {
  if (channel < 1 || channel > TDataManagement::kMaxChannels) channel = 1;
  return Scales[static_cast<std::size_t>(channel)];
}

int32_t TGraphInfo::GetChannelCount(bool virtualChannels) const {
  if (!Store) return 0;
  return std::clamp(Store->GetChannelCount(virtualChannels), 0, TDataManagement::kMaxChannels);
}

bool TGraphInfo::EqualiseScales(int32_t count) {
  if (count <= 1) return false;
  count = std::min(count, TDataManagement::kMaxChannels);
  for (int32_t c = 2; c <= count; ++c) Scales[c].SetScale(Scales[1].Mantissa, Scales[1].Exponent);
  return true;
}

// ---- TGraphicModel ----

TGraphicModel::TGraphicModel(IGraphPlot& plot, IGraphChannels& channels, TDebug debug,
                             TDebugException debugException)
    : FPlot(plot),
      FChannels(channels),
      FDebug(std::move(debug)),
      FDebugException(std::move(debugException)) {}

void TGraphicModel::ResetPositions() {
  for (int32_t b = 1; b <= 2; ++b) {
    for (const THorizontalScale hs : kScales) {
      DataX(b, hs) = -1;
      PlotX(b, hs) = 0;
    }
    TGraphInfo& info = Info(b);
    info.Selected = 1;
    info.LastTimeStamp = -1;
    info.TimeCountOffset = 0;
  }
}

int32_t TGraphicModel::BaseCount() const {
  // Tick uses base 2's store without testing it when this returns 2, so the store test must stay
  // here.
  return GraphInfo[1].Store && DrawsSecondBase() ? 2 : 1;
}

void TGraphicModel::StartBase1(THorizontalScale hs) {
  TGraphInfo& info = Info(1);
  if (!info.Store) return;
  IGraphStore& store = *info.Store;
  int32_t n = 0;
  if (store.IsQMJ() && hs == hsNone) {
    info.LastTimeStamp = store.GetLastDeviceSec();
    n = store.GetNewCountTimeStamp();
    Debug(".UpdateDisplay base=1, LastTimeStamp=" + std::to_string(info.LastTimeStamp));
  } else {
    n = store.GetValueIndex(-1, hs);
  }
  // The oldest value to draw lies n entries before the write position (the
  // values written after ring index 0); counting back from the stored count
  // would be wrong once the ring has wrapped.
  n = std::clamp(n, 0, TDataManagement::kRingSize);
  // A write position of 100 with n = 300 gives the ring size minus 200. With n = 0 the start is
  // the write position itself, not -1.
  DataX(1, hs) = TDataManagement::WrapIndex(store.GetValueIndex(0, hs), -n);
  FirstZoomIndex = DataX(1, hs);
  Debug(".UpdateDisplay Hauptsession FDataX=FFirstZoomIndex=" + std::to_string(FirstZoomIndex));
}

template <class F>
void TGraphicModel::Staged(const std::string& what, F&& stage) {
  try {
    stage();
  } catch (const std::exception& e) {
    if (FDebugException) FDebugException(what, e);
    // The rethrow ends the tick, so the later stages do not run and the positions they would
    // advance stay as they are.
    throw;
  }
}

int32_t TGraphicModel::Tick() {
  THorizontalScale hs = EffectiveHScale();
  const int32_t bases = BaseCount();
  bool started = true;
  Staged(".UpdateDisplay Start-Koordinate Datenhaltung failed", [&] {
    if (bases == 2) {
      bool restart = false;
      // Only -1 on both bases asks for a common start. If just base 1 is at -1, StartBase1 handles
      // it below; if just base 2 is, its count of new values stays 0.
      if (DataX(1, hs) == -1 && DataX(2, hs) == -1) {
        restart = true;
        Debug(".UpdateDisplay FDataX=-1/-1");
      } else {
        for (int32_t b = 1; b <= 2; ++b) {
          TGraphInfo& info = Info(b);
          if (!info.Store || !info.Store->IsQMJ() || info.LastTimeStamp == -1) continue;
          const int32_t now = info.Store->GetLastDeviceSec();
          // With LastTimeStamp 100 and an interval of 2000 ms the limit is 107, so a restart
          // follows from device second 108 on.
          if (info.LastTimeStamp + 5 + info.Store->GetIntervalMs() / 1000 < now) {
            restart = true;
            Debug(".UpdateDisplay zu viele Daten: base=" + std::to_string(b) + ", LastTimeStamp=" +
                  std::to_string(info.LastTimeStamp) + ", aktuell=" + std::to_string(now));
            TScopedFlag inEvent(InEvent);
            ClearGraph();
          }
        }
      }
      if (restart) {
        Debug(".UpdateDisplay: SetCommonStartPosition");
        for (int32_t b = 1; b <= 2; ++b)
          for (const THorizontalScale s : kScales) PlotX(b, s) = 0;
        hs = EffectiveHScale();
        SetCommonStartPosition();
        if (DataX(1, hs) == -1 && DataX(2, hs) == -1) {
          Debug(".UpdateDisplay: Abbruch, SetCommonStartPosition meldet keine Daten");
          // The return leaves only the lambda, so started carries the abort out to Tick; both
          // positions are still -1 and the next tick tries again.
          started = false;
          return;
        }
        FirstZoomIndex = DataX(1, hs);
        Debug(".UpdateDisplay: SetCommonStartPosition FirstZoomIndex=" + std::to_string(FirstZoomIndex));
      }
    }
    if (DataX(1, hs) == -1) StartBase1(hs);
    started = DataX(1, hs) != -1;
  });
  if (!started) return 0;

  int32_t fresh[2] = {0, 0};
  for (int32_t b = 1; b <= bases; ++b) {
    TGraphInfo& info = Info(b);
    if (info.DataAvailable && info.Store && DataX(b, hs) != -1)
      fresh[b - 1] = info.Store->GetValueIndex(DataX(b, hs), hs);
  }
  // Base 1 sets the time base, so without new base 1 values nothing is drawn, even if base 2 has
  // some; those stay unread for a later tick.
  if (fresh[0] == 0) {
    TGraphInfo& second = Info(2);
    if (bases == 2 && second.Store->IsQMJ()) {
      const int32_t now = second.Store->GetLastDeviceSec();
      // Moving the stamp on keeps the wait for base 1 from being taken as a backlog by the restart
      // check.
      if (now != second.LastTimeStamp) second.LastTimeStamp = now;
    }
    return 0;
  }

  const int32_t read1 = fresh[0];
  int32_t read2 = 0, cols = 0, span = 0;
  // Has to run before the persistence stages, which use FZoomValues, FZoomSpan and FZoomCols, and
  // before DataX(2) moves.
  if (bases == 2) ZoomMap(fresh[0], fresh[1], read2, cols, span);

  // Marking comes first so that the envelope drawn next includes the new values, and the traces go
  // on top last. Both stages rely on DataX and PlotX still being at the old positions.
  Staged(".UpdateDisplay write persist buffer failed", [&] { PersistStep(hs, fresh[0]); });
  Staged(".UpdateDisplay draw persist buffer failed", [&] { PersistDrawStep(hs, fresh[0]); });

  for (int32_t b = 1; b <= bases; ++b) {
    Staged(".UpdateDisplay draw last page failed, base=" + std::to_string(b), [&] {
      TGraphInfo& info = Info(b);
      if (b == 1) {
        DrawChannels(1, DataX(1, hs), PlotX(1, hs), fresh[0]);
        DataX(1, hs) = TDataManagement::WrapIndex(DataX(1, hs), read1);
        const TSweepStep step = AdvanceSweep(PlotX(1, hs), fresh[0], FAnzX);
        PlotX(1, hs) = step.PlotX;
        if (step.Wrapped) FirstSweep = false;
      } else {
        // Nothing was read and nothing mapped, so base 2 and its time stamp stay put. With cols
        // above 0 drawing goes on even without new values.
        if (fresh[1] == 0 && cols == 0) {
          FResultArray.clear();
          return;
        }
        // Reads span raw values starting at the first one referred to; ZoomResultArray then turns
        // them into one value per column.
        if (!FZoomValues.empty()) DrawChannels(2, FZoomValues[0], PlotX(2, hs), span);
        // read2 counts base 2 values and cols counts base 1 columns: the read position moves by
        // the former, the sweep and FirstZoomIndex by the latter.
        DataX(2, hs) = TDataManagement::WrapIndex(DataX(2, hs), read2);
        const TSweepStep step = AdvanceSweep(PlotX(2, hs), cols, FAnzX);
        PlotX(2, hs) = step.PlotX;
        if (step.Wrapped) FirstSweep = false;
        FirstZoomIndex = TDataManagement::WrapIndex(FirstZoomIndex, cols);
      }
      if (info.Store->IsQMJ()) info.LastTimeStamp = info.Store->GetLastDeviceSec();
    });
  }
  Staged(".UpdateDisplay draw last page failed", [&] {
    FPlot.SetSweepX(PlotX(1, hs));
    FPlot.Present();
  });
  FZoomValues.clear();
  return fresh[0];
}

double TGraphicModel::ToPixels(int32_t base, int32_t channel, double v) const {
  const TGraphInfo& info = Info(base);
  const int32_t c = channel < 1 || channel > TDataManagement::kMaxChannels ? 1 : channel;
  return GraphicPixelOffset(info.Mode, v, info.Scales[static_cast<std::size_t>(c)]);
}

void TGraphicModel::DrawChannels(int32_t base, int32_t from, int32_t x, int32_t count) {
  TGraphInfo& info = Info(base);
  const THorizontalScale hs = EffectiveHScale();
  // Without a store this is 0, so the loop does not run, first stays 0 and the store is not
  // touched further down either.
  const int32_t n = info.GetChannelCount(VirtualChannels);
  int32_t first = 0;
  bool noValues = true;
  {
    TLinesRun lines(FPlot);
    for (int32_t c = 1; c <= n; ++c) {
      if (!FChannels.IsShown(base, c)) continue;
      if (first == 0) first = c;
      FResultArray = info.Store->GetValues(info.Mode, hs, VirtualChannels, c, from, x, count);
      if (base == 2) ZoomResultArray(from);
      if (!FResultArray.empty()) {
        noValues = false;
        const TPixelMap map = GraphicPixelMap(info.Mode, info.Scale(c));
        for (double& v : FResultArray) v = map(v);
        FPlot.DrawValues(base, FResultArray, x, c, FChannels.GetColor(base, c));
      } else if (count > 0) {
        Debug(".DrawChannels base=" + std::to_string(base) + ", kanal=" + std::to_string(c) +
              ", ResultArray=nil");
      }
    }
  }
  if (count > 0 && first > 0 && noValues) {
    NoDataHint = info.Store->GetNoDataHint(info.Mode, first);
    Debug(".DrawChannels base=" + std::to_string(base) +
          ", no data for GraphicMode=" + std::to_string(static_cast<int32_t>(info.Mode)) + ": " + NoDataHint);
    FPlot.SetMessage(base, NoDataHint);
  } else {
    NoDataHint.clear();
  }
}

void TGraphicModel::Redraw() {
  const THorizontalScale hs = EffectiveHScale();
  if (DataX(1, hs) == -1) return;
  const int32_t bases = GraphInfo[1].Binding.Session && DrawsSecondBase() ? 2 : 1;
  int32_t start1 = 0;
  for (int32_t b = 1; b <= bases; ++b) {
    TGraphInfo& info = Info(b);
    if (!info.Store || DataX(b, hs) == -1) continue;
    // With 800 columns and PlotX at 300, the first sweep shows 300 values from column 0. Later
    // sweeps show all 800, the oldest at column 300, just where the sweep writes next.
    int32_t shown = FirstSweep ? PlotX(b, hs) : FAnzX;
    int32_t start = 0;
    if (b == 1) {
      start1 = info.Store->GetWindowStart(shown, DataX(1, hs), hs);
      start = start1;
    }
    const int32_t x0 = shown < FAnzX ? 0 : PlotX(b, hs);
    int32_t columns = shown;
    if (b == 2) {
      FZoomValues.clear();
      if (shown > 0) {
        // ZoomRing holds, per base 1 ring index, the base 2 index mapped to it, so earlier
        // mappings are reused instead of calculated again.
        for (int32_t i = 0; i < shown; ++i)
          FZoomValues.push_back(ZoomRing[static_cast<std::size_t>(TDataManagement::WrapIndex(start1, i))]);
        start = FZoomValues.front();
        // The entries run forward from the first, also across the ring's
        // wrap: the values to read end at the farthest of them.
        int32_t far = 0;
        // In a ring of 2048, entries 2040, 2046 and 4 lie 0, 6 and 12 from the start, so 13 values
        // are read.
        for (const int32_t v : FZoomValues) far = std::max(far, TDataManagement::WrapIndex(v, -start));
        shown = far + 1;
      }
    }
    if (shown <= 0) continue;
    TScopedFlag inEvent(InEvent);
    TScopedFlag drawing(Drawing);
    if (b == 1) {
      FPlot.ResetLines();
      FPlot.Clear();
    }
    // Base 2's envelope covers its columns, not the values they refer to.
    DrawPersist(b, x0, columns);
    DrawChannels(b, start, x0, shown);
    if (b == 2) FPlot.ResetLines();
  }
  FZoomValues.clear();
}

std::string TGraphicModel::PositionsText() const {
  const THorizontalScale hs = EffectiveHScale();
  return "FDataX=" + std::to_string(FDataX[0][hs]) + "/" + std::to_string(FDataX[1][hs]) +
         ", FPlotX=" + std::to_string(FPlotX[0][hs]) + "/" + std::to_string(FPlotX[1][hs]);
}

// FDataX is kept, so only the picture starts over: the next new values appear at column 0.
void TGraphicModel::ClearGraph() {
  ClearPersistIntern(1, -1);
  ClearPersistIntern(2, -1);
  FirstSweep = true;
  for (int32_t b = 1; b <= 2; ++b)
    for (const THorizontalScale hs : kScales) PlotX(b, hs) = 0;
  FPlot.Clear();
  Debug(".ClearGraph END " + PositionsText());
}

void TGraphicModel::DataReset() {
  Debug(".DataReset");
  for (int32_t b = 1; b <= 2; ++b)
    for (const THorizontalScale hs : kScales) PlotX(b, hs) = 0;
  ZoomRing.fill(0);
  // Sets the read positions to -1 and tries a new common start; a single source gets its start in
  // the next Tick.
  SetCommonStartPosition();
  ClearGraph();
  Debug(".DataReset END " + PositionsText());
}

bool TGraphicModel::Resize(int32_t columns) {
  Debug(".FormResize: alt FanzX=" + std::to_string(FAnzX) + ", neu=" + std::to_string(columns));
  FAnzX = columns;
  const THorizontalScale hs = EffectiveHScale();
  // Copies are changed so the log can still show the old positions; only the current scale's slots
  // are pulled in.
  int32_t p1 = PlotX(1, hs), p2 = PlotX(2, hs);
  const bool pulled = ShrinkSweep(p1, p2, columns);
  if (pulled) {
    Debug(".FormResize: Fenster wird schmaler als FPlotX=" + std::to_string(PlotX(1, hs)) + "/" +
          std::to_string(PlotX(2, hs)) + " -> neu PlotX=" + std::to_string(p1));
    PlotX(1, hs) = p1;
    PlotX(2, hs) = p2;
  }
  Redraw();
  return pulled;
}

}  // namespace zrv
