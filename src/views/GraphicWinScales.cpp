// TGraphicChild: scales on the axes, range buttons, centring, the channel
// selectors' events, the sensor signal and the settings keys.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QToolTip>
#include <cmath>

#include "foundation/Format.h"
#include "foundation/ZRV_DebugConf.h"
#include "foundation/ZRV_Settings.h"
#include "sessions/ZRV_SensorDevice.h"
#include "sessions/ZRV_SensorSession.h"
#include "sessions/ZRV_Sessions.h"
#include "views/GraphicCenter.h"
#include "views/GraphicStore.h"
#include "views/GraphicWin.h"
#include "views/QtGuard.h"
#include "views/Tavro_ChannelLayout.h"
#include "views/Tavro_Channels.h"
#include "views/Tavro_Plot.h"

namespace zrv {

namespace {

// Channels are numbered from 1, so the loops below run up to and including this value, and a
// stored or computed selection beyond it is not accepted.
constexpr int32_t kChannels = TTavro_ChannelData::kChannels;

// Gives null both for a base without a sensor session and for a sensor session that has no device
// yet. Callers use that one answer to skip the per-signal grouping or to put off a signal choice.
std::shared_ptr<TZRV_BaseSensorDevice> DeviceOf(const TGraphInfo& info) {
  return info.Binding.SensorSession ? info.Binding.SensorSession->GetDevice() : nullptr;
}

std::string B(int32_t base) {
  return std::to_string(base);
}

}  // namespace

// One static set serves every graphic window. It is returned by reference, so a dialog assigned
// here is seen by all of them. An entry may be empty, and the centring methods test for that
// before use.
TGraphCenterDialogs& GraphCenterDialogs() {
  static TGraphCenterDialogs dialogs;
  return dialogs;
}

// ---- Scales on the axes ----

void TGraphicChild::SetUnitsPerDiv(int32_t base, double value) {
  // The axis gets the value before the equality test below, so the plot is refreshed even when the
  // model already holds the same number.
  Grafik->SetUnitsPerDiv(base, value);
  TGraphInfo& info = Model->Info(base);
  if (value == info.UnitsPerDiv) return;
  Debug(".SetUnitsPerDiv(" + B(base) + "): " + FloatToStrGeneral(value));
  info.UnitsPerDiv = value;
  // Persistent traces were drawn with the old scale and would no longer fit, so they are cleared
  // before the redraw. A base without a store just remembers the value, since it has nothing to
  // draw.
  if (info.Store) {
    Model->ClearPersistIntern(base, -1);
    UpdatePlotScales();
    Model->Redraw();
  }
}

// Copies the selected channel's colour, unit and centre line of both bases to the plot. Nothing
// here watches the model, so a method that changes the selection, mode, unit or centre line has to
// call this afterwards, or the axes keep showing the previous channel.
void TGraphicChild::UpdatePlotScales() {
  for (int32_t b = 1; b <= 2; ++b) {
    TGraphInfo& info = Model->Info(b);
    const int32_t c = info.Selected;
    const TScaleInfo& s = info.Scale(c);
    Grafik->SetAxisColor(b, static_cast<int32_t>(Selector(b)->GetChannelColor(c)));
    Grafik->SetUnitText(b, s.UnitText);
    Grafik->SetPercent(b, info.Mode == gmFreqRel);
    Grafik->SetAbsolute(b, info.Mode == gmSensor, s.CenterLine);
  }
}

// ---- Range buttons ----

void TGraphicChild::ButtonRangeClick(QObject* sender) {
  // The two inner buttons step Diff by one and the two outer ones step Faktor by one. A sender
  // that is none of the four is ignored.
  if (sender == BtnRange_mm) {
    DoRange(0, -1);
  } else if (sender == BtnRange_m) {
    DoRange(-1, 0);
  } else if (sender == BtnRange_p) {
    DoRange(1, 0);
  } else if (sender == BtnRange_pp) {
    DoRange(0, 1);
  }
}

// Steps the selected channel's mantissa and exponent and gives the result to the channels that
// share its signal. With a sensor whose channels 1 to 4 carry signals 1, 1, 2, 2 and channel 3
// selected, channels 3 and 4 change while 1 and 2 keep their scale. Without a device all channels
// take the new scale.
void TGraphicChild::DoRange(int32_t diff, int32_t faktor) {
  const int32_t base = FBaseIndex;
  TGraphInfo& info = Model->Info(base);
  const int32_t selected = info.Selected;
  int32_t m = info.Scale(selected).Mantissa;
  int32_t e = info.Scale(selected).Exponent;
  // Built before the step, so both log lines carry the old pair and can be matched to each other.
  const std::string head = ".DoRange(" + std::to_string(m) + "," + std::to_string(e) + ")";
  Debug(head + ": Diff=" + std::to_string(diff) + ", Faktor=" + std::to_string(faktor));
  // Changes m and e in place, within the limits that belong to the current mode.
  GraphicRangeStep(m, e, diff, faktor, GraphicRangeLimits(info.Mode));
  // A sensor's channels change with the selected one's signal only.
  const auto device = DeviceOf(info);
  const int32_t signal = device ? device->GetChannelSignal(selected) : 0;
  for (int32_t c = 1; c <= kChannels; ++c) {
    if (device && device->GetChannelSignal(c) != signal) continue;
    info.Scale(c).SetScale(m, e);
  }
  Debug(head + ": RangeDiff=" + std::to_string(m) + ", RangeFaktor=" + std::to_string(e));
  // Has to follow the loop: the value passed on is the one SetScale has just worked out for the
  // selected channel.
  SetUnitsPerDiv(base, info.Scale(selected).Value);
  SaveScale(base);
}

// ---- Centring ----

void TGraphicChild::BtnCenterClick() {
  // A counter is centred at once on its newest values. A sensor goes through its dialog for the
  // button as well, so both entry points do the same for it.
  if (IsTavroBase(FBaseIndex)) {
    CenterCounter(FBaseIndex, true);
  } else {
    CenterSensor();
  }
}

void TGraphicChild::ShowCenterDialog() {
  if (IsTavroBase(FBaseIndex)) {
    CenterCounter(FBaseIndex, false);
  } else {
    CenterSensor();
  }
}

// Centres every channel of a counter on its own value: the newest one when immediate, otherwise
// the one confirmed in the dialog. The dialog is required for the second way only; the first works
// without it.
void TGraphicChild::CenterCounter(int32_t base, bool immediate) {
  TGraphInfo& info = Model->Info(base);
  if (!info.Binding.Session) return;
  const auto dialog = GraphCenterDialogs().Tavro;
  if (dialog) dialog->SetCaption(GetGraphicModeName());
  Model->FResultArray.clear();
  TTavro_ChannelData table = info.Binding.Session->GetChannelData();
  // The same horizontal scale picks both the values and the plot position they are read at, so the
  // two have to come from one call.
  const THorizontalScale hs = Model->EffectiveHScale();
  int32_t format = 0;
  // In this mode the channels stand for other quantities, so the table handed to the dialog comes
  // from the counter session instead of the ordinary channel data.
  if (info.Mode == gmVKPdiff && info.Binding.CounterSession)
    table = info.Binding.CounterSession->GetVKPChannelData();
  TGraphStore store(info.Binding, info.Mode);
  Model->FResultArray = store.GetLastValues(info.Mode, hs, VirtualChannels, Model->PlotX(base, hs), format);
  if (!immediate) {
    if (!dialog) {
      Debug(".CenterCounter: no centre dialog");
      return;
    }
    dialog->InitSession(info.Binding.Session, table);
    dialog->SetCenterValues(Model->FResultArray, format);
    // Cancelling leaves the centres and the persistence as they were, because both are changed
    // further down only.
    if (dialog->ShowModal() != kModalOk) return;
    // The newest values were only the dialog's proposal. They are replaced by its rows, with row 1
    // landing at index 0 and so belonging to channel 1.
    Model->FResultArray.clear();
    for (int32_t row = 1; row <= dialog->RowCount(); ++row)
      Model->FResultArray.push_back(dialog->GetCenterValue(row));
  }
  // The list may be longer than the set of scales, for instance when the dialog has more rows;
  // surplus entries are dropped instead of indexing past the last channel.
  const auto n = std::min<std::size_t>(Model->FResultArray.size(), kChannels);
  for (std::size_t i = 0; i < n; ++i) {
    // A channel without a newest value keeps its centre: a NaN centre would
    // hide the channel's line for good.
    const double v = Model->FResultArray[i];
    // List positions start at 0 and channels at 1: the value at index 2 becomes the centre of
    // channel 3.
    if (std::isfinite(v)) info.Scale(static_cast<int32_t>(i) + 1).Center = v;
  }
  // Older traces were placed around the previous centres and would not line up with new ones.
  Model->ClearPersistIntern(base, -1);
}

void TGraphicChild::CenterSensor() {
  const int32_t base = FBaseIndex;
  TGraphInfo& info = Model->Info(base);
  const auto dialog = GraphCenterDialogs().Sensor;
  // Unlike a counter, a sensor has no way to be centred without the dialog, so a missing one ends
  // the method quietly.
  if (!info.Binding.Session || !dialog) return;
  const TScaleInfo& s = info.Scale(info.Selected);
  dialog->SetColor(static_cast<int32_t>(info.Binding.Session->GetColor()));
  dialog->SetCaption(GetGraphicModeName());
  dialog->SetCenterValue(s.AvgValue);
  dialog->SetOffset(s.OffsetDiv);
  if (dialog->ShowModal() != kModalOk) return;
  const double a = dialog->GetCenterValue();
  const int32_t o = dialog->GetOffset();
  // Must be worked out before SetSensorCenter. s refers to the model's own scale, which that call
  // overwrites, so a later comparison would find no difference.
  const bool changed = a != s.AvgValue || o != s.OffsetDiv;
  // Called even for unchanged input, which brings the other channels of the same signal to the
  // same centre and works out the centre line again. Only the redraw is saved.
  SetSensorCenter(o, a);
  if (changed) {
    UpdatePlotScales();
    Model->Redraw();
  }
}

// Sets centre and offset on all channels that share the selected one's signal, as they are drawn
// on one axis. The offset counts divisions: a centre of 20 with an offset of 3 and 0.5 units per
// division puts the centre line at 20 - 3 * 0.5 = 18.5.
void TGraphicChild::SetSensorCenter(int32_t offsetDiv, double avgValue) {
  TGraphInfo& info = Model->Info(FBaseIndex);
  const auto device = DeviceOf(info);
  const int32_t signal = device ? device->GetChannelSignal(info.Selected) : 0;
  for (int32_t c = 1; c <= kChannels; ++c) {
    // Signal 0 means no grouping, so every channel is set. The test also protects the call after
    // it: without a device the signal is 0 and the null pointer is not reached.
    if (signal != 0 && device->GetChannelSignal(c) != signal) continue;
    TScaleInfo& s = info.Scale(c);
    s.AvgValue = avgValue;
    s.OffsetDiv = offsetDiv;
    s.CenterLine = avgValue - offsetDiv * info.UnitsPerDiv;
  }
}

// ---- Channel selectors ----

void TGraphicChild::ChannelEnabled(TTavro_Channels* sender, int32_t channel, bool enabled) {
  // Events that arise while the window itself changes a selector are dropped here; otherwise such
  // a change would alter the active base and start extra redraws.
  if (Model->InEvent || !HasSource(1)) return;
  if (sender == RightChannels && !HasSource(2)) return;
  Debug(".ChannelEnabled[" + sender->objectName().toStdString() + "] Channel=" + std::to_string(channel) +
        ", enabled=" + BoolToStr(enabled));
  // The selector last used decides the active base, which the range buttons, the centring and the
  // persistence dialog then work on.
  FBaseIndex = sender == RightChannels ? 2 : 1;
  ResetSelectorMarks(FBaseIndex);
  SetLabelColors(sender, FBaseIndex);
  if (enabled) CheckPersistBuffer(FBaseIndex);
  // A negative number names no channel. The marks and colours are still brought up to date, but
  // the plot is not redrawn.
  if (channel >= 0) Model->Redraw();
}

// Turns a click on a selector into the base's selection. A positive number is the clicked channel,
// 0 asks for the next channel that is on, and a negative number keeps the selection but still
// refreshes marks, scale and plot.
void TGraphicChild::ChannelSelected(TTavro_Channels* sender, int32_t channel) {
  if (Model->InEvent) return;
  const int32_t base = sender == RightChannels ? 2 : 1;
  FBaseIndex = base;
  if (!HasSource(base)) return;
  ResetSelectorMarks(base);
  TGraphInfo& info = Model->Info(base);
  const int32_t s = info.Selected;
  if (channel == 0) {
    const int32_t n = info.GetChannelCount(VirtualChannels);
    // Searches from the current selection upwards. With 3 selected and 1 and 5 on, the selection
    // moves to 5; a selected channel that is still on keeps its place.
    for (int32_t c = s; c <= n; ++c) {
      if (sender->GetChannelEnabled(c)) {
        info.Selected = c;
        break;
      }
    }
    // True only when the upward search found nothing, so the search starts again from channel 1.
    // With 3 selected and only 1 on, this ends at 1. With no channel on, the selection stays as it
    // was.
    if (!sender->GetChannelEnabled(info.Selected)) {
      for (int32_t c = 1; c <= s; ++c) {
        if (sender->GetChannelEnabled(c)) {
          info.Selected = c;
          break;
        }
      }
    }
  } else if (channel > 0) {
    // On a counter the selection follows the lowest channel that is on. With 2 and 4 on and a
    // click on 4, channel 4 is switched off and 2 becomes the selection.
    if (IsTavroBase(base)) {
      int32_t first = 0;
      for (int32_t c = 1; c <= kChannels && first == 0; ++c)
        if (sender->GetChannelEnabled(c)) first = c;
      // With no channel on, the clicked one stays the selection.
      if (first != 0 && first != channel) {
        // Without the flag, switching the channel off would come back through ChannelEnabled in
        // the middle of this method.
        TFlagSet inEvent(Model->InEvent);
        sender->SetChannelEnabled(channel, false);
        channel = first;
      }
    }
    info.Selected = channel;
  }
  if (info.Selected < 1 || info.Selected > kChannels) info.Selected = 1;
  {
    TFlagSet inEvent(Model->InEvent);
    sender->SetSelectedChannel(SelectorMark(base));
  }
  SaveSelected();
  SetLabelColors(sender, base);
  const double value = info.Scale(info.Selected).Value;
  Debug(".ChannelSelected(" + sender->objectName().toStdString() + ") FBaseIndex=" + B(base) +
        ": selected=" + std::to_string(info.Selected) + " UnitsPerDiff=" + FloatToStrGeneral(value));
  // This returns early when the newly selected channel has the same value as the old one. The two
  // calls after it are therefore needed to bring over the new colour, unit and centre line.
  SetUnitsPerDiv(base, value);
  UpdatePlotScales();
  Model->Redraw();
}

void TGraphicChild::ChannelsMouseMove(TTavro_Channels* sender, int32_t x, int32_t y) {
  if (sender != LeftChannels && sender != RightChannels) return;
  int32_t col = -1, row = -1;
  std::string hint;
  // The channel under the cell, as the selector numbers it (two-column
  // selectors count across the columns, not by row).
  if (CellAtPixel(x, y, sender->CellSize(), sender->ColCount(), sender->RowCount(), col, row)) {
    const int32_t channel = sender->CellToChannel(col, row);
    if (channel >= 1 && channel <= sender->GetMaxChannels()) hint = sender->ChannelData().GetName(channel);
  }
  const QString text = QString::fromStdString(hint);
  // Mouse moves arrive many times within one cell. Leaving here keeps a tip that is already
  // showing from being hidden at each of them.
  if (text == sender->toolTip()) return;
  sender->setToolTip(text);
  QToolTip::hideText();
}

void TGraphicChild::SetChannelEnabledActive(int32_t channel, bool on) {
  Selector(FBaseIndex)->SetChannelEnabled(channel, on);
}

void TGraphicChild::SetChannelPersistActive(int32_t channel, bool on) {
  Selector(FBaseIndex)->SetChannelPersist(channel, on);
}

// ---- Buttons ----

void TGraphicChild::ButtonClick(QObject* sender) {
  if (sender == BtnGraphClear) {
    ClearGraph();
  } else if (sender == BtnSaveImage) {
    SaveImage();
  } else if (sender == BtnGraphPersist) {
    ShowPersistDialog();
  }
}

void TGraphicChild::HorizontalScaleClick(QObject* sender) {
  THorizontalScale hs;
  if (sender == Radio1) {
    hs = hsNone;
  } else if (sender == RadioShort) {
    hs = hsShort;
  } else if (sender == RadioLong) {
    hs = hsLong;
  } else {
    return;
  }
  Debug(".HorizontalScaleClick: old=" + std::to_string(Model->HScale) + ", new=" + std::to_string(hs));
  // Choosing the scale that is already set must not clear the plot.
  if (hs == Model->HScale) return;
  Model->HScale = hs;
  if (FSettings && !SettingsPrefix.empty()) FSettings->WriteInteger(SettingsPrefix + "HScale", hs);
  const auto store = TGraphStore::StoreOf(Model->Info(1).Binding, Model->Info(1).Mode);
  // One plotted point covers the store's scale factor times the base interval: a factor of 10
  // makes it ten times as long. The first source decides for the whole window, and without a store
  // the factor is 1.
  Grafik->SetIntervalMs((store ? store->GetScaleFactor(hs) : 1) * IntervalMs);
  // Points drawn with the old interval would stand at wrong times on the new axis, so they go
  // before the redraw.
  Grafik->Clear();
  Model->Redraw();
}

// ---- Sensor signals ----

void TGraphicChild::SetSignalIndex(int32_t base, int32_t value) {
  // Held by pointer because it exists only when there are settings. It lives until the method
  // returns and so also spans the SaveSelected at the end.
  std::unique_ptr<TAppSettingsUpdate> update;
  if (FSettings) update = std::make_unique<TAppSettingsUpdate>(*FSettings);
  TGraphInfo& info = Model->Info(base);
  // Any other number leaves signal and channels alone; only the current selections are written.
  if (value >= 1 && value <= 5) {
    Debug(".SetSignalIndex: base=" + B(base) + ", Value=" + std::to_string(value));
    info.SignalIndex = value;
    TTavro_Channels* sel = Selector(base);
    if (const auto device = DeviceOf(info)) {
      info.SignalPending = false;
      info.SignalName = device->GetSignalName(value);
      // Comes before the loops, which take their bounds from the selector's maximum.
      sel->SetMaxChannels(device->GetActiveChannelCount());
      {
        TFlagSet inEvent(Model->InEvent);
        // 0 marks that no channel has matched yet, so the first match becomes the selection. If
        // the channels carry signals 1, 1, 2, 2 and the value is 2, channels 3 and 4 go on and 3
        // is selected.
        info.Selected = 0;
        for (int32_t c = 1; c <= sel->GetMaxChannels(); ++c) {
          const bool on = device->GetChannelSignal(c) == value;
          sel->SetChannelEnabled(c, on);
          if (on && info.Selected == 0) info.Selected = c;
        }
        // Channels the device does not have are switched off too, so that none stays on from an
        // earlier device.
        for (int32_t c = sel->GetMaxChannels() + 1; c <= kChannels; ++c) sel->SetChannelEnabled(c, false);
      }
      if (DefaultSettings) {
        for (int32_t c = 1; c <= kChannels; ++c)
          info.Scale(c).AvgValue = device->GetSignalInfo(device->GetChannelSignal(c)).DisplayCentre;
      }
      sel->SetSelectedChannel(info.Selected);
      const double v = info.Scale(info.Selected).Value;
      Debug(".SetSignalIndex: base=" + B(base) + ", SelectedChannel=" + std::to_string(info.Selected) +
            ", UnitsPerDiff=" + FloatToStrGeneral(v));
      SetUnitsPerDiv(base, v);
      UpdatePlotScales();
    } else {
      // Without a device the channels of the signal are unknown. The choice is kept as pending
      // with a stand-by name such as Signal_2, and selector and scales stay untouched.
      info.SignalPending = true;
      info.SignalName = "Signal_" + std::to_string(value);
    }
  }
  SaveSelected();
}

void TGraphicChild::ReadDeviceDefaults(int32_t base) {
  TGraphInfo& info = Model->Info(base);
  const auto device = DeviceOf(info);
  if (!device) {
    DebugError(dbgGraphicChild, DebugName + ".ReadDeviceDefaults base=" + B(base) + " Device missing");
    return;
  }
  Debug(".ReadDeviceDefaults base=" + B(base));
  for (int32_t c = 1; c <= kChannels; ++c) {
    const TSensorSignalInfo si = device->GetSignalInfo(device->GetChannelSignal(c));
    TScaleInfo& s = info.Scale(c);
    s.AvgValue = si.DisplayCentre;
    // With an offset of 0 the centre line equals the centre, so both can be set directly.
    s.CenterLine = si.DisplayCentre;
    s.OffsetDiv = 0;
    s.UnitText = si.Unit;
    s.SetStoredScale(si.StepMantissa, si.StepExponent, 2, -2);
  }
  // ReadSettings loads device defaults only in state 0, so 1 keeps it from loading them twice.
  // State 2 stands for values restored from the settings.
  info.DefaultsState = 1;
}

void TGraphicChild::ReadDeviceUnitName(int32_t base) {
  TGraphInfo& info = Model->Info(base);
  const auto device = DeviceOf(info);
  if (!device) {
    DebugError(dbgGraphicChild, DebugName + ".ReadDeviceUnitName base=" + B(base) + " Device missing");
    return;
  }
  Debug(".ReadDeviceUnitName base=" + B(base));
  // Only the units are renewed; unlike ReadDeviceDefaults, this keeps the user's centres and
  // scales.
  for (int32_t c = 1; c <= kChannels; ++c) info.Scale(c).UnitText = device->GetChannelUnit(c);
}

// ---- Settings ----

void TGraphicChild::SaveScale(int32_t base) {
  Debug(".SaveScale(" + B(base) + ")");
  // A window that was never read or saved has no keys of its own yet.
  if (!FSettings || SettingsPrefix.empty()) return;
  // Writes through the window's own settings and prefix, not through arguments. When SaveSettings
  // calls this, those two must already name the same place.
  TAppSettings& s = *FSettings;
  TAppSettingsUpdate update(s);
  const TGraphInfo& info = Model->Info(base);
  const int32_t n = ClampRangeChannels(info.ScaleChannelCount);
  const TFormatSettings fs = s.FormatSettings();
  // ReadSettings uses this count to know how many scale keys to look for. Base 2, channel 3 is
  // stored under the prefix followed by Scale_2_3.
  s.WriteInteger(SettingsPrefix + "RangeChannels" + B(base), n);
  for (int32_t c = 1; c <= n; ++c) {
    s.WriteString(SettingsPrefix + "Scale_" + B(base) + "_" + std::to_string(c),
                  FormatScaleSetting(info.Scales[static_cast<std::size_t>(c)], fs));
  }
}

void TGraphicChild::SaveSelected() {
  if (!FSettings || SettingsPrefix.empty()) return;
  FSettings->WriteInteger(SettingsPrefix + "Selected1", Model->Info(1).Selected);
  FSettings->WriteInteger(SettingsPrefix + "Selected2", Model->Info(2).Selected);
}

void TGraphicChild::SaveSettings(std::shared_ptr<TAppSettings> settings, const std::string& prefix) {
  if (!settings) return;
  TAppSettingsUpdate update(*settings);
  TMDIChild::SaveSettings(settings, prefix);
  TAppSettings& s = *settings;
  // From version 3 on, a scale is one combined text per channel, and ReadSettings no longer looks
  // at the separate older keys.
  s.RaiseIniVersion(3);
  for (int32_t b = 1; b <= 2; ++b) {
    s.WriteInteger(prefix + "GraphicMode" + B(b), Model->Info(b).Mode);
    s.WriteBool(prefix + "Adjust256", AdjustWidth256());
    SaveScale(b);
    s.WriteInteger(prefix + "Selected" + B(b), Model->Info(b).Selected);
  }
  s.WriteInteger(prefix + "HScale", Model->HScale);
}

// Restores both bases, then the horizontal scale. The mode comes first for each base because the
// fallback scales depend on it, and the units per division come last because they need the final
// selection and its scale.
void TGraphicChild::ReadSettings(std::shared_ptr<TAppSettings> settings, const std::string& prefix) {
  if (!settings) return;
  TMDIChild::ReadSettings(settings, prefix);
  TAppSettings& s = *settings;
  const TFormatSettings fs = s.FormatSettings();
  const int32_t iniVersion = s.GetIniVersion();
  for (int32_t b = 1; b <= 2; ++b) {
    TGraphInfo& info = Model->Info(b);
    const int32_t mode = s.ReadInteger(prefix + "GraphicMode" + B(b), info.Mode);
    // The mode is a byte: other numbers keep the current mode.
    const auto m = mode >= 0 && mode <= 255 ? static_cast<TGraphicMode>(mode) : info.Mode;
    if (b == 1) {
      SetGraphicMode(m);
    } else {
      SetGraphicModeRight(m);
    }
    // State 2 marks values that belong to the stored window, so SetSecondSession will not replace
    // them with defaults.
    if ((b == 1 && !DefaultSettings) || (b == 2 && SecondSessionIndex != -1)) {
      info.DefaultsState = 2;
    } else if (info.DefaultsState == 0 && DeviceOf(info)) {
      ReadDeviceDefaults(b);
    }
    SetAdjustWidth256(s.ReadBool(prefix + "Adjust256", false));
    const int32_t storedCount = s.ReadInteger(prefix + "RangeChannels" + B(b), 0);
    // The count comes from a file and bounds the channel loop, so it is limited before use.
    const int32_t n = ClampRangeChannels(storedCount);
    if (n != storedCount)
      DebugError(dbgGraphicChild, DebugName + ".ReadSettings RangeChannels" + B(b) + "=" +
                                      std::to_string(storedCount) + " -> " + std::to_string(n));
    for (int32_t c = 1; c <= n; ++c) {
      TScaleInfo& sc = info.Scale(c);
      const std::string key = B(b) + "_" + std::to_string(c);
      TStoredScale stored;
      const TScaleParse parse = ParseScaleSetting(s.ReadString(prefix + "Scale_" + key, ""), fs, stored);
      if (parse == TScaleParse::Full) {
        const TModeScale d = GraphicModeDefaultScale(info.Mode);
        sc.SetStoredScale(stored.Mantissa, stored.Exponent, d.Mantissa, d.Exponent);
        sc.AvgValue = stored.AvgValue;
        sc.OffsetDiv = stored.OffsetDiv;
      } else if (parse == TScaleParse::Bad || iniVersion >= 3) {
        // A value that is no number is reported and handled like a short one:
        // the rest of the window still comes back.
        if (parse == TScaleParse::Bad)
          DebugError(dbgGraphicChild, DebugName + ".ReadSettings Scale_" + key + " is no scale -> kept");
        // Only the offset is reset; scale and centre keep what the mode or the device defaults
        // gave them.
        sc.OffsetDiv = 0;
      } else {
        // Settings older than version 3 hold each part under its own key, such as RangeDiff1_2 for
        // base 1, channel 2. A missing part keeps the current value.
        const int32_t mantissa = s.ReadInteger(prefix + "RangeDiff" + key, sc.Mantissa);
        const int32_t exponent = s.ReadInteger(prefix + "RangeFaktor" + key, sc.Exponent);
        const TModeScale d = GraphicModeDefaultScale(info.Mode);
        sc.SetStoredScale(mantissa, exponent, d.Mantissa, d.Exponent);
        sc.AvgValue = s.ReadFloat(prefix + "AvgValue" + key, sc.AvgValue);
        sc.OffsetDiv = s.ReadInteger(prefix + "OffsetDiv" + key, 0);
      }
      // The centre line is not stored but derived, with each channel's own scale: a centre of 100,
      // an offset of 2 and 5 units per division give 90.
      sc.CenterLine = sc.AvgValue - sc.OffsetDiv * sc.Value;
    }
    // A selection outside the channels would index past the scales.
    const int32_t selected = s.ReadInteger(prefix + "Selected" + B(b), info.Selected);
    if (selected >= 1 && selected <= kChannels) info.Selected = selected;
    if (HasSource(b)) {
      CheckPersistBuffer(b);
      const double v = info.Scale(info.Selected).Value;
      Debug(".ReadSettings(" + B(b) + "): Selected=" + std::to_string(info.Selected) +
            ", UnitsPerDiv=" + FloatToStrGeneral(v));
      SetUnitsPerDiv(b, v);
    }
  }
  const int32_t hs = s.ReadInteger(prefix + "HScale", 0);
  // A number outside the known scales falls back to hsNone, so that Radio is asked for a valid
  // one.
  Model->HScale = hs >= hsNone && hs <= hsLong ? static_cast<THorizontalScale>(hs) : hsNone;
  Radio(Model->HScale)->setChecked(true);
  if (HasSource(1)) {
    if (HasSource(2)) {
      RightChannels->SetSelectedChannel(SelectorMark(2));
      SetLabelColors(RightChannels, 2);
    } else {
      // A sensor shows its selected channel; a counter gets 0 in place of a channel number.
      LeftChannels->SetSelectedChannel(IsSensorBase(1) ? Model->Info(1).Selected : 0);
      SetLabelColors(LeftChannels, 1);
    }
  }
  Debug(".ReadSettings FLinuxSpecial=" + std::to_string(FLinuxSpecial));
}

}  // namespace zrv
