/*
 * Holds the state of a channel selector, decides what a click changes and reports changes through
 * callbacks that may be unset. Click turns the click mode into calls of the enable, persist and
 * select setters, so their guards and events apply there as well. The setters for the enabled and
 * persist flags ignore calls that change nothing, then store the flag, repaint and fire the event
 * last, so that a handler reads the new state. ReadSettings or SaveSettings sets the link to the
 * store; from then on a changed frame colour is written at once.
 */
#include "views/Tavro_ChannelSelection.h"

#include <utility>

#include "foundation/Tavro_Convert.h"
#include "views/Tavro_ChannelLayout.h"

namespace zrv {

TTavro_ChannelSelection::TTavro_ChannelSelection() {
  FTable.Init(ctkChannels);
}

void TTavro_ChannelSelection::SetChannelData(const TTavro_ChannelData& data) {
  FTable = data;
  DoRepaint();
}

void TTavro_ChannelSelection::SetChannelDataAndFlags(const TTavro_ChannelData& data,
                                                     const TTavro_ChannelData& flagSource) {
  FTable = data;
  // The flags are overwritten before saving so that the store receives those of flagSource, not
  // those of data. No enabled or persist event fires for the difference.
  FTable.Enabled = flagSource.Enabled;
  FTable.Persist = flagSource.Persist;
  if (FSettings) SaveSettings(FSettings, FPrefix);
  DoRepaint();
}

bool TTavro_ChannelSelection::SetMaxChannels(int32_t value) {
  if (value > TTavro_ChannelData::kChannels) value = TTavro_ChannelData::kChannels;
  if (value < 1 || value == FTable.Count) return false;
  FTable.Count = value;
  return true;
}

bool TTavro_ChannelSelection::SetVisibleMask(uint32_t mask) {
  if (mask == FVisibleMask) return false;
  FVisibleMask = mask;
  return true;
}

int32_t TTavro_ChannelSelection::VisibleCount() const {
  return CountVisibleChannels(FVisibleMask, FTable.Count);
}

bool TTavro_ChannelSelection::IsChannelVisible(int32_t channel) const {
  // The range test keeps the shift count within 0..31; shifting a 32-bit value by more is
  // undefined.
  return channel >= 1 && channel <= 32 && (FVisibleMask & (1u << (channel - 1))) != 0;
}

bool TTavro_ChannelSelection::IsChannelCell(int32_t channel) const {
  return channel <= FTable.Count && channel <= TTavro_ChannelData::kChannels && IsChannelVisible(channel);
}

// There is no range check: -1 means no selection, and Click passes 0 after switching the selected
// channel off. The event fires for such values too, before the repaint.
void TTavro_ChannelSelection::SetSelectedChannel(int32_t channel) {
  if (channel != FTable.Selected) {
    FTable.Selected = channel;
    if (OnChannelSelected) OnChannelSelected(channel, true);
  }
  DoRepaint();
}

void TTavro_ChannelSelection::SetSelectedColor1(TColor color) {
  if (color != FSelectedColor1) {
    FSelectedColor1 = color;
    WriteColor("SelectedColor1", color);
  }
  DoRepaint();
}

void TTavro_ChannelSelection::SetSelectedColor2(TColor color) {
  if (color != FSelectedColor2) {
    FSelectedColor2 = color;
    WriteColor("SelectedColor2", color);
  }
  DoRepaint();
}

void TTavro_ChannelSelection::SetMouseClickAction(TTavro_ChannelMouseClickAction action) {
  FMouseClickAction = action;
  DoRepaint();
}

void TTavro_ChannelSelection::SetChannelEnabled(int32_t channel, bool enabled) {
  // A channel outside the selector has no flag to change; an event for it
  // would send owners to a channel they do not have.
  if (channel < 1 || channel > FTable.Count) return;
  if (enabled == GetChannelEnabled(channel)) return;
  if (FForceOneEnabled && !enabled) {
    // Counted before the change, so a visible channel counts itself: 1 means that it is the last
    // one on, and the request is refused with nothing stored.
    int32_t on = 0;
    for (int32_t n = 1; n <= FTable.Count; ++n) {
      if (GetChannelEnabled(n) && IsChannelVisible(n)) ++on;
    }
    if (on < 2) {
      if (Beep) Beep();
      return;
    }
  }
  FTable.SetEnabled(channel, enabled);
  DoRepaint();
  if (OnChannelEnabled) OnChannelEnabled(channel, enabled);
}

void TTavro_ChannelSelection::SetChannelPersist(int32_t channel, bool persist) {
  if (channel < 1 || channel > FTable.Count) return;
  if (persist == GetChannelPersist(channel)) return;
  if (persist && !GetChannelEnabled(channel)) return;
  FTable.SetPersist(channel, persist);
  DoRepaint();
  if (OnPersistEnabled) OnPersistEnabled(channel, persist);
}

void TTavro_ChannelSelection::Click(int32_t channel) {
  if (!IsChannelCell(channel)) return;
  const bool enabled = GetChannelEnabled(channel);
  switch (FMouseClickAction) {
    case mcaToggleEnabled:
      SetChannelEnabled(channel, !enabled);
      break;
    case mcaTogglePersist:
      SetChannelPersist(channel, !GetChannelPersist(channel));
      break;
    case mcaNone:
      break;
    case mcaSelectedToggleEnabled:
      // With channel 3 selected, a click on the enabled channel 5 selects it; the next click
      // switches it off and sets the selection to 0. With no selection (-1) an enabled channel
      // goes off at the first click.
      if (!enabled) {
        SetChannelEnabled(channel, true);
      } else if (FTable.Selected != -1 && FTable.Selected != channel) {
        SetSelectedChannel(channel);
      } else {
        SetChannelEnabled(channel, false);
        // ForceOneEnabled may have refused the switch-off; the selection is then kept.
        if (!GetChannelEnabled(channel)) SetSelectedChannel(0);
      }
      break;
    case mcaToggleEnabledPersist:
      if (!enabled) {
        SetChannelEnabled(channel, true);
        // A mark left over from before is removed so that the cycle starts at on without mark.
        SetChannelPersist(channel, false);
      } else if (!GetChannelPersist(channel)) {
        SetChannelPersist(channel, true);
      } else {
        // The mark goes first, so its event precedes the enabled one. When ForceOneEnabled refuses
        // the second step, the channel stays on without its mark.
        SetChannelPersist(channel, false);
        SetChannelEnabled(channel, false);
      }
      break;
  }
}

TChannelCellLook TTavro_ChannelSelection::BaseLook(int32_t channel) const {
  TChannelCellLook look;
  if (GetChannelEnabled(channel)) {
    look.Fill = FTable.GetColor(channel);
    look.TextColor = GetContrastTextColor(look.Fill);
  } else if (!IsChannelCell(channel)) {
    look.Fill = kEmptyCellFill;
    look.TextColor = 0xFFFFFF;
  } else {
    look.Fill = kDisabledCellFill;
    look.TextColor = 0x808080;
    look.Bold = true;
  }
  look.Selected = channel == FTable.Selected;
  return look;
}

TChannelCellLook TTavro_ChannelSelection::CellLook(int32_t channel) const {
  TChannelCellLook look = BaseLook(channel);
  if (look.Selected) {
    // The frame takes the second colour where the first would vanish in the fill, and on an orange
    // fill.
    look.FrameColor =
        look.Fill == FSelectedColor1 || look.Fill == kSelectionOrange ? FSelectedColor2 : FSelectedColor1;
  }
  look.ShowText = FMouseClickAction != mcaNone && IsChannelCell(channel);
  if (look.ShowText) look.Text = FTable.GetId(channel);
  look.PersistMark = GetChannelPersist(channel);
  look.PersistTextColor = GetContrastTextColor(kPersistBoxFill);
  return look;
}

TChannelCellLook TTavro_ChannelSelection::LegendCellLook(int32_t channel) const {
  TChannelCellLook look = BaseLook(channel);
  if (look.Selected) {
    look.FrameColor = look.Fill == kSelectedColor1Default || look.Fill == kSelectionOrange
                          ? kSelectedColor2Default
                          : kSelectedColor1Default;
  }
  look.ShowText = IsChannelCell(channel);
  if (look.ShowText) look.Text = std::to_string(channel);
  return look;
}

void TTavro_ChannelSelection::ReadSettings(std::shared_ptr<TAppSettings> settings,
                                           const std::string& prefix) {
  FSettings = std::move(settings);
  FPrefix = prefix;
  FTable.ReadFlags(FSettings, FPrefix);
  // A null store clears the link: the colours stay as they are and WriteColor writes nothing
  // afterwards.
  if (!FSettings) return;
  FSelectedColor1 = FSettings->ReadInteger(FPrefix + "SelectedColor1", FSelectedColor1);
  FSelectedColor2 = FSettings->ReadInteger(FPrefix + "SelectedColor2", FSelectedColor2);
}

void TTavro_ChannelSelection::SaveSettings(std::shared_ptr<TAppSettings> settings,
                                           const std::string& prefix) {
  // SetChannelDataAndFlags passes FSettings and FPrefix themselves: the pointer arrives as a copy,
  // so moving it back restores the same link, and assigning the prefix to itself changes nothing.
  FSettings = std::move(settings);
  FPrefix = prefix;
  if (!FSettings) return;
  TAppSettingsUpdate bracket(*FSettings);
  FTable.SaveFlags(FSettings, FPrefix);
  FSettings->WriteInteger(FPrefix + "SelectedColor1", FSelectedColor1);
  FSettings->WriteInteger(FPrefix + "SelectedColor2", FSelectedColor2);
}

void TTavro_ChannelSelection::DoRepaint() {
  if (Repaint) Repaint();
}

void TTavro_ChannelSelection::WriteColor(const char* suffix, TColor color) {
  if (FSettings) FSettings->WriteInteger(FPrefix + suffix, color);
}

}  // namespace zrv
