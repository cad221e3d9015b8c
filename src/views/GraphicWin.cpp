/*
 * Keeps a plot of one or two sources in step with their sessions. Bases holds the window's sources
 * and the model's Binding what is being drawn; UpdateSession brings the second in line with the
 * first, or closes the window when source and mode do not fit. FormCreate sets up plot and model,
 * ApplyMode picks a base's store and ends in UpdateSession, and UpdateDisplay settles channel
 * counts and scales before it lets the model tick. The model's FAnzX has to follow the plot's
 * point count, so code here that changes the plot's width step or size updates it. FormClose
 * empties the bindings, which turns HasSource false and stops the later work that depends on it.
 */
#include "views/GraphicWin.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <utility>

#include "foundation/Format.h"
#include "foundation/ZRV_DebugConf.h"
#include "foundation/ZRV_Settings.h"
#include "sessions/Tavro_Sessions.h"
#include "sessions/ZRV_SensorDevice.h"
#include "sessions/ZRV_SensorSession.h"
#include "sessions/ZRV_Sessions.h"
#include "views/GraphicStore.h"
#include "views/QtGuard.h"
#include "views/Tavro_Channels.h"
#include "views/Tavro_Colors.h"
#include "views/Tavro_Plot.h"
#include "views/WindowKeeper.h"

namespace zrv {

namespace {

// UpdateSession zeroes DataX for the scales listed here; a scale left out would keep its position
// across a change of source.
constexpr THorizontalScale kScales[] = {hsNone, hsShort, hsLong};

}  // namespace

void TGraphicChild::Debug(const std::string& text) const {
  // The zrv:: prefix is needed: inside the class the plain name finds this one-argument member and
  // hides the free function.
  zrv::Debug(dbgGraphicChild, DebugName + text);
}

// Qt does not support exceptions that leave an event handler, so they end here as a debug entry.
// The handler runs before this returns, which is why callers may capture locals by reference.
void TGraphicChild::GuardedHandler(const char* what, const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    DebugException(DebugName + what, e);
  } catch (...) {
    // DebugException takes a std::exception, so anything else thrown is reported through a
    // substitute.
    DebugException(DebugName + what, std::runtime_error("unknown exception"));
  }
}

// Relies on the constructor having bound base 1 in the model, because HasSource and IsSensorBase
// read the model's Binding and not Bases.
void TGraphicChild::FormCreate() {
  const TBaseInfo& b1 = Bases[0];
  std::string source = "nil";
  if (b1.Session) {
    source = std::to_string(b1.SessionIndex) + "/" + BoolToStr(b1.Session->IsCopy());
    const std::string friendly = b1.Session->GetFriendlyName();
    if (!friendly.empty()) source += " (" + friendly + ")";
  }
  Debug(".FormCreate " + source + ", Bounds=" + BoundsToStr(this));
  const auto settings = GetZRVSettings();
  Grafik->ApplyOptions(settings ? settings->FormatSettingsWin() : TFormatSettings{});
  FBaseIndex = 1;
  // Only a sensor gets its mode here; ApplyMode then runs UpdateSession, so the mode is in place
  // before the base class's FormCreate.
  if (IsSensorBase(1)) SetGraphicMode(gmSensor);
  TMDIChild::FormCreate();
  if (HasSource(1)) {
    // The column count goes in before ResetPositions, so that the positions are reset with the
    // plot's present width known to the model.
    Model->FAnzX = Grafik->GetPointCount();
    Model->ResetPositions();
    for (int32_t b = 1; b <= 2; ++b) {
      TGraphInfo& info = Model->Info(b);
      const auto* sensor = info.Binding.SensorSession;
      // A sensor whose device is present supplies its own scales. Otherwise fixed start values
      // apply: mantissa 2, exponent -2 for a sensor without a device, and 1, -3 for every other
      // base, an empty second one included.
      if (sensor && sensor->GetDevice()) {
        ReadDeviceDefaults(b);
      } else {
        for (int32_t c = 1; c <= TTavro_ChannelData::kChannels; ++c) {
          TScaleInfo& s = info.Scale(c);
          s.AvgValue = 0;
          s.OffsetDiv = 0;
          s.CenterLine = 0;
          if (sensor) {
            s.SetScale(2, -2);
          } else {
            s.SetScale(1, -3);
          }
        }
      }
      // Channel 1 gives the axis its first scale.
      SetUnitsPerDiv(b, info.Scale(1).Value);
      Model->Persist(b).LastRow.fill(-1);
    }
  }
  // Width and height are maximised separately over all screens: 1920x1080 beside 1080x1920 gives
  // 1920x1920. The model thus gets a size that covers the window on whichever monitor it is moved
  // to.
  int32_t w = 0, h = 0;
  int32_t monitors = 0;
  if (const QScreen* primary = QGuiApplication::primaryScreen()) {
    w = primary->geometry().width();
    h = primary->geometry().height();
  }
  for (const QScreen* s : QGuiApplication::screens()) {
    ++monitors;
    w = std::max(w, s->geometry().width());
    h = std::max(h, s->geometry().height());
  }
  Debug(".FormCreate: Screen Width=" + std::to_string(w) + ", Height=" + std::to_string(h) +
        ", MonitorCount=" + std::to_string(monitors));
  Model->SetPersistScreen(w, h);
  Grafik->SetWidthStep(20);
  // Read again because the width step set just above can change the number of points the plot has
  // room for.
  Model->FAnzX = Grafik->GetPointCount();
  Debug(".FormCreate: MaxPixelX=" + std::to_string(Model->MaxPixelX) +
        ", MaxPixelY=" + std::to_string(Model->MaxPixelY) + ", Mitte=" + std::to_string(Model->Mitte));
  if (const TSensorSessionItem* sensor = Model->Info(1).Binding.SensorSession) {
    if (const auto device = sensor->GetDevice()) Grafik->SetIntervalMs(device->GetIntervalMs());
    LeftChannels->SetSelectedChannel(Model->Info(1).Selected);
  }
  SetLabelColors(LeftChannels, FBaseIndex);
  Debug(".FormCreate FLinuxSpecial=" + std::to_string(FLinuxSpecial));
}

// ---- Modes ----

void TGraphicChild::ApplyMode(int32_t base, TGraphicMode mode) {
  // Called for base 1 through SetGraphicMode and for base 2 through SetGraphicModeRight. Setting
  // the mode a base already has is not skipped: store, scales and session are worked through
  // again, only the debug line is left out.
  TGraphInfo& info = Model->Info(base);
  const char* name = base == 2 ? ".SetGraphicModeRight" : ".SetGraphicMode";
  if (mode != info.Mode) Debug(std::string(name) + ": " + std::to_string(static_cast<int32_t>(mode)));
  // The mode is stored first because the store is chosen for the info as a whole, mode included.
  info.Mode = mode;
  ChooseGraphStore(info);
  UpdateDataAvailable(info);
  // The plot's interval is 0 in this mode, and SetIntervalMs returns early for it, so a later
  // interval change does not overwrite the 0.
  if (base == 1 && mode == gmVKPdiff) Grafik->SetIntervalMs(0);
  // Without DefaultSettings the channels keep the scales they have.
  if (DefaultSettings) {
    const TModeScale d = GraphicModeDefaultScale(mode);
    Debug(std::string(name) + ": Default Scale(" + std::to_string(d.Mantissa) + "," +
          std::to_string(d.Exponent) + ")");
    for (int32_t c = 1; c <= TTavro_ChannelData::kChannels; ++c)
      info.Scale(c).SetScale(d.Mantissa, d.Exponent);
    // Channel 1 is the reference of the interval differences.
    if (mode == gmVKPdiff) Selector(base)->SetChannelEnabled(1, false);
  }
  // A mode set on base 1 also takes base 2 along, but only its mode, store and availability;
  // scales and units of base 2 stay. SetGraphicModeRight can give base 2 another mode afterwards.
  if (base == 1) {
    TGraphInfo& second = Model->Info(2);
    second.Mode = mode;
    ChooseGraphStore(second);
    UpdateDataAvailable(second);
  }
  info.ScaleChannelCount = 1;  // the next tick makes the scales equal again
  if (mode == gmSensor) {
    if (base == 1) LeftChannels->SetMouseClickAction(mcaSelectedToggleEnabled);
  } else {
    // Units follow from the mode here. A sensor's unit comes from its device instead, and
    // UpdateDisplay fetches it when it is still empty.
    const std::string unit = GraphicModeUnit(mode);
    for (int32_t c = 1; c <= TTavro_ChannelData::kChannels; ++c) info.Scale(c).UnitText = unit;
  }
  // Stays last, since it may close the window when the new mode does not suit the source.
  UpdateSession(base);
}

void TGraphicChild::SetGraphicMode(TGraphicMode mode) {
  ApplyMode(1, mode);
}

void TGraphicChild::SetGraphicModeRight(TGraphicMode mode) {
  ApplyMode(2, mode);
}

bool TGraphicChild::IsAverage(int32_t base) const {
  // A sensor base has no TavroSession and so counts as not averaging.
  TTavro_SessionItem* s = Model->Info(base).Binding.TavroSession;
  return s != nullptr && s->IsAverageMode();
}

std::string TGraphicChild::GetGraphicModeName() {
  if (!HasSource(1)) return {};
  // The active base may have lost its source; base 1 then stands in, which the check above has
  // shown to have one.
  const int32_t base = HasSource(FBaseIndex) ? FBaseIndex : 1;
  const TBaseInfo& b = Model->Info(base).Binding;
  const std::string friendly = b.Session->GetFriendlyName();
  const std::string letter(1, SessionLetter(b.SessionIndex));
  const std::string prefix = friendly.empty() ? "[" + letter + "] " : "[" + letter + ": " + friendly + "] ";
  return prefix + GraphicModeName(Model->Info(base).Mode, IsAverage(base));
}

std::string TGraphicChild::GetGraphicModeCaption(int32_t base) {
  if (!HasSource(base)) return {};
  if (!IsTavroBase(base)) return "Sensor";
  return GraphicModeCaption(Model->Info(base).Mode, IsAverage(base));
}

bool TGraphicChild::AdjustWidth256() const {
  // The setting has no field of its own: a width step of 256 means on, and 20, as set by
  // FormCreate, means off.
  return Grafik->WidthStep() == 256;
}

void TGraphicChild::SetAdjustWidth256(bool on) {
  Grafik->SetWidthStep(on ? 256 : 20);
  // A new step changes the number of columns, so the model gets the new count before the graph is
  // cleared and started afresh.
  Model->FAnzX = Grafik->GetPointCount();
  ClearGraph();
}

// ---- Caption and sources ----

void TGraphicChild::UpdateCaption() {
  // Model is tested first because HasSource dereferences it.
  if (!Model || !HasSource(1)) return;
  // A title given from outside replaces the built caption. The image name takes it with colons
  // turned into underscores, as file names on Windows may not contain them: "A:1" becomes "A_1".
  if (!Title.empty()) {
    CaptionText = Title;
    ImageName = Title;
    std::replace(ImageName.begin(), ImageName.end(), ':', '_');
  } else {
    const TBaseInfo& b1 = Model->Info(1).Binding;
    const std::string l1(1, SessionLetter(b1.SessionIndex));
    const std::string f1 = b1.Session->GetFriendlyName();
    // For a sensor with letter A and friendly name Lab, without virtual channels, this gives "[A:
    // Lab] Graph: Sensor" and the image name "A_Lab_Sensor". A second source extends the caption
    // only; the image name stays that of base 1.
    CaptionText = (f1.empty() ? "[" + l1 + "]" : "[" + l1 + ": " + f1 + "]") + " Graph";
    if (VirtualChannels) CaptionText += " " + b1.Session->GetVirtualDescription();
    CaptionText += ": " + GetGraphicModeCaption(1);
    ImageName = l1 + (f1.empty() ? "" : "_" + f1) + "_" + GetGraphicModeCaption(1);
    if (HasSource(2)) {
      const TBaseInfo& b2 = Model->Info(2).Binding;
      const std::string l2(1, SessionLetter(b2.SessionIndex));
      const std::string f2 = b2.Session->GetFriendlyName();
      CaptionText +=
          " + " + (f2.empty() ? "[" + l2 + "] " : "[" + l2 + ": " + f2 + "] ") + GetGraphicModeCaption(2);
    }
  }
  setWindowTitle(QString::fromStdString(CaptionWithNumber(CaptionText, SameCaptionNumber())));
  UpdateDataAvailable(Model->Info(1));
  UpdateDataAvailable(Model->Info(2));
}

void TGraphicChild::CloseSelf(const std::string& why) {
  // Both callers' checks leave UpdateSession right after this call, so nothing further is done for
  // a window that is closing.
  DebugError(dbgGraphicChild, DebugName + why);
  close();
}

// Compares the window's base with what the model has bound. The change flags are cleared before
// the checks that may close the window, so one change is handled once.
void TGraphicChild::UpdateSession(int32_t base) {
  if (base != 1 && base != 2) return;
  TBaseInfo& b = BaseOf(base);
  TGraphInfo& info = Model->Info(base);
  bool sourceChanged = false;
  // A change that leaves no session only has its flags cleared; the model's binding is not touched
  // on this path.
  if (b.Changed && !b.Session) {
    b.ClearFlags();
    return;
  }
  if (b.Session && b.Changed) {
    // The old open string has to be taken before BindGraphInfo replaces the binding. It comes from
    // the base if recorded there, else from the session still bound. A different string or a
    // different session object counts as a new source.
    const std::string old = b.OpenString.empty()
                                ? info.Binding.Session ? info.Binding.Session->GetOpenString() : ""
                                : b.OpenString;
    sourceChanged = old != b.Session->GetOpenString() || info.Binding.Session != b.Session;
    b.ClearFlags();
    // A window keeps its kind: a sensor window cannot carry on with a counter source, nor the
    // other way round.
    if (info.Mode == gmSensor && !b.SensorSession) {
      CloseSelf(".UpdateSession: not a Sensor -> close graphic window");
      return;
    }
    if (info.Mode != gmSensor && !b.TavroSession) {
      CloseSelf(".UpdateSession: not a Tavro_Session -> close graphic window");
      return;
    }
    BindGraphInfo(info, b);
  } else if (b.Session != info.Binding.Session) {
    // No change was flagged, yet window and model hold different sessions, so the binding is
    // brought up to date without clearing the graph.
    BindGraphInfo(info, b);
  }
  if (b.Session) {
    // A counter session may deliver only one kind of value; a window whose mode needs the other
    // kind has nothing to draw and closes.
    if (b.CounterSession && b.CounterSession->IsQMJOnly() && info.Mode == gmVKPdiff) {
      CloseSelf(".UpdateSession: QMJ only -> close VKP window");
      return;
    }
    if (b.CounterSession && b.CounterSession->IsVKPOnly() && info.Mode != gmVKPdiff) {
      CloseSelf(".UpdateSession: VKP only -> close QMJ window");
      return;
    }
    if (VirtualChannels && info.GetChannelCount(true) == 0) {
      CloseSelf(".UpdateSession: no more virtual channels -> close QMJ window");
      return;
    }
    if (base == 1) {
      const auto store = TGraphStore::StoreOf(b, info.Mode);
      // Without a store the radio buttons keep the texts they have.
      if (store) {
        RadioShort->setText(QString::fromStdString("1 : " + std::to_string(store->GetScaleFactor(hsShort))));
        RadioLong->setText(QString::fromStdString("1 : " + std::to_string(store->GetScaleFactor(hsLong))));
      }
    }
    // Eight hex digits and the terminator need 9 of the 16 bytes.
    char color[16];
    std::snprintf(color, sizeof color, "%08X", static_cast<unsigned>(b.Session->GetColor()));
    Debug(".UpdateSession(" + std::to_string(base) + "):  Color=" + color +
          ", Friendly=" + b.Session->GetFriendlyName());
    TMDIChild::UpdateSession(base);
    if (info.Mode == gmVKPdiff && b.CounterSession) {
      Debug(".UpdateSession(" + std::to_string(base) +
            "): GraphicMode = gmVKPdiff -> change ChannelColor/Name");
      // Done after the base class's update, so that this mode's names and colours are the ones
      // that remain in the selector.
      const TTavro_ChannelData table = b.CounterSession->GetVKPChannelData();
      TTavro_Channels* sel = Selector(base);
      for (int32_t c = 1; c <= TTavro_ChannelData::kChannels; ++c) {
        sel->SetChannelColor(c, table.GetColor(c));
        sel->ChannelData().SetName(c, table.GetName(c));
      }
      sel->update();
    }
    UpdateCaption();
    UpdatePlotScales();
  }
  // Values of the former source must not run on into the new one's sweep, so the graph is cleared
  // and the base's position goes back to 0 for every horizontal scale.
  if (sourceChanged) {
    Debug(".UpdateSession(" + std::to_string(base) + ") source changed -> ClearGraph");
    ClearGraph();
    for (const THorizontalScale hs : kScales) Model->DataX(base, hs) = 0;
  }
  if (b.Session && b.Session->GetOpenString() == "none") {
    Debug(".UpdateSession(" + std::to_string(base) + ") no connection");
    Grafik->SetMessage(base, "no connection");
  }
  Model->Redraw();
}

void TGraphicChild::ChannelCount() {
  Debug(".ChannelCount");
  // Availability is renewed before the persistence buffers are checked, as a changed channel count
  // can affect both.
  UpdateDataAvailable(Model->Info(1));
  CheckPersistBuffer(1);
}

void TGraphicChild::ChannelCount2nd() {
  Debug(".ChannelCount2nd");
  UpdateDataAvailable(Model->Info(2));
  CheckPersistBuffer(2);
}

void TGraphicChild::DataReset() {
  Model->DataReset();
}

bool TGraphicChild::IsVKPBase(int32_t base) {
  return HasSource(base) && Model->Info(base).Mode == gmVKPdiff;
}

// ---- Display ----

void TGraphicChild::UpdateDisplay() {
  // The display tick. First both bases' channel counts and pending settings are brought up to
  // date, then scales are evened out, and only then does the model draw. An exception in the first
  // two steps is logged and passed on, so no tick follows.
  if (Bases[0].Removed || !HasSource(1)) return;
  if (Model->SerialCheckPending) CheckSerialNumbers();
  int32_t count[2] = {0, 0};
  try {
    for (int32_t b = 1; b <= 2; ++b) {
      TGraphInfo& info = Model->Info(b);
      count[b - 1] = info.GetChannelCount(VirtualChannels);
      // A header that arrived or changed since the binding decides whether
      // the mode has values now.
      UpdateDataAvailable(info);
      if (info.SignalPending) SetSignalIndex(b, 1);
      const TSensorSessionItem* sensor = info.Binding.SensorSession;
      // A device can turn up after the window was created; an empty unit text makes this try again
      // on the next call until a unit is there.
      if (info.Scale(1).UnitText.empty() && sensor && sensor->GetDevice()) {
        ReadDeviceUnitName(b);
        UpdatePlotScales();
      }
    }
    // Base 1 decides: without channels there the tick is left out, even if base 2 has some.
    if (count[0] == 0) {
      Debug(".UpdateDisplay: no channels");
      if (Bases[0].Session->GetOpenString() == "none") {
        Debug(".UpdateDisplay(1) no connection");
        Grafik->SetMessage(1, "no connection");
      }
      return;
    }
    for (int32_t b = 1; b <= 2; ++b) {
      TGraphInfo& info = Model->Info(b);
      // ApplyMode leaves the count at 1. With 8 channels, 1 differs from 8, so channel 1's scale
      // is spread over all 8 and saved; with a single channel nothing needs doing. For a sensor
      // only the count is noted, and its channels keep their own scales.
      if (info.ScaleChannelCount != count[b - 1]) {
        Debug(".UpdateDisplay: base=" + std::to_string(b) + " ScaleChannelCount old=" +
              std::to_string(info.ScaleChannelCount) + " new=" + std::to_string(count[b - 1]));
        info.ScaleChannelCount = count[b - 1];
        if (info.Mode != gmSensor) {
          if (count[b - 1] > 1) {
            Debug(".UpdateDisplay QMJ: same scale for all channels: base=" + std::to_string(b) +
                  " SetRange(" + std::to_string(info.Scale(1).Mantissa) + "," +
                  std::to_string(info.Scale(1).Exponent) + ")");
            info.EqualiseScales(count[b - 1]);
          }
          SaveScale(b);
        }
      }
      Selector(b)->SetMaxChannels(count[b - 1]);
    }
  } catch (const std::exception& e) {
    DebugException(DebugName + ".UpdateDisplay Kanalanzahl failed", e);
    throw;
  }
  const int32_t fresh = Model->Tick();
  if (fresh > 0 && FLinuxSpecial < 2) {
    // The first two ticks that draw data grow the window by 2 pixels and
    // shrink it back, so that the plot is laid out again.
    Debug(".UpdateDisplay FLinuxSpecial=" + std::to_string(FLinuxSpecial) + " Bounds=" + BoundsToStr(this));
    const QRect g = geometry();
    if (FLinuxSpecial == 0) {
      Debug(".UpdateDisplay Bounds ändern");
      setGeometry(g.x() + 2, g.y() + 2, g.width() + 2, g.height() + 2);
      // At the work area's edge the grown frame stays inside; the way back
      // undoes exactly what was done.
      KeepInWorkArea(*this);
      // Kept as a difference, so a window moved between the two ticks shrinks where it now stands.
      // From (100, 50) at 647x284 the window grows to (102, 52) at 649x286 and the step is (2, 2,
      // 2, 2); if the corner was pushed back to (100, 50), it is (0, 0, 2, 2).
      FLinuxStep = QRect(geometry().topLeft() - g.topLeft(), geometry().size() - g.size());
      FLinuxSpecial = 1;
    } else {
      Debug(".UpdateDisplay Bounds zurückändern");
      setGeometry(g.x() - FLinuxStep.x(), g.y() - FLinuxStep.y(), g.width() - FLinuxStep.width(),
                  g.height() - FLinuxStep.height());
      FLinuxSpecial = 2;
    }
    Debug(".UpdateDisplay Bounds=" + BoundsToStr(this));
  }
}

void TGraphicChild::ClearGraph() {
  Model->ClearGraph();
}

void TGraphicChild::ClearPersist(int32_t base, int32_t channel) {
  Model->ClearPersistIntern(base, channel);
}

void TGraphicChild::PhaseDiffResetted() {
  Debug(".PhaseDiffResetted");
  // Channel -1 stands for all channels. Both bases are cleared whether or not a second source is
  // present.
  Model->ClearPersistIntern(1, -1);
  Model->ClearPersistIntern(2, -1);
  Grafik->ResetLines();
}

void TGraphicChild::SetIntervalMs(int32_t intervalMs) {
  // In this mode the plot's interval stays at the 0 set by ApplyMode.
  if (Model->Info(1).Mode == gmVKPdiff) return;
  const int32_t old = IntervalMs;
  IntervalMs = intervalMs;
  Debug(".SetIntervalMs: " + std::to_string(intervalMs));
  const auto store = TGraphStore::StoreOf(Model->Info(1).Binding, Model->Info(1).Mode);
  const int32_t factor = store ? store->GetScaleFactor(Model->HScale) : 1;
  // IntervalMs keeps the plain value, while the plot gets the time per drawn point: with a factor
  // of 5, 100 ms become 500 ms.
  Grafik->SetIntervalMs(factor * intervalMs);
  // The envelope was collected at the old interval; it is dropped only on a real change, so
  // repeating the same value costs nothing.
  if (old != intervalMs) {
    Debug(".SetIntervalMs changed: old=" + std::to_string(old) + " new=" + std::to_string(intervalMs) +
          " -> clear persist");
    ClearPersist(1, -1);
  }
}

void TGraphicChild::UpdateOptions(int32_t) {
  const auto settings = GetZRVSettings();
  // Without settings the plot falls back to a default-constructed TFormatSettings.
  Grafik->ApplyOptions(settings ? settings->FormatSettingsWin() : TFormatSettings{});
}

void TGraphicChild::FormResize() {
  Debug(".FormResize: Bounds=" + BoundsToStr(this));
  TMDIChild::FormResize();
  if (!HasSource(1)) return;
  Model->Resize(Grafik->GetPointCount());
  Debug(".FormResize END");
}

void TGraphicChild::GrafikDrawMeasurement() {
  // InEvent marks changes the program makes itself, as in ResetSelectorMarks; answering them here
  // could start a redraw from within a redraw.
  if (Model->InEvent) return;
  // The plot was laid out anew: a changed column count is a resize.
  if (HasSource(1) && Grafik->GetPointCount() != Model->FAnzX) {
    Model->Resize(Grafik->GetPointCount());
  } else {
    Model->Redraw();
  }
}

void TGraphicChild::FormClose() {
  Debug(".FormClose: Width=" + std::to_string(width()) + ", Height=" + std::to_string(height()));
  TMDIChild::FormClose();
  for (int32_t b = 1; b <= 2; ++b) {
    // Lets go of sessions and stores while the window object may live on. UpdateDisplay,
    // UpdateCaption and FormResize then stop at their HasSource checks.
    Model->Info(b).Binding = TBaseInfo{};
    Model->Info(b).Store.reset();
  }
}

bool TGraphicChild::eventFilter(QObject* watched, QEvent* event) {
  // The cast below holds because the sender is one of the two selectors, and the position is
  // relative to it. The event is still handed to the base class and not swallowed here.
  if (event->type() == QEvent::MouseMove && (watched == LeftChannels || watched == RightChannels)) {
    const QPoint p = static_cast<QMouseEvent*>(event)->position().toPoint();
    auto* sender = static_cast<TTavro_Channels*>(watched);
    GuardedHandler(".ChannelsMouseMove", [&] { ChannelsMouseMove(sender, p.x(), p.y()); });
  }
  return TMDIChild::eventFilter(watched, event);
}

QPushButton* TGraphicChild::Button(const std::string& name) const {
  // Finds a button by the object name the form gave it; an unknown name gives null.
  return findChild<QPushButton*>(QString::fromStdString(name));
}

QRadioButton* TGraphicChild::Radio(int32_t hs) const {
  // Any value other than hsShort and hsLong ends at the 1 : 1 button.
  return hs == hsShort ? RadioShort : hs == hsLong ? RadioLong : Radio1;
}

int32_t TGraphicChild::SelectorMark(int32_t base) const {
  if (IsSensorBase(base)) return Model->Info(base).Selected;
  return HasSource(2) ? -1 : 0;
}

void TGraphicChild::ResetSelectorMarks(int32_t activeBase) {
  // Set while the selectors are changed, so that code testing InEvent can tell this from a click.
  // Only the active side keeps a mark; the other gets 0.
  TFlagSet inEvent(Model->InEvent);
  if (activeBase == 2) {
    RightChannels->SetSelectedChannel(SelectorMark(2));
    LeftChannels->SetSelectedChannel(0);
  } else {
    LeftChannels->SetSelectedChannel(SelectorMark(1));
    RightChannels->SetSelectedChannel(0);
  }
  LeftChannels->update();
  RightChannels->update();
}

void TGraphicChild::SetLabelColors(TTavro_Channels* selector, int32_t base) {
  int32_t c = selector->SelectedChannel();
  // The marks -1 and 0 name no single channel, so the base's selected channel lends its colour:
  // with mark 0 and Selected 3, Label1 takes the colour of channel 3.
  if (c < 1) c = Model->Info(base).Selected;
  FillBackground(Label1, ToQColor(selector->GetChannelColor(c)));
  const TBaseInfo& b = Model->Info(base).Binding;
  if (b.Session) FillBackground(Label2, ToQColor(b.Session->GetColor()));
}

}  // namespace zrv
