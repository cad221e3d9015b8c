// TGraphicModel: the persistence envelope (buffers per base and channel,
// marking in the tick, drawing behind the traces, clearing).
#include <algorithm>
#include <exception>
#include <string>

#include "views/GraphicModel.h"

namespace zrv {

void TGraphicModel::SetPersistScreen(int32_t maxPixelX, int32_t maxPixelY) {
  MaxPixelX = std::max(maxPixelX, 0);
  MaxPixelY = std::max(maxPixelY, 0);
  // A height of 1081 gives row 540. Buffers already created keep their old size, as
  // CheckPersistBuffer skips them.
  Mitte = MaxPixelY / 2;
}

void TGraphicModel::CheckPersistBuffer(int32_t base) {
  const int32_t n = Info(base).GetChannelCount(VirtualChannels);
  if (n == 0) return;
  int32_t persistent = 0;
  for (int32_t c = 1; c <= n; ++c)
    if (FChannels.GetPersist(base, c)) ++persistent;
  if (persistent == 0) return;
  Debug(".CheckPersistBuffer TransmittedChannels=" + std::to_string(n) +
        ", PersistChannelCount=" + std::to_string(persistent));
  // The plot may already be wider than the screens were at creation; the
  // buffer covers both.
  const int32_t columns = std::max(MaxPixelX, FAnzX);
  TPersistInfo& p = Persist(base);
  for (int32_t c = 1; c <= n; ++c) {
    // An existing buffer keeps its contents; only a missing one is made, and losing the flag does
    // not remove it here.
    if (!FChannels.GetPersist(base, c) || p.HasBuffer(c)) continue;
    Debug(".CheckPersistBuffer erzeuge Array zu Kanal " + std::to_string(c) +
          ", anz=" + std::to_string(columns));
    p.CreateBuffer(c, columns, MaxPixelY);
  }
}

void TGraphicModel::ClearPersistIntern(int32_t base, int32_t channel) {
  if (!Info(base).Store) return;
  TPersistInfo& p = Persist(base);
  const std::string head = ".ClearPersistIntern(base=" + std::to_string(base == 2 ? 2 : 1) + ")";
  if (channel == -1) {
    Debug(head + ": all channels");
    // Goes over every possible channel, not the store's present count, so that buffers of channels
    // no longer counted are emptied too.
    for (int32_t c = 1; c <= TPersistInfo::kChannels; ++c) p.Clear(c);
  } else if (channel >= 1 && channel <= TPersistInfo::kChannels) {
    Debug(head + ".Channel: " + std::to_string(channel));
    p.Clear(channel);
  }
}

void TGraphicModel::MarkPersist(int32_t base, THorizontalScale hs, int32_t from, int32_t x, int32_t count) {
  TGraphInfo& info = Info(base);
  TPersistInfo& p = Persist(base);
  if (!info.Store || count <= 0) return;
  for (int32_t c = 1; c <= TPersistInfo::kChannels; ++c) {
    // Decides by buffer, not by IsShown, so a hidden channel goes on collecting and its envelope
    // is up to date when it is shown again.
    if (!p.HasBuffer(c)) continue;
    FResultArray = info.Store->GetValues(info.Mode, hs, VirtualChannels, c, from, x, count);
    // For base 2 count is the number of raw values read; this leaves one value per column, which
    // is what the marking from column x on expects.
    if (base == 2) ZoomResultArray(from);
    const TPixelMap map = GraphicPixelMap(info.Mode, info.Scale(c));
    for (double& v : FResultArray) v = map(v);
    try {
      PersistMarkValues(p, c, FResultArray, x, FAnzX, Mitte);
    } catch (const std::exception& e) {
      if (FDebugException)
        FDebugException(".UpdateDisplay scale persist failed kanal=" + std::to_string(c) +
                            ", x=" + std::to_string(x) + ", FanzX=" + std::to_string(FAnzX) +
                            ", MaxPixel: x=" + std::to_string(MaxPixelX) + ", y=" + std::to_string(MaxPixelY),
                        e);
      // Staged catches the exception again and logs it under the stage's name; the entry above
      // adds the channel and sizes.
      throw;
    }
  }
}

void TGraphicModel::PersistStep(THorizontalScale hs, int32_t new1) {
  // Runs before Tick moves DataX and PlotX, so the marks land in the columns the traces are about
  // to use.
  MarkPersist(1, hs, DataX(1, hs), PlotX(1, hs), new1);
  // Base 2 marks the columns it maps, from the values they refer to.
  if (BaseCount() == 2 && !FZoomValues.empty())
    MarkPersist(2, hs, FZoomValues.front(), PlotX(2, hs), FZoomSpan);
}

void TGraphicModel::PersistDrawStep(THorizontalScale hs, int32_t new1) {
  const int32_t bases = BaseCount();
  for (int32_t b = 1; b <= bases; ++b) {
    // Base 2's envelope is redrawn over the columns it marked.
    const int32_t count = b == 1 ? new1 : FZoomCols;
    if (count <= 0) continue;
    int32_t x0 = PlotX(b, hs);
    int32_t n = count;
    // 1000 new values on 800 columns touch every column, so the whole width is redrawn from 0.
    if (FAnzX < count) {
      x0 = 0;
      n = FAnzX;
    }
    // Base 2 shares these columns, so clearing them again would wipe the base 1 envelope just
    // drawn.
    if (b == 1) FPlot.ClearColumns(x0, n);
    DrawPersist(b, x0, n);
  }
}

void TGraphicModel::DrawPersist(int32_t base, int32_t x0, int32_t count) {
  TPersistInfo& p = Persist(base);
  const int32_t n = Info(base).GetChannelCount(VirtualChannels);
  for (int32_t c = 1; c <= n; ++c) {
    if (!p.HasBuffer(c) || !p.HasData[static_cast<std::size_t>(c)] || !FChannels.IsShown(base, c)) continue;
    const int32_t color = FChannels.GetPersistColor(base, c);
    // Redraw can pass a full width starting at the sweep column, so the run may pass the right
    // edge and is drawn in pieces of start column and length.
    for (const auto& [x, k] : PersistDrawRanges(x0, count, FAnzX))
      FPlot.DrawPersist(base == 2 ? 2 : 1, p.Buffers[static_cast<std::size_t>(c)], x, k, color);
  }
}

}  // namespace zrv
