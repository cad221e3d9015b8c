// The sweep of the graphic window, free of the GUI: per base the mode,
// scales and ring positions (TGraphInfo, FDataX, FPlotX), and the display
// tick that reads the new values of every shown channel from the base's
// store, turns them into pixel rows and hands them to the plot; the redraw
// of the visible range, clearing, data resets and resizes.
//
// The model talks to three small interfaces, so that tests drive it with a
// fake ring store and a recording plot: IGraphStore (one base's store as the
// window reads it; the real one is TGraphStore), IGraphPlot (the strip
// chart) and IGraphChannels (which channels a base's selector shows, and
// their colours).
//
// The second source (GraphicModelTwo.cpp) is drawn on the first's time
// base: SetCommonStartPosition aligns both starts, ZoomMap maps the first
// source's columns to second-source values (GraphicZoom.h) and
// ZoomResultArray turns what was read into one value per column. The
// persistence envelope (GraphicModelPersist.cpp) keeps per base and channel
// the rows every trace passed (GraphicPersist.h), marks them each tick and
// draws them behind the traces. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "views/ChildWinBase.h"
#include "views/GraphicModes.h"
#include "views/GraphicPersist.h"
#include "views/GraphicZoom.h"

namespace zrv {

// One base's store as the graphic window reads it. Every read of values is
// made under the store's lock, taken per call.
class IGraphStore {
 public:
  virtual ~IGraphStore() = default;
  // The store's channel count, or its virtual channel count.
  virtual int32_t GetChannelCount(bool virtualChannels) = 0;
  // back = -1: stored count (at most 2048); a ring index: values written after it.
  virtual int32_t GetValueIndex(int32_t back, THorizontalScale hs) = 0;
  virtual int32_t GetWindowStart(int32_t& span, int32_t pos, THorizontalScale hs) = 0;
  // A QMJ store: device seconds and 10-s time stamps.
  virtual bool IsQMJ() = 0;
  virtual int32_t GetLastDeviceSec() = 0;
  // Values from the newest 10-s time stamp to the newest value; 0 without one.
  virtual int32_t GetNewCountTimeStamp() = 0;
  // count values of channel from ring index from on (x: the sweep column,
  // for the phase trim); empty when the store has none.
  virtual std::vector<double> GetValues(TGraphicMode mode, THorizontalScale hs, bool virtualChannels,
                                        int32_t channel, int32_t from, int32_t x, int32_t count) = 0;
  // Why the mode has no values; empty when none is known.
  virtual std::string GetNoDataHint(TGraphicMode mode, int32_t channel) = 0;
  // The source's measurement interval in ms.
  virtual int32_t GetIntervalMs() = 0;
  // A QMJ store: the count of 10-s time stamps and the ring index of the
  // newest (-1 before the first).
  virtual int32_t GetTimeCount() { return 0; }
  virtual int32_t GetTimeStampIndex() { return -1; }
};

// The strip chart as the graphic window uses it.
class IGraphPlot {
 public:
  virtual ~IGraphPlot() = default;
  virtual int32_t GetPointCount() = 0;
  virtual void DrawValues(int32_t axis, const std::vector<double>& values, int64_t x, int32_t channel,
                          int32_t color) = 0;
  // Around the DrawValues of the channels of one update (a plot may then
  // write the labels the lines cover once, after all of them).
  virtual void BeginLines() {}
  virtual void EndLines() {}
  virtual void ClearColumns(int64_t x, int32_t count) = 0;
  virtual void SetSweepX(int64_t x) = 0;
  virtual void SetMessage(int32_t axis, const std::string& text) = 0;
  virtual void ResetLines() = 0;
  virtual void Clear() = 0;
  virtual void Present() = 0;
  // Draws columns x .. x + count - 1 of a persistence buffer.
  virtual void DrawPersist(int32_t axis, const TPersistBuffer& data, int64_t x, int32_t count,
                           int32_t color) = 0;
};

// The channel selectors of the two bases.
class IGraphChannels {
 public:
  virtual ~IGraphChannels() = default;
  // Enabled and visible in the base's selector.
  virtual bool IsShown(int32_t base, int32_t channel) = 0;
  virtual int32_t GetColor(int32_t base, int32_t channel) = 0;
  // The persist flag (only an enabled channel has one).
  virtual bool GetPersist(int32_t base, int32_t channel) = 0;
  // The envelope's colour: the channel's light shade for the dark grey
  // $3F3F3F, else its dark shade.
  virtual int32_t GetPersistColor(int32_t base, int32_t channel) = 0;
};

// State of one base.
struct TGraphInfo {
  TGraphicMode Mode = gmPhase;
  std::string SignalName;
  int32_t SignalIndex = 0;
  bool SignalPending = false;
  int32_t DefaultsState = 0;  // 0 none, 1 from the sensor device, 2 from the settings
  double UnitsPerDiv = 0;
  int32_t ScaleChannelCount = 0;
  TScaleInfoArray Scales{};
  int32_t Selected = 1;
  int32_t LastTimeStamp = -1;  // device second of the newest QMJ value taken
  int32_t TimeCountOffset = 0;
  bool DataAvailable = false;
  TBaseInfo Binding;                   // copy of the window's base binding
  std::shared_ptr<IGraphStore> Store;  // whose ring positions the base follows

  // The scale of channel 1..24 (channel 1's for any other number).
  TScaleInfo& Scale(int32_t channel);
  // 0 without a store.
  int32_t GetChannelCount(bool virtualChannels) const;
  // Channels 2 .. count take channel 1's scale; false when count <= 1.
  bool EqualiseScales(int32_t count);
};

class TGraphicModel {
 public:
  using TDebug = std::function<void(const std::string& text)>;
  // A stage of the tick failed (the exception is passed on afterwards).
  using TDebugException = std::function<void(const std::string& what, const std::exception& e)>;

  TGraphicModel(IGraphPlot& plot, IGraphChannels& channels, TDebug debug = {},
                TDebugException debugException = {});
  virtual ~TGraphicModel() = default;
  TGraphicModel(const TGraphicModel&) = delete;
  TGraphicModel& operator=(const TGraphicModel&) = delete;

  // Base b (1 or 2; base 1 for other numbers).
  TGraphInfo& Info(int32_t b) { return GraphInfo[b == 2 ? 1 : 0]; }
  const TGraphInfo& Info(int32_t b) const { return GraphInfo[b == 2 ? 1 : 0]; }
  int32_t& DataX(int32_t b, THorizontalScale hs) { return FDataX[b == 2 ? 1 : 0][hs]; }
  int32_t& PlotX(int32_t b, THorizontalScale hs) { return FPlotX[b == 2 ? 1 : 0][hs]; }
  THorizontalScale EffectiveHScale() const { return GraphicEffectiveHScale(GraphInfo[0].Mode, HScale); }

  // FDataX := -1 and FPlotX := 0 for both bases and every scale; Selected
  // 1, no time stamp, no offset.
  void ResetPositions();
  // Steps of one display tick after the channel counts: restart check,
  // start, new values, persistence, drawing, sweep line and present.
  // Returns the new values of base 1 (0: nothing drawn).
  int32_t Tick();
  // Reads, converts and draws every shown channel of a base.
  void DrawChannels(int32_t base, int32_t from, int32_t x, int32_t count);
  // Redraws the visible range of both bases from the stores.
  void Redraw();
  void ClearGraph();
  void DataReset();
  // The plot has columns columns now; true when the sweep was pulled in.
  bool Resize(int32_t columns);
  // Pixel rows above the centre line of value v of a channel of a base.
  double ToPixels(int32_t base, int32_t channel, double v) const;
  // Debug line with the positions, as ".ClearGraph END" and ".DataReset END" write it.
  std::string PositionsText() const;

  // ---- Second source (GraphicModelTwo.cpp) ----
  // Whether base 2 is drawn on the first's time base.
  virtual bool DrawsSecondBase() const { return true; }
  // Aligns the starts of both bases (a single base starts in the tick);
  // leaves both FDataX at -1 while the start must wait.
  virtual void SetCommonStartPosition();
  // Maps the second base's new values on the first's columns: gives the
  // second-source values consumed (read2), the first-source columns mapped
  // (cols) and the second-source values they refer to (span), and fills
  // FZoomValues.
  virtual void ZoomMap(int32_t new1, int32_t new2, int32_t& read2, int32_t& cols, int32_t& span);
  // Turns the second source's values, read from ring index from, into one
  // per first-source column.
  virtual void ZoomResultArray(int32_t from);
  // Both bases bound to a second source: positions -1, zoom state reset.
  void ResetZoom();

  // ---- Persistence (GraphicModelPersist.cpp) ----
  // Buffer size: the largest screen (columns x rows); mitte = rows div 2.
  void SetPersistScreen(int32_t maxPixelX, int32_t maxPixelY);
  // Creates the missing buffers of persist-flagged channels of a base.
  void CheckPersistBuffer(int32_t base);
  // Marks the new values of both bases in the buffers.
  virtual void PersistStep(THorizontalScale hs, int32_t new1);
  // Erases base 1's columns about to be drawn and draws both bases'
  // envelopes there.
  virtual void PersistDrawStep(THorizontalScale hs, int32_t new1);
  virtual void DrawPersist(int32_t base, int32_t x0, int32_t count);
  // Channel -1: all; nothing for a base without a store.
  virtual void ClearPersistIntern(int32_t base, int32_t channel);
  TPersistInfo& Persist(int32_t b) { return PersistInfo[b == 2 ? 1 : 0]; }

  std::array<TGraphInfo, 2> GraphInfo;
  THorizontalScale HScale = hsNone;
  bool VirtualChannels = false;
  int32_t FAnzX = 0;
  bool FirstSweep = true;
  bool InEvent = false;
  bool Drawing = false;
  std::vector<double> FResultArray;
  // Error lines (".ZoomResultArray failed ..."); the debug line without.
  TDebug OnDebugError;
  std::string NoDataHint;
  std::vector<int32_t> FZoomValues;
  std::array<int32_t, TDataManagement::kRingSize> ZoomRing{};
  int32_t FirstZoomIndex = 0;
  int32_t FDataX[2][3] = {{-1, -1, -1}, {-1, -1, -1}};
  int32_t FPlotX[2][3] = {{0, 0, 0}, {0, 0, 0}};
  // Second source.
  TZoomState Zoom;  // ZoomRest, ZoomAcc, ZoomEmit
  bool SensorFollows = false;
  bool SerialCheckPending = false;
  bool FSameTimestampsNeeded = false;
  bool FSameTimeCountNeeded = false;
  // Persistence.
  std::array<TPersistInfo, 2> PersistInfo;
  int32_t MaxPixelX = 0;
  int32_t MaxPixelY = 0;
  int32_t Mitte = 0;

 protected:
  void Debug(const std::string& text) const {
    if (FDebug) FDebug(text);
  }
  // Starts base 1 at the oldest value the store offers.
  void StartBase1(THorizontalScale hs);
  int32_t BaseCount() const;

  // Runs one stage of the tick; its failure is logged with what.
  template <class F>
  void Staged(const std::string& what, F&& stage);

  // Marks the new values of one base's persistent channels.
  void MarkPersist(int32_t base, THorizontalScale hs, int32_t from, int32_t x, int32_t count);
  // The last mapping's results, for the persistence step.
  int32_t FZoomRead2 = 0;
  int32_t FZoomCols = 0;
  int32_t FZoomSpan = 0;

  IGraphPlot& FPlot;
  IGraphChannels& FChannels;
  TDebug FDebug;
  TDebugException FDebugException;
};

}  // namespace zrv
