// TGraphicChild: the second source (binding, serial-number comparison), the
// persistence handlers and dialog, and the image export.
#include <QLabel>
#include <QPushButton>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Format.h"
#include "foundation/ZRV_Common.h"
#include "foundation/ZRV_DebugConf.h"
#include "foundation/ZRV_Settings.h"
#include "sessions/Tavro_Sessions.h"
#include "sessions/ZRV_SensorSession.h"
#include "sessions/ZRV_Sessions.h"
#include "views/GraphicCenter.h"
#include "views/GraphicExport.h"
#include "views/GraphicPersistDialog.h"
#include "views/GraphicStore.h"
#include "views/GraphicWin.h"
#include "views/QtGuard.h"
#include "views/Tavro_Channels.h"
#include "views/Tavro_Colors.h"
#include "views/Tavro_Plot.h"

namespace zrv {

namespace {

constexpr THorizontalScale kScales[] = {hsNone, hsShort, hsLong};
// Stands for a serial number that is not known yet; the comparison then waits instead of treating
// two unknown numbers as equal.
constexpr uint32_t kUnknownSerial = 0xFFFFFFFFu;

std::string Hex8(uint32_t v) {
  // Eight hexadecimal digits and the closing zero byte. Short numbers are padded, so 0x1A2B gives
  // 00001A2B.
  char text[9];
  std::snprintf(text, sizeof text, "%08X", v);
  return text;
}

// The program's settings win; the session's are the fallback. The result can be null, and
// SaveImage then proposes no folder.
std::shared_ptr<TZRVSettings> ProgramSettings(const TBaseInfo& base) {
  if (auto s = GetZRVSettings()) return s;
  return base.Session ? base.Session->GetSettings() : nullptr;
}

}  // namespace

// Returned by reference so that the program can assign the one shared dialog. Until then it is
// empty, and ShowPersistDialog just logs that and returns.
std::shared_ptr<IGraphPersistDialog>& GraphPersistDialog() {
  static std::shared_ptr<IGraphPersistDialog> dialog;
  return dialog;
}

// ---- Second source ----

void TGraphicChild::SetSecondSession(std::shared_ptr<TSessionItem> session) {
  TMDIChild::SetSecondSession(session);
  TGraphInfo& g1 = Model->Info(1);
  TGraphInfo& g2 = Model->Info(2);
  {
    // The selectors' own events must not answer the changes made here.
    TFlagSet inEvent(Model->InEvent);
    // The new binding has to be in place first: stores, device and counter session of the second
    // base are all read from it below.
    BindGraphInfo(g2, Bases[1]);
    Model->SensorFollows = false;
    const bool two = session != nullptr;
    ColorPanel2->setVisible(two);
    RightPanel->setVisible(two);
    if (two) {
      // The window is being restored when the session is the one its settings named. That decides
      // below whether stored choices are kept or the defaults apply.
      const bool restored = static_cast<int32_t>(session->GetIndex()) == SecondSessionIndex;
      FillBackground(ColorPanel2, ToQColor(session->GetColor()));
      const TTavro_ChannelData table =
          VirtualChannels ? session->GetVirtualChannelData() : session->GetChannelData();
      if (restored) {
        // A restored window keeps its own on/off and persistence choices.
        const TTavro_ChannelData own = RightChannels->ChannelData();
        RightChannels->SetChannelDataAndFlags(table, own);
      } else {
        RightChannels->SetChannelData(table);
      }
      LeftChannels->SetMouseClickAction(mcaSelectedToggleEnabled);
      RightChannels->SetMouseClickAction(mcaSelectedToggleEnabled);
      FBaseIndex = 2;
      // Read and plot positions of both bases start over, not just the new one's, so that the two
      // sources run from a common beginning.
      for (int32_t b = 1; b <= 2; ++b) {
        for (const THorizontalScale hs : kScales) {
          Model->DataX(b, hs) = -1;
          Model->PlotX(b, hs) = 0;
        }
        Model->Info(b).LastTimeStamp = -1;
      }
      // Each source is offset by the other's time-stamp count at the binding.
      const int32_t count1 = g1.Store && g1.Store->IsQMJ() ? g1.Store->GetTimeCount() : -1;
      const int32_t count2 = g2.Store && g2.Store->IsQMJ() ? g2.Store->GetTimeCount() : -1;
      if (count2 >= 0) g1.TimeCountOffset = count2;
      if (count1 >= 0) g2.TimeCountOffset = count1;
      Model->ResetZoom();
      if (!restored) {
        g2.Selected = 1;
        // State 2 would protect the previous source's restored values, so it is withdrawn and the
        // defaults below apply to the new source.
        if (g2.DefaultsState == 2) g2.DefaultsState = 0;
      }
      if (g2.DefaultsState != 2) {
        const TSensorSessionItem* sensor = g2.Binding.SensorSession;
        if (sensor && sensor->GetDevice()) {
          // Centres, units and scales come from the device when there is one. A sensor still
          // without a device gets neutral values and an empty unit.
          ReadDeviceDefaults(2);
        } else {
          // A counter keeps its mode's unit on the axis.
          const std::string unit = sensor ? std::string() : GraphicModeUnit(g2.Mode);
          for (int32_t c = 1; c <= TTavro_ChannelData::kChannels; ++c) {
            TScaleInfo& s = g2.Scale(c);
            s.AvgValue = 0;
            s.CenterLine = 0;
            s.OffsetDiv = 0;
            s.UnitText = unit;
            if (sensor) {
              s.SetScale(2, -2);
            } else {
              s.SetScale(1, -3);
            }
          }
        }
      }
      // Follows the defaults because it needs the selected channel's final value.
      SetUnitsPerDiv(2, g2.Scale(g2.Selected).Value);
      Model->Persist(2).LastRow.fill(-1);
      RightChannels->SetSelectedChannel(IsSensorBase(2) ? g2.Selected : -1);
      LeftChannels->SetSelectedChannel(IsSensorBase(1) ? g1.Selected : -1);
      SetLabelColors(RightChannels, 2);
      // The stored index is used up at the first source that does not match, so a later one is not
      // mistaken for the restored one.
      if (!restored) SecondSessionIndex = -1;
    } else {
      // The right selector is hidden now, so the active base must return to the first source.
      FBaseIndex = 1;
      if (IsSensorBase(1)) {
        LeftChannels->SetMouseClickAction(mcaSelectedToggleEnabled);
        LeftChannels->SetSelectedChannel(g1.Selected);
      } else {
        LeftChannels->SetMouseClickAction(mcaToggleEnabled);
        LeftChannels->SetSelectedChannel(0);
      }
    }
    Model->SerialCheckPending = false;
    if (IsTavroBase(2)) {
      TMDIChild::UpdateSession(2);
      // Only two counters can be compared; with any other pair nothing waits
      // for serial numbers (a YDW second source would never start).
      Model->SerialCheckPending =
          g1.Binding.CounterSession != nullptr && g2.Binding.CounterSession != nullptr;
      // The numbers may still be unknown here. The pending flag then stays set and
      // CheckSerialNumbers repeats the comparison later.
      if (Model->SerialCheckPending) CompareSerialNumbers(".SetSecondSession");
    }
    if (IsSensorBase(2)) {
      // Set only for the mixed pair, a sensor added to a first source that is no sensor.
      Model->SensorFollows = !IsSensorBase(1);
      // The mode must be set before the store is chosen, as both are read from the same g2.
      g2.Mode = gmSensor;
      ChooseGraphStore(g2);
      UpdateDataAvailable(g2);
    }
    UpdatePlotScales();
    UpdateCaption();
    Grafik->SetTwoAxes(two);
    // Read after the axes are switched, so that the count belongs to the final layout.
    Model->FAnzX = Grafik->GetPointCount();
    Debug(".SetSecondSession FAnzX=" + std::to_string(Model->FAnzX));
  }
  // Placed after the block, when the event flag has been released again.
  DataReset();
}

// Decides how the two counters are matched. Equal serial numbers ask for equal time stamps,
// different ones for equal time counts, so exactly one of the two flags is set. False means that
// nothing was decided, and flags and pending state are unchanged.
bool TGraphicChild::CompareSerialNumbers(const std::string& where) {
  TTavroSessionItem* c1 = Model->Info(1).Binding.CounterSession;
  TTavroSessionItem* c2 = Model->Info(2).Binding.CounterSession;
  if (c1 == nullptr || c2 == nullptr) return false;
  const uint32_t s1 = c1->GetSerialNumber();
  const uint32_t s2 = c2->GetSerialNumber();
  if (s1 == kUnknownSerial || s2 == kUnknownSerial) return false;
  Model->FSameTimestampsNeeded = s1 == s2;
  Model->FSameTimeCountNeeded = !Model->FSameTimestampsNeeded;
  Model->SerialCheckPending = false;
  Debug(where + " SerialNumber=" + Hex8(s1) + "/" + Hex8(s2) +
        ", SameTimestampsNeeded=" + BoolToStr(Model->FSameTimestampsNeeded));
  return true;
}

void TGraphicChild::CheckSerialNumbers() {
  // A second counter that went away leaves nothing to compare.
  if (!Model->Info(1).Binding.CounterSession || !Model->Info(2).Binding.CounterSession) {
    // Without this the window would go on waiting for a number that can no longer arrive.
    Model->SerialCheckPending = false;
    return;
  }
  CompareSerialNumbers(".UpdateDisplay");
}

// ---- Persistence ----

void TGraphicChild::CheckPersistBuffer(int32_t base) {
  Model->CheckPersistBuffer(base);
}

void TGraphicChild::ChannelsPersistEnabled(TTavro_Channels* sender, int32_t channel, bool enabled) {
  Debug(".ChannelsPersistEnabled(" + sender->objectName().toStdString() +
        ") Channel=" + std::to_string(channel) + ", enabled=" + BoolToStr(enabled));
  // The buffer is checked before the redraw that will use it; switching persistence off needs no
  // buffer.
  if (enabled) CheckPersistBuffer(sender == RightChannels ? 2 : 1);
  Model->Redraw();
}

void TGraphicChild::ShowPersistDialog() {
  const auto dialog = GraphPersistDialog();
  if (!dialog || !HasSource(1)) {
    Debug(".ShowPersistDialog: no dialog");
    return;
  }
  // The dialog shows the base its choices apply to: the active one.
  const int32_t base = HasSource(FBaseIndex) ? FBaseIndex : 1;
  TTavro_Channels* sel = Selector(base);
  const TGraphInfo& info = Model->Info(base);
  const int32_t n = info.GetChannelCount(VirtualChannels);
  dialog->SetCompactLayout(info.Mode == gmVKPdiff);
  dialog->SetMaxChannels(n);
  dialog->SetChannelData(sel->ChannelData());
  dialog->ShowFirstPage();
  dialog->SetColor(static_cast<int32_t>(info.Binding.Session->GetColor()));
  dialog->SetCaption(Caption());
  dialog->AdjustHeight();
  // Cancelling changes nothing, since the dialog's choices are read only from here on.
  if (dialog->ShowModal() != kModalOk) return;
  for (int32_t c = 1; c <= n; ++c)
    if (dialog->GetChannelClear(c)) Model->ClearPersistIntern(base, c);
  // Channels switched on first, so that their persistence can be set; those
  // switched off last, so that their persistence is switched off too.
  for (int32_t c = 1; c <= n; ++c)
    if (dialog->GetChannelEnabled(c)) sel->SetChannelEnabled(c, true);
  for (int32_t c = 1; c <= n; ++c) sel->SetChannelPersist(c, dialog->GetChannelPersist(c));
  for (int32_t c = 1; c <= n; ++c)
    if (!dialog->GetChannelEnabled(c)) sel->SetChannelEnabled(c, false);
  sel->update();
  Model->CheckPersistBuffer(base);
  Model->Redraw();
}

// ---- Image export ----

void TGraphicChild::SaveImage() {
  std::vector<TLegendColumn> legend;
  // The legend gets one column per source, each with the session's letter and name and the
  // channels of its selector.
  for (int32_t b = 1; b <= (HasSource(2) ? 2 : 1); ++b) {
    if (!HasSource(b)) continue;
    const TBaseInfo& binding = Model->Info(b).Binding;
    TLegendColumn col;
    col.Header = LegendHeader(SessionLetter(binding.SessionIndex), binding.Session->GetFriendlyName());
    col.Selector = Selector(b);
    col.Channels = LegendChannels(*Selector(b), Model->Info(b).GetChannelCount(VirtualChannels));
    col.BlackOnWhite = b == 1;
    legend.push_back(std::move(col));
  }
  // The picture is composed before the file dialog opens, so it shows the plot as it was at the
  // click, even if data arrive while the user picks a name.
  const QImage image = ComposeGraphicImage(*Grafik, GetGraphicModeCaption(1), legend);
  const std::shared_ptr<TZRVSettings> settings = ProgramSettings(Model->Info(1).Binding);
  TSaveDialogRequest request;
  request.InitialDir = settings ? settings->GetLogRootFolder() : std::string();
  request.FileName = GraphicImageFileName(ImageName, Now());
  const TSaveFileDialog& dialog = GraphicSaveDialog();
  const std::string file = dialog ? dialog(request) : std::string();
  // No name means that the user cancelled or that there is no save dialog; neither is reported as
  // an error.
  if (file.empty()) return;
  try {
    SaveGraphicImage(image, file);
    Debug(".SaveImage to " + file);
  } catch (const std::exception& e) {
    // A failed write is logged and shown to the user, and the exception ends here instead of
    // reaching the button's event handler.
    DebugException(DebugName + ".SaveImage to " + file + " failed", e);
    ShowErrorBox("Saving image to \"" + file + "\" failed", "Save Messages");
  }
}

}  // namespace zrv
