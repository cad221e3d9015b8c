/*
 * Turns sessions into plain source descriptions, formats the dialogs' texts and tables, and keeps
 * the graphic view selection consistent after each change. In the model, a source change ends in
 * SetSource, which loads one axis and hands counters to QMJ_VKP and YDW sources to YDW; these fill
 * the channel selector, settle the mode and rebuild the right-hand list. OkRule then decides
 * whether the selection is complete. Both axes share the source buttons, the mode buttons and
 * FMode, so loading one axis can change what the other shows. SetNewWindow clears the preset
 * modes, so SetChannelData and SetAllanMode belong after it, and before the call that loads the
 * source.
 */
#include "dialogs/ViewSelection.h"

#include <algorithm>
#include <cmath>

#include "data/QMJ_DataManagement.h"
#include "data/Tavro_DataManagement.h"
#include "data/VKP_DataManagement.h"
#include "data/YDW_DataManagement.h"
#include "sessions/App_Sessions.h"
#include "sessions/YDW_Sessions.h"
#include "sessions/ZRV_Sessions.h"

namespace zrv {

// ---- Sources ----

TViewSourceInfo DescribeSource(const std::shared_ptr<TSessionItem>& session) {
  TViewSourceInfo info;
  if (!session) return info;
  info.Session = session;
  info.Type = session->GetSessionType();
  info.Letter = session->GetLetter();
  info.FriendlyName = session->GetFriendlyName();
  info.Color = session->GetColor();
  info.Channels = session->GetChannelData();
  info.VirtualChannels = session->GetVirtualChannelData();
  info.VirtualCount = session->GetVirtualChannelCount();
  info.VirtualDescription = session->GetVirtualDescription();
  info.IntervalMs = session->GetIntervalMs();
  // A first value from the general store. The counter and YDW branches below replace it when their
  // own typed store exists, so it only stands for sources without one.
  if (const auto store = session->GetDataManagement()) info.StoreCount = store->GetChannelCount();
  // Class and reported type must both match. An item that casts to the counter class but reports
  // another type keeps only the general fields, with HasQMJ and HasVKP false.
  if (auto* counter = dynamic_cast<TTavroSessionItem*>(session.get()); counter != nullptr && info.Type == 0) {
    info.HasQMJ = counter->HasQMJ();
    info.HasVKP = counter->HasVKP();
    info.VKPChannels = counter->GetVKPChannelData();
    info.VKPVirtualChannels = counter->GetVKPVirtualChannelData();
    info.VKPVirtualCount = counter->GetVKPVirtualChannelCount();
    info.VKPVirtualDescription = counter->GetVKPVirtualDescription();
    info.ScramblerState = counter->GetScramblerState();
    info.LRTCards = counter->GetLRTCards();
    info.RawMode = counter->IsRawMode();
    if (const auto qmj = counter->GetQMJData()) {
      info.StoreCount = qmj->GetChannelCount();
      for (int32_t t = 0; t < 6; ++t)
        info.ValueTypes[static_cast<std::size_t>(t)] = qmj->IsValueTypeAvailable(t);
    }
    // Without a VKP store VKPCount stays 0, which CountOr24 later turns into a full selector.
    if (const auto vkp = counter->GetVKPData()) {
      info.VKPCount = vkp->GetChannelCount();
      for (int32_t t = 0; t < 4; ++t)
        info.VKPValueTypes[static_cast<std::size_t>(t)] = vkp->IsValueTypeAvailable(t);
    }
  } else if (auto* ydw = dynamic_cast<TYDW_SessionItem*>(session.get()); ydw != nullptr && info.Type == 4) {
    if (const auto store = ydw->GetYDWDataManagement()) {
      info.StoreCount = store->GetChannelCount();
      for (int32_t t = 0; t < 6; ++t)
        info.ValueTypes[static_cast<std::size_t>(t)] = store->IsValueTypeAvailable(t);
    }
  }
  return info;
}

std::string SourceEntryText(char letter, const std::string& friendlyName) {
  std::string text(1, letter);
  if (!friendlyName.empty()) text += ": " + friendlyName;
  return text;
}

// ---- Text view selection ----

const std::array<int32_t, 19>& TauFactors() {
  // Built once and kept for the life of the program, so the returned reference stays valid. Its 19
  // entries match the column length TextColumnLength gives for the Allan kinds.
  static const std::array<int32_t, 19> factors{1,     2,      5,      10,     20,     50,    100,
                                               200,   500,    1000,   2000,   5000,   10000, 20000,
                                               50000, 100000, 200000, 500000, 1000000};
  return factors;
}

std::string TauCaption(int32_t intervalMs, int32_t factor) {
  // Both operands are widened before multiplying: an interval of 10000 ms with factor 1000000 is
  // 10000000000, beyond 32 bits. It is shown as "10000000 s".
  const int64_t v = static_cast<int64_t>(intervalMs) * static_cast<int64_t>(factor);
  if (v < 1000) return std::to_string(v) + " ms";
  return std::to_string(v / 1000) + " s";
}

int32_t TextColumnLength(TTextKind kind) {
  switch (kind) {
    case TTextKind::QMJStandard:
    case TTextKind::QMJVirtual:
    case TTextKind::YDWStandard:
    case TTextKind::YDWVirtual:
      return 6;
    case TTextKind::QMJAllan:
    case TTextKind::QMJAllanVirtual:
    case TTextKind::YDWAllan:
    case TTextKind::YDWAllanVirtual:
      return 19;
    case TTextKind::VKPStandard:
    case TTextKind::VKPVirtual:
      return 4;
    case TTextKind::QMJRaw:
    case TTextKind::Sensor:
    case TTextKind::Other:
      return 1;
    // Leaves the switch for the final return, so None gives 0, as would a number outside the
    // enumeration.
    case TTextKind::None:
      break;
  }
  return 0;
}

// ---- Centre dialogs ----

std::string FormatCenterValue(double value, int32_t format, const TFormatSettings& fs) {
  // Non-finite values are caught before the number formatters see them. NaN needs its own test, as
  // isinf is false for it.
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  if (format == 1) return FloatToStrExponent(value, 8, 2, fs);
  if (format == 2) return FloatToStrFixed(value, 13, 2, fs);
  return FormatFixed(value, 0, 11, fs);
}

int32_t ClampCenterOffset(int32_t divisions) {
  // Out-of-range input goes back to the centre instead of to the nearest limit: 4 stays 4, but 5
  // gives 0.
  return divisions >= kCenterOffsetMin && divisions <= kCenterOffsetMax ? divisions : 0;
}

bool ParseCenterValue(const std::string& text, const TFormatSettings& fs, double& value) {
  std::string clean;
  // With ',' for thousands and '.' for decimals, "1,234.5" becomes "1234.5". If both settings hold
  // the same character it is kept, since dropping it would turn "1.5" into "15". A separator of
  // '\0' means none is set, so nothing is removed.
  for (char c : text)
    if (fs.ThousandSeparator == '\0' || c != fs.ThousandSeparator || c == fs.DecimalSeparator) clean += c;
  return TryStrToFloat(clean, value, fs);
}

// ---- Persistence selection ----

TPersistTables MakePersistTables(const TTavro_ChannelData& table) {
  TPersistTables t;
  t.ChannelOnOff = table;
  t.PersistOnOff = table;
  t.ClearPersist = table;
  // The copies brought the window table's Settings pointer along; the dialog's tables do not keep
  // it.
  t.ChannelOnOff.Settings = nullptr;
  t.PersistOnOff.Settings = nullptr;
  t.ClearPersist.Settings = nullptr;
  for (int32_t c = 1; c <= TTavro_ChannelData::kChannels; ++c) {
    if (t.ChannelOnOff.GetEnabled(c)) ++t.EnabledCount;
    t.ChannelOnOff.SetPersist(c, false);
    // Read from the untouched source table and written after SetEnabled, so the mark on the second
    // page is the window's own whatever the switching on does to the copy.
    const bool persist = table.GetPersist(c);
    t.PersistOnOff.SetEnabled(c, true);
    t.PersistOnOff.SetPersist(c, persist);
    t.ClearPersist.SetEnabled(c, false);
    t.ClearPersist.SetPersist(c, false);
  }
  return t;
}

// ---- Graphic view selection ----

namespace {

// Mode numbers, used as indexes into ModeButtons. Mode 4 is offered only when IsPhaseTrimAvailable
// agrees; mode 6 is the default of a new window and the fallback when a chosen mode is not
// offered.
constexpr int32_t kPhaseTrim = 4;
constexpr int32_t kPhaseTheo = 6;

bool HasModeButton(int32_t mode) {
  // Modes 3 and 5 are valid results of GetSideMode, for sensors and for VKP, but the operator
  // cannot pick them with a button. The range test comes first, so -1 is accepted as input and
  // gives false.
  return mode >= 0 && mode < TGraphicViewModel::kModes && mode != 3 && mode != 5;
}

int32_t CountOr24(int32_t count) {
  // A store count of zero or less opens the full table instead of leaving nothing to select; a
  // larger count is cut to the table size. Virtual channel counts do not pass through here,
  // because there 0 really means none.
  return count > 0 ? std::min(count, TTavro_ChannelData::kChannels) : TTavro_ChannelData::kChannels;
}

}  // namespace

TGraphicViewModel::TGraphicViewModel() {
  rbStandard.Checked = true;
  rbDouble.Enabled = false;
  SourceButtons[sbQMJ].Checked = true;
  SourceCaptions = {"Phase+Frequency QMJ", "Interval VKP", "", "", "YDW Phase+Frequency YDW", ""};
  SourceButtons[sbQMJvirtual].Visible = false;
  SourceButtons[sbVKPvirtual].Visible = false;
  SourceButtons[sbYDW].Visible = false;
  SourceButtons[sbYDWvirtual].Visible = false;
  // Hidden and disabled for good: the loops that show or enable mode buttons skip these two
  // through HasModeButton or name other indexes.
  for (int32_t m : {3, 5}) ModeButtons[static_cast<std::size_t>(m)] = TCtl{false, false, false};
  ModeButtons[kPhaseTheo].Checked = true;
  FMode = kPhaseTheo;
  SourcePanel.Visible = false;
  rgVKP.Visible = false;
  ComboSourceRight.Visible = false;
  LabelChildCaption.Visible = false;
  for (TSide& side : FSide) {
    side.Channels.Init(0);
    side.VKPChannels.Init(0);
    side.ChannelData.Init(0);
  }
  // The right axis starts without selector and buttons, as a single view is the default.
  // FillSelector and SetSource show them once a second source is loaded.
  FSide[1].ChannelsVisible = false;
  FSide[1].ButtonsVisible = false;
}

const TViewSourceInfo* TGraphicViewModel::SourceAt(int32_t position) const {
  // Any position outside the list, including the usual -1 for none, gives a null pointer. A valid
  // pointer points into FSources and lasts only until the next FillComboSource.
  if (position < 0 || position >= static_cast<int32_t>(FSources.size())) return nullptr;
  return &FSources[static_cast<std::size_t>(position)];
}

std::string TGraphicViewModel::ComboText(int32_t side, int32_t entry) const {
  const TSide& s = Side(side);
  if (entry < 0 || entry >= static_cast<int32_t>(s.Combo.size())) return {};
  // Two steps: the entry selects a position from the axis's list, and the position selects the
  // source. The right list leaves sources out, so its entry 0 may well be position 1.
  const TViewSourceInfo* info = SourceAt(s.Combo[static_cast<std::size_t>(entry)]);
  return info ? SourceEntryText(info->Letter, info->FriendlyName) : std::string();
}

void TGraphicViewModel::SetNewWindow(bool isNew) {
  FNewWindow = isNew;
  LabelChildCaption.Visible = !isNew;
  ComboSourceLeft.Enabled = isNew;
  Caption = isNew ? "New Graphic Window" : "Select Channels and Mode for Display";
  for (int32_t m = 0; m < kModes; ++m) {
    if (!HasModeButton(m)) continue;
    ModeButtons[static_cast<std::size_t>(m)].Enabled = true;
    ModeButtons[static_cast<std::size_t>(m)].Checked = false;
  }
  // Presets of an earlier use would otherwise override the mode in QMJ_VKP and YDW. For the same
  // reason a preset given before this call is lost.
  FSide[0].PresetMode = -1;
  FSide[1].PresetMode = -1;
  // Only a new window gets a default mode. For an existing one the buttons stay unchecked until a
  // preset mode arrives with SetChannelData and the source is loaded.
  if (isNew) CheckMode(kPhaseTheo);
  rbStandard.Checked = true;
  rbDouble.Checked = false;
  ComboSourceRight.Visible = false;
  SourceButtons[sbQMJ].Enabled = true;
  SourceButtons[sbVKP].Enabled = true;
}

void TGraphicViewModel::ClearSide(int32_t side) {
  // Resets source, count and list, but leaves ChannelData and PresetMode alone, so a preset
  // survives the rebuilding of the lists.
  TSide& s = S(side);
  s.Kind = vskNone;
  s.Source = TViewSourceInfo{};
  s.EnabledCount = 0;
  s.Combo.clear();
  s.ComboIndex = -1;
}

void TGraphicViewModel::FillComboSource(const std::vector<TViewSourceInfo>& sources) {
  FSources.clear();
  // Entries without a session are dropped, and positions count the kept ones: if the second of
  // three is dropped, the third becomes position 1.
  for (const TViewSourceInfo& info : sources)
    if (info.Type != 255) FSources.push_back(info);
  ClearSide(1);
  ClearSide(2);
  for (int32_t i = 0; i < static_cast<int32_t>(FSources.size()); ++i) FSide[0].Combo.push_back(i);
  if (!FSide[0].Combo.empty()) FSide[0].ComboIndex = 0;
  rbDouble.Enabled = FSide[0].Combo.size() > 1;
  rbStandard.Checked = true;
  rbDouble.Checked = false;
  ComboSourceRight.Visible = false;
  // Loads the first source at once, which also fills the right list. With no sources the index is
  // -1 and the left axis is set up empty.
  ComboSourceChange(1, FSide[0].ComboIndex);
}

void TGraphicViewModel::SetChannelData(int32_t side, int32_t mode, const TTavro_ChannelData& table) {
  if (side != 1 && side != 2) return;
  // Only stores the preset. The selector takes it over when FillSelector next runs for this axis,
  // and only when the window is not new.
  S(side).ChannelData = table;
  S(side).ChannelData.Settings = nullptr;
  S(side).PresetMode = mode;
}

void TGraphicViewModel::SetAllanMode(int32_t mode) {
  if (mode < 0 || mode > 2) return;
  // Kinds 0 to 2 lie on mode buttons 8 to 10, so kind 1 checks button 9. CheckMode also ends a
  // double view through ClickMode.
  if (!ModeButtons[static_cast<std::size_t>(8 + mode)].Checked) CheckMode(8 + mode);
  // Kept as a preset too, so that loading the left source later brings the Allan mode back instead
  // of whatever FMode holds then.
  FSide[0].PresetMode = 8 + mode;
}

void TGraphicViewModel::SetSessions(int32_t first, int32_t second) {
  // Double is set before the sources, so the right list keeps the second
  // source instead of falling back to its first entry.
  const bool isDouble = SourceAt(second) != nullptr;
  rbDouble.Checked = isDouble;
  rbStandard.Checked = !isDouble;
  ComboSourceRight.Visible = isDouble;
  // Left before right: loading the left axis rebuilds the right list, and the second source can
  // only be found in a list that already exists.
  SetSource(first, 1);
  SetSource(isDouble ? second : -1, 2);
  // The pairing rule in FillComboSourceRight may leave no partner for the left source. The dialog
  // then goes back to a single view.
  if (isDouble && FSide[1].Combo.empty()) {
    rbDouble.Checked = false;
    rbStandard.Checked = true;
    ComboSourceRight.Visible = false;
  }
}

bool TGraphicViewModel::AnyVirtualVisible() const {
  return SourceButtons[sbQMJvirtual].Visible || SourceButtons[sbVKPvirtual].Visible ||
         SourceButtons[sbYDWvirtual].Visible;
}

void TGraphicViewModel::SetSource(int32_t source, int32_t sideNo) {
  // Any side other than 2 is taken as the left axis.
  const int32_t idx = sideNo == 2 ? 1 : 0;
  TSide& side = FSide[static_cast<std::size_t>(idx)];
  const TViewSourceInfo* info = SourceAt(source);
  // Shown again for the new source; ClickMode hides it later if an Allan mode is in force.
  cbAdjust256.Visible = true;
  side.Kind = vskNone;
  side.Source = info ? *info : TViewSourceInfo{};
  side.EnabledCount = 0;
  if (side.Source.IsYDW()) side.Kind = vskYDW;
  // The left axis alone decides whether the QMJ and YDW buttons are shown.
  if (idx == 0) {
    SourceButtons[sbQMJ].Visible = side.Source.IsCounter();
    SourceButtons[sbYDW].Visible = side.Source.IsYDW();
  }
  // The virtual buttons follow what either axis offers: the right axis going
  // away must not take the left axis's virtual choice with it.
  SourceButtons[sbYDWvirtual].Visible = false;
  SourceButtons[sbQMJvirtual].Visible = false;
  SourceButtons[sbVKPvirtual].Visible = false;
  // Runs from right to left so that, when both axes offer virtual channels of the same kind, the
  // left axis's description is written last and stays.
  for (int32_t k = 1; k >= 0; --k) {
    const TViewSourceInfo& s = FSide[static_cast<std::size_t>(k)].Source;
    if (s.IsYDW() && s.VirtualCount > 0) {
      SourceButtons[sbYDWvirtual].Visible = true;
      SourceCaptions[sbYDWvirtual] = s.VirtualDescription;
    }
    if (s.IsCounter() && s.VirtualCount > 0) {
      SourceButtons[sbQMJvirtual].Visible = true;
      SourceCaptions[sbQMJvirtual] = s.VirtualDescription;
    }
    if (s.IsCounter() && s.VKPVirtualCount > 0) {
      SourceButtons[sbVKPvirtual].Visible = true;
      SourceCaptions[sbVKPvirtual] = s.VKPVirtualDescription;
    }
  }
  SourcePanel.Visible = FSide[0].Source.IsTavro() || FSide[1].Source.IsTavro();
  // With neither a counter nor a YDW source on any axis there is no mode to choose. FMode is set
  // to -1, and sensors report their own mode through GetSideMode.
  if (!SourcePanel.Visible) {
    FMode = -1;
    gbQMJ.Visible = false;
    rgVKP.Visible = false;
  }
  // Found again from the source position, so callers that pass a position, such as SetSessions,
  // also move the list's selection. It stays -1 if the source is not in this axis's list.
  side.ComboIndex = -1;
  for (std::size_t e = 0; e < side.Combo.size(); ++e)
    if (side.Combo[e] == source) side.ComboIndex = static_cast<int32_t>(e);

  // Without a source the left axis still shows a full-size selector, while the right axis
  // disappears. EnabledCount stays 0 here, so the marks in that empty selector never enable OK.
  if (!info) {
    side.ChannelsVisible = idx == 0;
    side.VKPChannelsVisible = false;
    side.ButtonsVisible = idx == 0;
    if (side.ChannelsVisible) {
      side.Channels.Init(0);
      side.Channels.Settings = nullptr;
      side.ChannelsMax = TTavro_ChannelData::kChannels;
      for (int32_t c = 1; c <= TTavro_ChannelData::kChannels; ++c)
        side.Channels.SetEnabled(c, FNewWindow || side.ChannelData.GetEnabled(c));
    }
  } else {
    side.ButtonsVisible = true;
    const TViewSourceInfo& s = side.Source;
    if (s.IsSensor()) {
      side.Kind = vskSensor;
      FillSelector(side, false, s.Channels, CountOr24(s.StoreCount));
    } else if (s.IsYDW()) {
      CheckSourceButton(sbYDW);
      YDW(sbYDW);
      gbQMJCaption = "Phase+Frequency Counter YDW";
      SourceButtons[sbVKP].Visible = false;
    } else if (s.IsCounter()) {
      gbQMJCaption = "Phase+Frequency Counter QMJ";
      SourceButtons[sbQMJ].Enabled = s.HasQMJ;
      SourceButtons[sbVKP].Visible = true;
      SourceButtons[sbVKP].Enabled = s.HasVKP;
      // An existing window keeps its kind of data: preset mode 5 selects VKP, anything else QMJ.
      // Both buttons are locked after the load, because HasQMJ and HasVKP have just set their
      // enabled state above.
      if (!FNewWindow) {
        const TSourceButton target = side.PresetMode == 5 ? sbVKP : sbQMJ;
        CheckSourceButton(target);
        QMJ_VKP(target);
        SourceButtons[sbQMJ].Enabled = false;
        SourceButtons[sbVKP].Enabled = false;
      } else if (SourceButtons[sbQMJ].Checked) {
        // A new window keeps the button already checked if this counter has that data, and
        // otherwise changes to the other one.
        if (s.HasQMJ) {
          QMJ_VKP(sbQMJ);
        } else {
          CheckSourceButton(sbVKP);
          QMJ_VKP(sbVKP);
        }
      } else if (SourceButtons[sbVKP].Checked) {
        if (s.HasVKP) {
          QMJ_VKP(sbVKP);
        } else {
          CheckSourceButton(sbQMJ);
          QMJ_VKP(sbQMJ);
        }
      } else if (s.HasQMJ) {
        // Reached when a virtual or YDW button was checked before: the new source starts with its
        // real channels, QMJ before VKP.
        CheckSourceButton(sbQMJ);
        QMJ_VKP(sbQMJ);
      } else if (s.HasVKP) {
        CheckSourceButton(sbVKP);
        QMJ_VKP(sbVKP);
      }
    } else {
      // Raw QMJ data and other types offer nothing to draw: the axis keeps no
      // kind, so OK stays off, and no counter is touched.
      side.ChannelsVisible = idx == 0;
      side.VKPChannelsVisible = false;
    }
  }
  // QMJ_VKP and YDW rebuild the right list themselves, but a sensor, an empty axis or another type
  // passes through neither, so it is done here for every left source.
  if (idx == 0) FillComboSourceRight(source);
  UpdateChannelsHeight();
  OkRule();
}

void TGraphicViewModel::CheckSourceButton(TSourceButton button) {
  // Moves only the mark of the radio group. Callers follow it with QMJ_VKP or YDW to load the
  // matching channels.
  for (int32_t b = 0; b < sbCount; ++b) SourceButtons[static_cast<std::size_t>(b)].Checked = b == button;
}

void TGraphicViewModel::CheckMode(int32_t mode) {
  for (int32_t m = 0; m < kModes; ++m) ModeButtons[static_cast<std::size_t>(m)].Checked = m == mode;
  // Has the full effect of a click: it sets FMode, and an Allan mode drops the second axis. For a
  // mode without a button ClickMode returns at once and FMode keeps its value.
  ClickMode(mode);
}

void TGraphicViewModel::SetStandard() {
  // When the view is already single the right axis is not reloaded, so callers may use this
  // without checking first.
  if (rbStandard.Checked) return;
  rbStandard.Checked = true;
  rbDouble.Checked = false;
  ComboSourceRight.Visible = false;
  SetSource(-1, 2);
}

void TGraphicViewModel::FillSelector(TSide& side, bool vkp, const TTavro_ChannelData& source, int32_t count) {
  side.ChannelsVisible = !vkp;
  side.VKPChannelsVisible = vkp;
  TTavro_ChannelData& table = vkp ? side.VKPChannels : side.Channels;
  (vkp ? side.VKPChannelsMax : side.ChannelsMax) = count;
  // The count must lie within the table size; callers ensure it with CountOr24 or a clamp.
  table.Count = count;
  side.EnabledCount = 0;
  // Colours, ids and names are copied for the whole table, while the enabled marks come from the
  // loop below and not from the source.
  for (int32_t c = 1; c <= TTavro_ChannelData::kChannels; ++c) {
    table.SetColor(c, source.GetColor(c));
    table.SetId(c, source.GetId(c));
    table.SetName(c, source.GetName(c));
    table.SetPersist(c, false);
  }
  for (int32_t c = 1; c <= count; ++c) {
    // A new window starts with its channels on, an existing one with its preset. With a count of
    // 8, a new window gives EnabledCount 8; with 0 it stays 0 and OK is off.
    const bool on = FNewWindow || side.ChannelData.GetEnabled(c);
    table.SetEnabled(c, on);
    if (on) ++side.EnabledCount;
  }
}

void TGraphicViewModel::ModeButtonRule() {
  // These come from the preset of a sensor or VKP window and have no button to settle.
  if (FMode == 3 || FMode == 5) return;
  // A mode whose button this source does not offer (phase trim without a
  // scrambler, an Allan kind for virtual channels) falls back to the
  // residual, as a hidden choice would be made without the operator.
  if (FMode >= 0 && HasModeButton(FMode) && !ModeButtons[static_cast<std::size_t>(FMode)].Visible)
    FMode = kPhaseTheo;
  // No mode yet: the visible buttons are opened with none checked, except that the Allan kinds
  // stay closed in a double view.
  if (FMode < 0 || !HasModeButton(FMode)) {
    for (int32_t m = 0; m < kModes; ++m) {
      if (!HasModeButton(m)) continue;
      TCtl& b = ModeButtons[static_cast<std::size_t>(m)];
      b.Enabled = b.Visible;
      b.Checked = false;
      if (rbDouble.Checked && IsAllanMode(m)) b.Enabled = false;
    }
    return;
  }
  CheckMode(FMode);
  // Read after CheckMode, so it reflects the settled mode and not a choice that has just fallen
  // back to the residual.
  const bool adevChecked = ModeButtons[8].Checked || ModeButtons[9].Checked || ModeButtons[10].Checked;
  if (!adevChecked) {
    // The Allan kinds can be entered only from a new window with a single source; an existing
    // window cannot change over to them.
    for (int32_t m = 8; m <= 10; ++m)
      ModeButtons[static_cast<std::size_t>(m)].Enabled = FNewWindow && !rbDouble.Checked;
  } else {
    // Once an Allan mode is settled, the mode buttons are locked.
    for (int32_t m = 0; m < kModes; ++m)
      if (HasModeButton(m)) ModeButtons[static_cast<std::size_t>(m)].Enabled = false;
  }
}

void TGraphicViewModel::QMJ_VKP(TSourceButton sender) {
  if (sender != sbQMJ && sender != sbQMJvirtual && sender != sbVKP && sender != sbVKPvirtual) return;
  // Runs over both axes, so two counters change between QMJ and VKP together. If the left pass
  // settles on an Allan mode, the right source is cleared by SetStandard and its pass is skipped.
  for (TSide& side : FSide) {
    const TViewSourceInfo& s = side.Source;
    if (!s.IsCounter()) continue;
    if (sender == sbQMJ || sender == sbQMJvirtual) {
      const bool virt = sender == sbQMJvirtual;
      side.Kind = vskQMJ;
      FillSelector(side, false, virt ? s.VirtualChannels : s.Channels,
                   virt ? std::clamp(s.VirtualCount, 0, 24) : CountOr24(s.StoreCount));
      gbQMJ.Visible = true;
      // Virtual channels offer neither phase trim nor the Allan kinds. ModeButtonRule relies on
      // this visibility to replace such a mode, so it must be set first.
      for (int32_t m : {kPhaseTrim, 8, 9, 10}) ModeButtons[static_cast<std::size_t>(m)].Visible = !virt;
      rgVKP.Visible = false;
      // A preset replaces the current mode on each reload. With presets on both axes the right one
      // is applied last.
      if (side.PresetMode != -1) FMode = side.PresetMode;
      // One axis with a suitable scrambler state is enough, as the mode buttons serve both axes.
      ModeButtons[kPhaseTrim].Visible = !virt && IsPhaseTrimAvailable();
      if (ModeButtons[kPhaseTrim].Checked && !ModeButtons[kPhaseTrim].Visible) {
        CheckMode(kPhaseTheo);
        if (FMode == kPhaseTrim) FMode = kPhaseTheo;
      }
      ModeButtonRule();
    } else {
      const bool virt = sender == sbVKPvirtual;
      side.Kind = vskVKP;
      FillSelector(side, true, virt ? s.VKPVirtualChannels : s.VKPChannels,
                   virt ? std::clamp(s.VKPVirtualCount, 0, 24) : CountOr24(s.VKPCount));
      gbQMJ.Visible = false;
      rgVKP.Visible = true;
    }
  }
  UpdateChannelsHeight();
  OkRule();
  // FillComboSourceRight may reload the right axis, which comes back here through SetSource. The
  // flag stops the two from calling each other without end.
  if (!FFillingRight)
    FillComboSourceRight(
        FSide[0].ComboIndex >= 0 ? FSide[0].Combo[static_cast<std::size_t>(FSide[0].ComboIndex)] : -1);
}

void TGraphicViewModel::YDW(TSourceButton sender) {
  if (sender != sbYDW && sender != sbYDWvirtual) return;
  // Works like QMJ_VKP for the axes holding a YDW source, with two differences: phase trim is
  // never offered, and the Allan kinds stay available for virtual channels.
  for (TSide& side : FSide) {
    const TViewSourceInfo& s = side.Source;
    if (!s.IsYDW()) continue;
    const bool virt = sender == sbYDWvirtual;
    side.Kind = vskYDW;
    FillSelector(side, false, virt ? s.VirtualChannels : s.Channels,
                 virt ? std::clamp(s.VirtualCount, 0, 24) : CountOr24(s.StoreCount));
    gbQMJ.Visible = true;
    ModeButtons[kPhaseTrim].Visible = false;
    for (int32_t m = 8; m <= 10; ++m) ModeButtons[static_cast<std::size_t>(m)].Visible = true;
    rgVKP.Visible = false;
    if (side.PresetMode != -1) FMode = side.PresetMode;
    if (ModeButtons[kPhaseTrim].Checked) {
      CheckMode(kPhaseTheo);
      if (FMode == kPhaseTrim) FMode = kPhaseTheo;
    }
    ModeButtonRule();
  }
  OkRule();
  if (!FFillingRight)
    FillComboSourceRight(
        FSide[0].ComboIndex >= 0 ? FSide[0].Combo[static_cast<std::size_t>(FSide[0].ComboIndex)] : -1);
}

void TGraphicViewModel::FillComboSourceRight(int32_t leftSource) {
  FFillingRight = true;
  // Must be read before ClearSide resets the index to -1.
  const int32_t remembered = FSide[1].ComboIndex;
  ClearSide(2);
  const TViewSourceInfo* left = SourceAt(leftSource);
  for (const int32_t entry : FSide[0].Combo) {
    // The left source is never offered as its own partner.
    if (entry == leftSource) continue;
    const TViewSourceInfo* info = SourceAt(entry);
    // Two counters are paired only if they agree on having the data of the checked button. With
    // QMJ checked and a left counter that has QMJ, a counter holding only VKP is left out. Other
    // combinations are not filtered.
    if (left && info && left->IsCounter() && info->IsCounter()) {
      if (SourceButtons[sbQMJ].Checked && info->HasQMJ != left->HasQMJ) continue;
      if (SourceButtons[sbVKP].Checked && info->HasVKP != left->HasVKP) continue;
    }
    FSide[1].Combo.push_back(entry);
  }
  rbDouble.Enabled = !FSide[1].Combo.empty();
  if (FSide[1].Combo.empty()) {
    SetStandard();
  } else if (rbDouble.Checked) {
    const int32_t n = static_cast<int32_t>(FSide[1].Combo.size());
    // The position in the list is kept, not the source itself. If index 2 was selected and only
    // two entries remain, the first one is taken.
    ComboSourceChange(2, remembered >= 0 && remembered < n ? remembered : 0);
  }
  FFillingRight = false;
}

void TGraphicViewModel::ComboSourceChange(int32_t side, int32_t index) {
  if (side != 1 && side != 2) return;
  TSide& s = S(side);
  // An index outside the list becomes source -1, which empties the axis. SetSource then sets
  // ComboIndex back to -1 as well.
  const int32_t source = index >= 0 && index < static_cast<int32_t>(s.Combo.size())
                             ? s.Combo[static_cast<std::size_t>(index)]
                             : -1;
  s.ComboIndex = index;
  SetSource(source, side);
}

void TGraphicViewModel::ClickSourceButton(TSourceButton button) {
  if (button < 0 || button >= sbCount) return;
  CheckSourceButton(button);
  if (button == sbYDW || button == sbYDWvirtual) {
    YDW(button);
  } else {
    QMJ_VKP(button);
  }
}

void TGraphicViewModel::ClickMode(int32_t mode) {
  if (!HasModeButton(mode)) return;
  // Marks are moved here as well as in CheckMode, because the dialog's clicks arrive directly at
  // this method.
  for (int32_t m = 0; m < kModes; ++m) ModeButtons[static_cast<std::size_t>(m)].Checked = m == mode;
  FMode = mode;
  // An Allan view shows a single source, so double is closed and the second axis released. Other
  // modes open it again if the right list has a partner.
  if (IsAllanMode(mode)) {
    rbDouble.Enabled = false;
    SetStandard();
  } else {
    rbDouble.Enabled = !FSide[1].Combo.empty();
  }
  cbAdjust256.Visible = !IsAllanMode(mode);
  OkRule();
}

void TGraphicViewModel::ClickStandardDouble(bool isDouble) {
  if (isDouble && !rbDouble.Enabled) return;
  // Set before the sources are loaded, since FillComboSourceRight and ModeButtonRule read these
  // marks while loading.
  rbDouble.Checked = isDouble;
  rbStandard.Checked = !isDouble;
  ComboSourceRight.Visible = isDouble;
  if (!isDouble) {
    // The right axis is emptied before the left one is reloaded, so the shared buttons follow the
    // left source alone. The reload also fills the left selector anew, which discards channel
    // clicks made so far.
    SetSource(-1, 2);
    for (int32_t m = 8; m <= 10; ++m) ModeButtons[static_cast<std::size_t>(m)].Enabled = FNewWindow;
    ComboSourceChange(1, FSide[0].ComboIndex);
  } else {
    for (int32_t m = 8; m <= 10; ++m) ModeButtons[static_cast<std::size_t>(m)].Enabled = false;
    ComboSourceChange(2, 0);
  }
}

void TGraphicViewModel::EnableChannel(int32_t sideNo, bool vkpSelector, int32_t channel, bool enabled) {
  if (sideNo != 1 && sideNo != 2) return;
  TSide& side = S(sideNo);
  TTavro_ChannelData& table = vkpSelector ? side.VKPChannels : side.Channels;
  // A repeated click with the same state must not be counted, as EnabledCount is kept by steps of
  // one and OkRule depends on it.
  if (table.GetEnabled(channel) == enabled) return;
  table.SetEnabled(channel, enabled);
  side.EnabledCount += enabled ? 1 : -1;
  OkRule();
}

void TGraphicViewModel::SelectAll(int32_t sideNo, bool all) {
  if (sideNo != 1 && sideNo != 2) return;
  TSide& side = S(sideNo);
  TTavro_ChannelData* table = nullptr;
  int32_t max = 0;
  // Acts on the selector the axis currently shows. If neither is shown, nothing changes and the
  // count is kept.
  if (side.ChannelsVisible) {
    table = &side.Channels;
    max = side.ChannelsMax;
  } else if (side.VKPChannelsVisible) {
    table = &side.VKPChannels;
    max = side.VKPChannelsMax;
  }
  if (table == nullptr) return;
  for (int32_t c = 1; c <= max; ++c) table->SetEnabled(c, all);
  side.EnabledCount = all ? max : 0;
  OkRule();
}

void TGraphicViewModel::SetDefaultTitle(bool on) {
  cbDefaultTitle = on;
}

void TGraphicViewModel::UpdateChannelsHeight() {
  const TViewSourceKind l = FSide[0].Kind;
  const TViewSourceKind r = FSide[1].Kind;
  // The low layout needs VKP on the left and either VKP or nothing on the right. A sensor or QMJ
  // axis beside it needs the full height.
  ChannelsVKPLayout = (r == vskNone && l == vskVKP) || (l == vskVKP && r == vskVKP);
}

void TGraphicViewModel::OkRule() {
  // Only QMJ and YDW need a chosen mode. For VKP and sensors a known kind on the left axis is
  // enough, even with FMode at -1.
  const auto counts = [](TViewSourceKind k) { return k == vskQMJ || k == vskYDW; };
  bool modeChosen;
  if (counts(FSide[0].Kind)) {
    modeChosen = FMode >= 0;
  } else if (counts(FSide[1].Kind)) {
    modeChosen = FMode >= 0;
  } else {
    modeChosen = FSide[0].Kind != vskNone;
  }
  // The left axis must have a source with at least one channel on; the right one counts only when
  // it holds a source. Three channels on the left and none on a loaded right axis keep OK off.
  bool channelsChosen = FSide[0].HasSession() && FSide[0].EnabledCount > 0;
  if (FSide[1].HasSession()) channelsChosen = channelsChosen && FSide[1].EnabledCount > 0;
  FOkEnabled = modeChosen && channelsChosen;
}

TGraphicViewModel::TLayout TGraphicViewModel::Layout() const {
  TLayout l;
  // Groups are stacked from the top, and a hidden one takes no space and keeps top 0. With the
  // default sizes, a new window, no virtual buttons and QMJ shown, the tops are 48 for the source,
  // 124 for the channels, 254 for QMJ, 384 for the title and 436 for the buttons, giving a height
  // of 480.
  int32_t y = 0;
  // The caption panel is hidden in every use.
  if (LabelChildCaption.Visible) y += Design.LabelChildCaption;
  l.gbStandardDoubleTop = y;
  y += Design.gbStandardDouble;
  l.gbSourceTop = y;
  l.SourcePanelHeight = AnyVirtualVisible() ? Design.TwoRowHeight : Design.OneRowHeight;
  l.gbSource = Design.SourcePanelTop + l.SourcePanelHeight + 8;
  y += l.gbSource;
  l.gbChannelsTop = y;
  l.gbChannels = ChannelsVKPLayout ? Design.ChannelsHeightVKP : Design.ChannelsHeight;
  y += l.gbChannels;
  if (gbQMJ.Visible) {
    l.gbQMJTop = y;
    y += Design.gbQMJ;
  }
  if (rgVKP.Visible) {
    l.rgVKPTop = y;
    y += Design.rgVKP;
  }
  l.gbTitleTop = y;
  y += Design.gbTitle;
  l.ButtonPanelTop = y;
  l.ClientHeight = y + Design.ButtonPanel;
  return l;
}

bool TGraphicViewModel::IsPhaseTrimAvailable() const {
  for (const TSide& s : FSide)
    if (s.Source.IsCounter() && (s.Source.ScramblerState == 2 || s.Source.ScramblerState == 3)) return true;
  return false;
}

int32_t TGraphicViewModel::GetSideMode(int32_t side) const {
  const TSide& s = Side(side);
  if (!s.HasSession()) return -1;
  // Tested before rgVKP, which belongs to the whole dialog: a sensor next to a counter showing VKP
  // still reports 3 and not 5.
  if (s.Source.IsSensor()) return 3;
  if (rgVKP.Visible) return 5;
  return FMode;
}

bool TGraphicViewModel::GetChannelData(int32_t side, TTavro_ChannelData& table, int32_t& mode) const {
  // An invalid side leaves both outputs untouched. An axis without a source still returns true,
  // with mode -1, so callers must look at the mode as well.
  if (side != 1 && side != 2) return false;
  const TSide& s = Side(side);
  if (s.Kind == vskVKP) {
    table = s.VKPChannels;
    table.Count = s.VKPChannelsMax;
  } else {
    table = s.Channels;
    table.Count = s.ChannelsMax;
  }
  mode = GetSideMode(side);
  return true;
}

int32_t TGraphicViewModel::GetSourceLeft() const {
  const TSide& s = FSide[0];
  if (s.ComboIndex < 0 || s.ComboIndex >= static_cast<int32_t>(s.Combo.size())) return -1;
  return s.Combo[static_cast<std::size_t>(s.ComboIndex)];
}

int32_t TGraphicViewModel::GetSourceRight() const {
  // In a single view the right list may still be filled as an offer, but none of its entries
  // counts as chosen.
  if (rbStandard.Checked) return -1;
  const TSide& s = FSide[1];
  if (s.ComboIndex < 0 || s.ComboIndex >= static_cast<int32_t>(s.Combo.size())) return -1;
  return s.Combo[static_cast<std::size_t>(s.ComboIndex)];
}

int32_t TGraphicViewModel::GetAllanMode() const {
  if (ModeButtons[9].Checked) return 1;
  if (ModeButtons[10].Checked) return 2;
  // Also the answer when no Allan mode is checked, so 0 means the first kind only if the mode is
  // known to be an Allan one.
  return 0;
}

bool TGraphicViewModel::IsVirtual() const {
  return SourceButtons[sbQMJvirtual].Checked || SourceButtons[sbVKPvirtual].Checked ||
         SourceButtons[sbYDWvirtual].Checked;
}

std::string TGraphicViewModel::GetWindowTitle() const {
  // The typed text remains in TitleText while the default is on and is returned again once the
  // default is switched off.
  return cbDefaultTitle ? std::string() : TitleText;
}

}  // namespace zrv
