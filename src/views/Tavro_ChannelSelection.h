// State of a channel selector, free of the GUI: its own channel table, which
// channels have a cell (VisibleMask), the selected channel and its frame
// colours, the click modes and what each cell looks like. The widget
// (Tavro_Channels.h) adds layout, painting and the mouse.
//
// Events fire after the change, in the order the click mode makes the
// changes. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "data/Tavro_ChannelData.h"
#include "foundation/App_Settings.h"

namespace zrv {

enum TTavro_ChannelMouseClickAction : int32_t {
  mcaToggleEnabled = 0,          // on <-> off
  mcaTogglePersist = 1,          // persistence mark on <-> off
  mcaNone = 2,                   // clicks do nothing, cells show no ids
  mcaSelectedToggleEnabled = 3,  // switch on, select, or switch off
  mcaToggleEnabledPersist = 4,   // off -> on -> on with mark -> off
};

constexpr TColor kSelectedColor1Default = 0x0000FF;  // red
constexpr TColor kSelectedColor2Default = 0x00FFFF;  // yellow
constexpr TColor kSelectionOrange = 0x0080FF;
constexpr TColor kEmptyCellFill = 0x808080;     // grey: a cell past the last channel
constexpr TColor kDisabledCellFill = 0xC0C0C0;  // silver: a channel switched off
constexpr TColor kPersistBoxFill = 0x00FFFF;    // yellow

// What one cell shows.
struct TChannelCellLook {
  TColor Fill = 0;
  TColor TextColor = 0;
  bool Bold = false;
  bool Selected = false;         // a frame of 4 pixels in FrameColor
  TColor FrameColor = 0xFFFFFF;  // otherwise a 1-pixel white grid line
  bool ShowText = false;
  std::string Text;
  bool PersistMark = false;  // the yellow box in the lower right third
  TColor PersistTextColor = 0;
};

class TTavro_ChannelSelection {
 public:
  using TChannelEvent = std::function<void(int32_t channel, bool value)>;

  TTavro_ChannelSelection();

  // The embedded table; its operations (SetId, SetName, ...) are used
  // directly by owners.
  TTavro_ChannelData& Table() { return FTable; }
  const TTavro_ChannelData& Table() const { return FTable; }

  // A copy of Data replaces the table (link, Count and Selected included).
  void SetChannelData(const TTavro_ChannelData& data);
  // As SetChannelData, then the enabled and persistence flags of all 24
  // channels from flagSource; saved at once when the selector is linked.
  void SetChannelDataAndFlags(const TTavro_ChannelData& data, const TTavro_ChannelData& flagSource);

  int32_t MaxChannels() const { return FTable.Count; }
  // Above 24 becomes 24; below 1 or the current value changes nothing.
  // True when the count changed (the owner lays out again).
  bool SetMaxChannels(int32_t value);
  uint32_t VisibleMask() const { return FVisibleMask; }
  bool SetVisibleMask(uint32_t mask);  // true when it changed
  int32_t VisibleCount() const;
  bool IsChannelVisible(int32_t channel) const;
  // A channel of this selector that has a cell: 1..MaxChannels and visible.
  bool IsChannelCell(int32_t channel) const;

  int32_t SelectedChannel() const { return FTable.Selected; }
  void SetSelectedChannel(int32_t channel);
  bool NoSelection() const { return FTable.Selected == -1; }
  TColor SelectedColor1() const { return FSelectedColor1; }
  TColor SelectedColor2() const { return FSelectedColor2; }
  void SetSelectedColor1(TColor color);
  void SetSelectedColor2(TColor color);

  TTavro_ChannelMouseClickAction MouseClickAction() const { return FMouseClickAction; }
  void SetMouseClickAction(TTavro_ChannelMouseClickAction action);
  bool ForceOneEnabled() const { return FForceOneEnabled; }
  void SetForceOneEnabled(bool value) { FForceOneEnabled = value; }

  bool GetChannelEnabled(int32_t channel) const { return FTable.GetEnabled(channel); }
  // With ForceOneEnabled the last enabled visible channel stays on: Beep and
  // nothing else.
  void SetChannelEnabled(int32_t channel, bool enabled);
  bool GetChannelPersist(int32_t channel) const { return FTable.GetPersist(channel); }
  // A disabled channel cannot be marked.
  void SetChannelPersist(int32_t channel, bool persist);

  // A click on the cell of a channel, by the click mode; a channel without a
  // cell changes nothing.
  void Click(int32_t channel);

  TChannelCellLook CellLook(int32_t channel) const;
  // The cell of an exported legend: the fixed red/yellow pair, the channel
  // number instead of the id, no persistence mark.
  TChannelCellLook LegendCellLook(int32_t channel) const;

  // Link the selector and read or write the table's flags and both
  // selection colours under prefix.
  void ReadSettings(std::shared_ptr<TAppSettings> settings, const std::string& prefix);
  void SaveSettings(std::shared_ptr<TAppSettings> settings, const std::string& prefix);
  const std::shared_ptr<TAppSettings>& Settings() const { return FSettings; }
  const std::string& Prefix() const { return FPrefix; }

  TChannelEvent OnChannelEnabled;
  TChannelEvent OnChannelSelected;  // value is always true
  TChannelEvent OnPersistEnabled;
  std::function<void()> Beep;
  std::function<void()> Repaint;

 private:
  TChannelCellLook BaseLook(int32_t channel) const;
  void DoRepaint();
  void WriteColor(const char* suffix, TColor color);

  TTavro_ChannelData FTable;
  uint32_t FVisibleMask = 0xFFFFFFFF;
  TColor FSelectedColor1 = kSelectedColor1Default;
  TColor FSelectedColor2 = kSelectedColor2Default;
  TTavro_ChannelMouseClickAction FMouseClickAction = mcaToggleEnabled;
  bool FForceOneEnabled = false;
  std::shared_ptr<TAppSettings> FSettings;
  std::string FPrefix;
};

}  // namespace zrv
