// The rules of the view selection dialogs, without a screen: what a source
// offers (TViewSourceInfo, read once from a session), the graphic view
// selection as a model of its controls (TGraphicViewModel: which buttons are
// shown, enabled and checked, the channel tables of both axes, the OK rule,
// the layout), the text view selection's captions and column arrays, the
// centre dialogs' number formats and the persistence dialog's tables. The
// dialogs (GraphicViewSelection, TextViewSelection, PersistSelection,
// GraphCenterDialogs) only mirror these and forward the operator's clicks.
// Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data/Tavro_ChannelData.h"
#include "foundation/Format.h"

namespace zrv {

class TSessionItem;

// ---- What a source offers to the selection dialogs ----

struct TViewSourceInfo {
  std::weak_ptr<TSessionItem> Session;  // never keeps the source alive
  int32_t Type = 255;                   // 0 counter, 1 and 2 sensors, 3 raw QMJ, 4 YDW; 255 none
  char Letter = 'A';
  std::string FriendlyName;
  TColor Color = kClBtnFace;
  bool HasQMJ = false;
  bool HasVKP = false;
  int32_t StoreCount = 0;  // channel count of the (QMJ, YDW or sensor) store
  int32_t VKPCount = 0;    // channel count of the VKP store
  int32_t VirtualCount = 0;
  int32_t VKPVirtualCount = 0;
  std::string VirtualDescription;
  std::string VKPVirtualDescription;
  TTavro_ChannelData Channels;
  TTavro_ChannelData VirtualChannels;
  TTavro_ChannelData VKPChannels;
  TTavro_ChannelData VKPVirtualChannels;
  uint8_t ScramblerState = 0;
  int32_t IntervalMs = 0;
  int32_t LRTCards = 0;
  bool RawMode = false;
  std::array<bool, 6> ValueTypes{};     // of the QMJ or YDW store
  std::array<bool, 4> VKPValueTypes{};  // of the VKP store

  bool IsCounter() const { return Type == 0; }
  bool IsYDW() const { return Type == 4; }
  bool IsSensor() const { return Type == 1 || Type == 2; }
  bool IsTavro() const { return Type == 0 || Type == 4; }
};

// Reads what the dialogs need of a session; a null session gives Type 255.
TViewSourceInfo DescribeSource(const std::shared_ptr<TSessionItem>& session);
// The letter, then ": " and the friendly name when there is one.
std::string SourceEntryText(char letter, const std::string& friendlyName);

// ---- Text view selection ----

// The tau factors of the Allan ladder 1, 2, 5 .. 1000000.
const std::array<int32_t, 19>& TauFactors();
// interval x factor in ms below 1000 ("500 ms"), else whole seconds with the
// remainder dropped ("2 s" for 2500 ms); never overflows.
std::string TauCaption(int32_t intervalMs, int32_t factor);

enum class TTextKind {
  None,
  QMJStandard,
  QMJVirtual,
  QMJRaw,
  QMJAllan,
  QMJAllanVirtual,
  VKPStandard,
  VKPVirtual,
  YDWStandard,
  YDWVirtual,
  YDWAllan,
  YDWAllanVirtual,
  Sensor,
  Other,
};
// Length of the column array of a kind: 6 values, 19 taus, 4 VKP, 1 single
// column (raw, sensor, other types), 0 without a kind.
int32_t TextColumnLength(TTextKind kind);

// ---- Centre dialogs ----

// Format 1: exponent form with 8 significant digits and an exponent of at
// least two digits ("1.2345678E-07"); 2: fixed with 2 decimals; other:
// fixed with 11 decimals. NaN and infinities as "NAN", "INF", "-INF".
std::string FormatCenterValue(double value, int32_t format, const TFormatSettings& fs);
// The track bar's range -4..4; anything else is 0.
int32_t ClampCenterOffset(int32_t divisions);
constexpr int32_t kCenterOffsetMin = -4;
constexpr int32_t kCenterOffsetMax = 4;
// A centre text as typed: blanks around it and thousands separators ignored.
// False when it is no number.
bool ParseCenterValue(const std::string& text, const TFormatSettings& fs, double& value);

// ---- Persistence selection ----

// The three tables of the persistence dialog from the window's table: page 1
// without persist marks, page 2 with every channel on and the persist marks,
// page 3 with nothing on.
struct TPersistTables {
  TTavro_ChannelData ChannelOnOff;
  TTavro_ChannelData PersistOnOff;
  TTavro_ChannelData ClearPersist;
  int32_t EnabledCount = 0;
};
TPersistTables MakePersistTables(const TTavro_ChannelData& table);

// ---- Graphic view selection ----

enum TViewSourceKind : uint8_t { vskNone = 0, vskQMJ = 1, vskVKP = 2, vskYDW = 3, vskSensor = 4 };

// One control of the dialog as the model sees it.
struct TCtl {
  bool Visible = true;
  bool Enabled = true;
  bool Checked = false;
};

class TGraphicViewModel {
 public:
  // The source-kind buttons (one radio group in the source panel).
  enum TSourceButton : int32_t { sbQMJ, sbVKP, sbQMJvirtual, sbVKPvirtual, sbYDW, sbYDWvirtual, sbCount };
  static constexpr int32_t kModes = 11;
  static bool IsAllanMode(int32_t mode) { return mode >= 8 && mode <= 10; }
  // Design sizes of the groups (pixels), used by AdjustLayout.
  struct TLayout {
    int32_t CaptionPanel = 0, LabelChildCaption = 0, gbStandardDouble = 0, gbSource = 0, gbChannels = 0,
            gbQMJ = 0, rgVKP = 0, gbTitle = 0, ButtonPanel = 0, ClientHeight = 0, SourcePanelHeight = 0;
    int32_t gbStandardDoubleTop = 0, gbSourceTop = 0, gbChannelsTop = 0, gbQMJTop = 0, rgVKPTop = 0,
            gbTitleTop = 0, ButtonPanelTop = 0;
  };
  struct TDesign {
    int32_t CaptionPanel = 24, LabelChildCaption = 20, gbStandardDouble = 48, SourcePanelTop = 44,
            OneRowHeight = 24, TwoRowHeight = 48, ChannelsHeight = 130, ChannelsHeightVKP = 88, gbQMJ = 130,
            rgVKP = 48, gbTitle = 52, ButtonPanel = 44;
  };

  struct TSide {
    TViewSourceKind Kind = vskNone;
    TViewSourceInfo Source;  // Type 255 without a session
    int32_t EnabledCount = 0;
    TTavro_ChannelData ChannelData;  // preset of the axis
    int32_t PresetMode = -1;
    // The axis's two selectors: the 6 x 4 one and the 12 x 2 VKP one.
    TTavro_ChannelData Channels;
    int32_t ChannelsMax = 24;
    bool ChannelsVisible = true;
    TTavro_ChannelData VKPChannels;
    int32_t VKPChannelsMax = 24;
    bool VKPChannelsVisible = false;
    bool ButtonsVisible = true;  // All / None
    int32_t ComboIndex = -1;
    std::vector<int32_t> Combo;  // entries: positions in Sources
    bool HasSession() const { return Source.Type != 255; }
  };

  TGraphicViewModel();

  // ---- Interfaces of the caller ----
  void SetNewWindow(bool isNew);
  void FillComboSource(const std::vector<TViewSourceInfo>& sources);
  void SetChannelData(int32_t side, int32_t mode, const TTavro_ChannelData& table);
  void SetAllanMode(int32_t mode);
  // Sources by position in the list given to FillComboSource (-1: none).
  void SetSessions(int32_t first, int32_t second);
  void SetSource(int32_t source, int32_t side);
  bool GetChannelData(int32_t side, TTavro_ChannelData& table, int32_t& mode) const;
  // Positions in the source list; -1 for none.
  int32_t GetSourceLeft() const;
  int32_t GetSourceRight() const;
  int32_t GetAllanMode() const;
  bool IsVirtual() const;
  std::string GetWindowTitle() const;

  // ---- Handlers ----
  void ComboSourceChange(int32_t side, int32_t index);
  void ClickSourceButton(TSourceButton button);
  void ClickMode(int32_t mode);
  void ClickStandardDouble(bool isDouble);
  void EnableChannel(int32_t side, bool vkpSelector, int32_t channel, bool enabled);
  void SelectAll(int32_t side, bool all);
  void SetDefaultTitle(bool on);
  void SetWindowTitleText(const std::string& text) { TitleText = text; }

  // ---- State shown by the dialog ----
  const TSide& Side(int32_t side) const { return FSide[side == 2 ? 1 : 0]; }
  const std::vector<TViewSourceInfo>& Sources() const { return FSources; }
  std::string ComboText(int32_t side, int32_t entry) const;
  int32_t Mode() const { return FMode; }
  bool NewWindow() const { return FNewWindow; }
  bool OkEnabled() const { return FOkEnabled; }
  TLayout Layout() const;
  bool IsPhaseTrimAvailable() const;
  int32_t GetSideMode(int32_t side) const;

  TCtl rbStandard, rbDouble;
  std::array<TCtl, sbCount> SourceButtons;
  std::array<std::string, sbCount> SourceCaptions;
  std::array<TCtl, kModes> ModeButtons;  // 3 and 5 unused (hidden)
  TCtl SourcePanel, gbQMJ, rgVKP, cbAdjust256, ComboSourceRight, LabelChildCaption, ComboSourceLeft;
  std::string gbQMJCaption = "Phase+Frequency Counter QMJ";
  std::string Caption = "New Graphic Window";
  bool cbDefaultTitle = true;
  std::string TitleText;
  bool ChannelsVKPLayout = false;  // gbChannels in its VKP height
  TDesign Design;

 private:
  TSide& S(int32_t side) { return FSide[side == 2 ? 1 : 0]; }
  const TViewSourceInfo* SourceAt(int32_t position) const;
  void ClearSide(int32_t side);
  void CheckSourceButton(TSourceButton button);
  void CheckMode(int32_t mode);
  void SetStandard();
  void ModeButtonRule();
  void FillSelector(TSide& side, bool vkp, const TTavro_ChannelData& source, int32_t count);
  void QMJ_VKP(TSourceButton sender);
  void YDW(TSourceButton sender);
  void FillComboSourceRight(int32_t leftSource);
  void UpdateChannelsHeight();
  void OkRule();
  bool AnyVirtualVisible() const;

  std::array<TSide, 2> FSide;
  std::vector<TViewSourceInfo> FSources;
  bool FNewWindow = true;
  bool FFillingRight = false;
  int32_t FMode = -1;
  bool FOkEnabled = false;
};

}  // namespace zrv
