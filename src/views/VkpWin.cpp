/*
 * Keeps a window's text grid in step with the VKP store: channels become rows, chosen value types
 * become columns, and the font follows the window size. UpdateDisplay drives the data: it reads
 * the channel count, adjusts rows and pending columns, writes the trimmed texts into FModel and
 * calls GridChanged when the model reports a change. Column choices go into the flags first and
 * reach the grid through SetColumnCount, which rebuilds from them. Sizing hangs on
 * FModel.ResizeNeeded, which longer texts and window resizes set and DoSizeChanged answers, with
 * FMaxFontSize as the cap. FVKPStore supplies captions and values; while it is null, UpdateDisplay
 * returns at once.
 */
#include "views/VkpWin.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "data/VKP_DataManagement.h"
#include "foundation/Format.h"
#include "foundation/ZRV_DebugConf.h"
#include "foundation/ZRV_Settings.h"
#include "sessions/ZRV_Sessions.h"
#include "views/Tavro_Channels.h"
#include "views/TextGrid.h"

namespace zrv {

namespace {

std::string DebugNameOf(int32_t index) {
  return "TVkpChild[" + std::to_string(index) + "]";
}

// The grid's view of the VKP store (value types 0..3); each call takes the
// store's lock. The store has no short captions and no clock alarms.
class TVkpGridValues : public ITextGridValues {
 public:
  explicit TVkpGridValues(std::shared_ptr<TVKP_DataManagement> store) : store_(std::move(store)) {}
  int32_t ChannelCount(bool virtualChannels) override {
    return virtualChannels ? store_->GetVirtualChannelCount() : store_->GetChannelCount();
  }
  std::string ValueString(int32_t type, int32_t channel, bool virtualChannels) override {
    return virtualChannels ? store_->GetVirtualValueString(type, channel)
                           : store_->GetValueString(type, channel);
  }
  std::string Caption(int32_t type, bool) override { return store_->GetCaption(type); }
  bool IsValueTypeAvailable(int32_t type) override { return store_->IsValueTypeAvailable(type); }
  bool IsClockAlarm(int32_t) override { return false; }

 private:
  std::shared_ptr<TVKP_DataManagement> store_;
};

}  // namespace

TVkpChild::TVkpChild(int32_t index, std::shared_ptr<TSessionItem> session, TChildEvent onChildEvent)
    : TTextGridChild(index, std::move(session), std::move(onChildEvent), DebugNameOf(index),
                     TLayout{32, false}) {
  setGeometry(627, 85, 385, 200);
  setMinimumSize(238, 81);
  setWindowTitle(QStringLiteral("VkpChild"));
  TextDebug(".CreateChild " + (GetSession() ? GetSession()->GetFriendlyName() : std::string()));
  // The model has six slots, the VKP store four value types, so the last two stay off. A column
  // index of 0 marks a slot without a grid column, since column 0 is the fixed one.
  FModel.ColumnEnabled = {true, true, true, true, false, false};
  FModel.ColumnIndex = {1, 2, 3, 4, 0, 0};
  FDataGrid->CellLook = [](const TCellLookInput& in) { return SiblingCellLook(in, TSiblingLookRules{}); };
  const TTavroSessionItem* counter = Base(1).CounterSession;
  if (counter && !counter->IsCopy() && !counter->IsVKPOnly()) {
    if (const TTavroSessionItem* copy = VKPSession()) {
      TextDebug(".CreateChild VKPSession=" + std::to_string(copy->GetIndex()) + "/" +
                BoolToStr(copy->IsCopy()) + ", VKPOnly=" + BoolToStr(copy->IsVKPOnly()));
    }
  }
  // During construction this virtual call reaches TVkpChild's own BindStores, so the store is
  // bound before LayOut runs.
  BindStores();
  LayOut();
}

std::vector<bool> TVkpChild::GetDefaultColumns() {
  const TVkpFlags flags = DefaultVkpColumns();
  return std::vector<bool>(flags.begin(), flags.end());
}

TTavroSessionItem* TVkpChild::VKPSession() const {
  // Looked up on every use: the copy may go while the window stays, and the
  // session list (main thread, as this window) owns it.
  TTavroSessionItem* counter = Base(1).CounterSession;
  return counter ? counter->GetVKPSession() : nullptr;
}

void TVkpChild::BindStores() {
  // The carrying session's store wins; the base's own VKPData is the fallback when no such session
  // is found. The result may be null, which the users of FVKPStore check.
  const TTavroSessionItem* session = VKPSession();
  FVKPStore = session ? session->GetVKPData() : Base(1).VKPData;
}

TVkpFlags TVkpChild::Flags() const {
  TVkpFlags flags{};
  for (std::size_t i = 0; i < flags.size(); ++i) flags[i] = FModel.ColumnEnabled[i];
  return flags;
}

void TVkpChild::SetFlags(const TVkpFlags& flags) {
  // Changes the flags alone. ColumnIndex and the grid keep their old layout until SetColumnCount
  // runs, so a caller has to follow up with it, directly or through UpdateCaption.
  for (std::size_t i = 0; i < flags.size(); ++i) FModel.ColumnEnabled[i] = flags[i];
}

// ---- Form events ----

void TVkpChild::FormCreate() {
  TextDebug(".FormCreate");
  FModel.CaptionFontSize = 8;
  TMDIChild::FormCreate();
  if (!GetSession()) {
    TextDebug(".FormCreate: no session -> EXIT");
    return;
  }
  FModel.SetCell(0, 0, "+");
  if (FVKPStore) FModel.SetCell(1, 0, FVKPStore->GetCaption(0));
  FModel.SetCell(2, 1, SetFirstCells());
  // Forgets the old limit: -1 differs from any size CalculateMaxFontSize accepts, so its next
  // valid result is taken.
  FMaxFontSize = -1;
  GridChanged();
}

void TVkpChild::FormResize() {
  TextDebug(".FormResize");
  // Marks the present fit as outdated; the next DoSizeChanged, at the latest one run by
  // UpdateDisplay for a shown row, fits the font to the new width.
  FModel.ResizeNeeded = true;
  CalculateMaxFontSize();
  TMDIChild::FormResize();
}

void TVkpChild::FormChangeBounds() {
  TextDebug(".FormChangeBounds");
  TMDIChild::FormChangeBounds();
}

void TVkpChild::FormClose() {
  TextDebug(".FormClose");
  // With the store released, a display call that still arrives ends at UpdateDisplay's null check.
  FVKPStore.reset();
  TMDIChild::FormClose();
}

// ---- Rows ----

void TVkpChild::SetChannelCount(int32_t n) {
  // A count outside 1..kChannels is ignored, so a store that reports 0 channels leaves the
  // existing rows standing.
  if (n < 1 || n > TTavro_ChannelData::kChannels) return;
  if (n != FTavroChannels->GetMaxChannels()) TextDebug(".SetChannelCount=" + std::to_string(n));
  FTavroChannels->SetMaxChannels(n);
  int32_t shown = 0;
  for (int32_t k = 1; k <= n; ++k) shown += FTavroChannels->GetChannelEnabled(k) ? 1 : 0;
  // With no channel enabled the rows stay as they are, although the selector already has the new
  // maximum.
  if (shown == 0) {
    TextDebugError(".SetChannelCount " + std::to_string(n) + ": alle Kanäle disabled!");
    return;
  }
  // A changed row set changes how many rows are visible, and the font limit is derived from that
  // number.
  if (BuildRows(n, false)) CalculateMaxFontSize();
}

void TVkpChild::SetChannelEnabled(int32_t channel, bool enabled) {
  FTavroChannels->SetChannelEnabled(channel, enabled);
  // TransmittedChannels is the count UpdateDisplay read last. While it is 0, SetChannelCount
  // returns at once and the new choice reaches the rows with a later count.
  SetChannelCount(TransmittedChannels);
}

void TVkpChild::SetVirtualChannels(bool on) {
  if (on == VirtualChannels) return;
  TextDebug(std::string(".SetVirtualChannels=") + BoolToStr(on));
  VirtualChannels = on;
  const TTavroSessionItem* session = VKPSession();
  const TTavro_ChannelData table = !session ? TTavro_ChannelData{}
                                   : on     ? session->GetVKPVirtualChannelData()
                                            : session->GetVKPChannelData();
  TextDebug(".SetVirtualChannels MaxChannels=" + std::to_string(table.Count));
  CopyTableToSelector(table, *FTavroChannels, false);
  FModel.SetVirtualRows(FTavroChannels->ChannelData());
  // Virtual rows take their count from the table here, because UpdateDisplay adjusts rows to the
  // store's count in normal mode only. After switching back, the next UpdateDisplay does it.
  if (on) SetChannelCount(table.Count);
  FTavroChannels->update();
  UpdateCaption();
  GridChanged();
}

void TVkpChild::ChannelCount() {
  if (!VirtualChannels && FVKPStore && FVKPStore->GetChannelCount() >= 1) UpdateCaption();
}

// ---- Columns ----

std::string TVkpChild::GetColumnCaption(int32_t slot) {
  if (!FVKPStore || slot < 1 || slot > kVkpSlots) return {};
  TVkpGridValues values(FVKPStore);
  return FModel.ColumnCaption(&values, slot, false);
}

void TVkpChild::SetColumnCount() {
  if (FVKPStore) {
    TVkpGridValues values(FVKPStore);
    FModel.SetColumnCount(&values, false);
  } else {
    FModel.SetColumnCount(nullptr, false);
  }
  TextDebug(".SetColumnCount=" + std::to_string(FModel.ColCount()));
  GridChanged();
}

void TVkpChild::SaveColumnEnabled() {
  WriteColumnsKey(VkpColumnsKeyText(Flags()));
}

std::vector<bool> TVkpChild::GetColumns() {
  const TVkpFlags flags = Flags();
  return std::vector<bool>(flags.begin(), flags.end());
}

void TVkpChild::SetColumns(const std::vector<bool>& flags) {
  TVkpFlags f{};
  // Missing entries count as off and surplus ones are dropped: a single true gives 1, 0, 0, 0.
  for (std::size_t i = 0; i < f.size(); ++i) f[i] = i < flags.size() && flags[i];
  SetFlags(f);
  SaveColumnEnabled();
  SetColumnCount();
  UpdateCaption();
  DoSizeChanged();
}

void TVkpChild::DataGridHeaderClick(bool isColumn, int32_t index) {
  ValueColumnHeaderClick(isColumn, index, ViewTextAction, [this] { SaveColumnEnabled(); });
}

void TVkpChild::UpdateCaption() {
  const TBaseInfo& b = Base(1);
  if (!b.Session) return;
  KindName = "Text: ";
  if (VirtualChannels) {
    if (const TTavroSessionItem* session = VKPSession())
      KindName += session->GetVKPVirtualDescription() + " ";
  }
  // Builds the title from the shown slots in slot order: with slots 1 and 3 on it is "Text: ",
  // caption 1, two spaces, caption 3, two spaces.
  for (int32_t i = 1; i <= kVkpSlots; ++i) {
    if (FModel.ColumnEnabled[static_cast<std::size_t>(i - 1)]) KindName += GetColumnCaption(i) + "  ";
  }
  TMDIChild::UpdateCaption();
  TextDebug(".UpdateCaption=" + Caption());
  // Since the caption update ends by rebuilding the columns, SetColumnCount must not call
  // UpdateCaption, or the two would recurse without end.
  SetColumnCount();
}

// ---- Source ----

void TVkpChild::UpdateSession(int32_t base) {
  const TBaseInfo& b = Base(1);
  if (!BeginSessionUpdate(base, b.CounterSession != nullptr,
                          ".UpdateSession: not a TavroSession -> close text window")) {
    return;
  }
  TTavroSessionItem* counter = b.CounterSession;
  if (!counter) return;
  if (counter->IsQMJOnly()) {
    CloseLater(".UpdateSession: QMJ only -> close VKP window");
    return;
  }
  if (counter->IsVKPOnly()) {
    TextDebug(".UpdateSession VKPSession=" + std::to_string(counter->GetIndex()) + "/" +
              BoolToStr(counter->IsCopy()) + ", VKPOnly=" + BoolToStr(counter->IsVKPOnly()));
    FVKPStore = counter->GetVKPData();
  }
  ClearValuesIfUnconnected(*counter);
  const TTavroSessionItem* session = VKPSession();
  // A window on virtual channels has nothing left to show once their session or the last of them
  // is gone, so it closes instead of falling back to the normal channels.
  if (VirtualChannels && (!session || session->GetVKPVirtualChannelCount() == 0)) {
    CloseLater(".UpdateSession: no more virtual channels -> close VKP text window");
    return;
  }
  const TSessionItem& shown = session ? static_cast<const TSessionItem&>(*session) : *b.Session;
  DebugSessionLine(".UpdateSession:  ", shown);
  TMDIChild::UpdateSession(1);
  if (session) {
    const TTavro_ChannelData table =
        VirtualChannels ? session->GetVKPVirtualChannelData() : session->GetVKPChannelData();
    // Takes over colours and names but not the enabled flags, so the choice of shown channels
    // survives a session update.
    for (int32_t k = 1; k <= TTavro_ChannelData::kChannels; ++k) {
      FTavroChannels->SetChannelColor(k, table.GetColor(k));
      FTavroChannels->ChannelData().SetName(k, table.GetName(k));
    }
    // In normal mode the maximum is left to UpdateDisplay, which passes the store's count to
    // SetChannelCount.
    if (VirtualChannels) FTavroChannels->SetMaxChannels(table.Count);
  }
  RefreshRowColors();
  GridChanged();
}

// ---- Display ----

void TVkpChild::UpdateDisplay() {
  if (Base(1).Removed || !FVKPStore) return;
  TVkpGridValues values(FVKPStore);
  int32_t n = 0;
  try {
    n = values.ChannelCount(VirtualChannels);
    TransmittedChannels = n;
    if (!VirtualChannels) SetChannelCount(n);
    // Pending column changes are applied before any cell is written, because the loop below
    // addresses cells through ColumnIndex.
    if (FModel.ColumnsChanged) {
      SetColumnCount();
      DoSizeChanged();
    }
  } catch (const std::exception& e) {
    DebugException(DebugName + ".UpdateDisplay RowCount/ColumnsCount failed", e);
    // Without a valid count no row can be filled, so this failure goes on to the caller, unlike a
    // failing row further down, which is logged and passed over.
    throw;
  }
  int32_t r = 0;
  for (int32_t k = 1; k <= n; ++k) {
    if (!FTavroChannels->GetChannelEnabled(k)) continue;
    // Rows count enabled channels without gaps: with channels 1 and 3 enabled, channel 3 lands in
    // row 2. Row 0 holds the captions, so a RowCount of 3 has room for two channels.
    ++r;
    // Rows beyond the grid's (more enabled channels than rows, as with
    // virtual channels whose rows come from their table) are not shown.
    if (r >= FModel.RowCount()) break;
    try {
      for (int32_t i = 1; i <= kVkpSlots; ++i) {
        const auto s = static_cast<std::size_t>(i - 1);
        if (!FModel.ColumnEnabled[s]) continue;
        try {
          const std::string text = TrimControls(values.ValueString(i - 1, k, VirtualChannels));
          FModel.SetCell(FModel.ColumnIndex[s], r, text);
          // The width only grows here, so the columns do not jitter with the values: from 10, a
          // text of 12 raises it to 12 and asks for a new fit, and a later text of 9 leaves it at
          // 12.
          if (static_cast<int32_t>(text.size()) > FModel.Widths[s].MaxChars) {
            FModel.Widths[s].MaxChars = static_cast<int32_t>(text.size());
            FModel.ResizeNeeded = true;
          }
        } catch (const std::exception& e) {
          DebugException(DebugName + ".UpdateDisplay row/Channel " + std::to_string(k) + ", column " +
                             std::to_string(i) + " failed",
                         e);
          // Ends this row: its remaining columns keep their earlier texts, and the outer handler
          // lets the loop go on.
          throw;
        }
      }
      // Cheap for most rows, since it returns at once unless a longer text or a resize has set the
      // flag.
      DoSizeChanged();
    } catch (const std::exception& e) {
      DebugException(DebugName + ".UpdateDisplay failed", e);  // the next channel is shown
    }
  }
  // One notification covers all cells written above.
  if (FModel.TakeChanged()) GridChanged();
}

// ---- Font ----

int32_t TVkpChild::VisibleDataRows() const {
  // Counts whole data rows only. With height 200, all rows 20 high and a line width of 1, the room
  // starts at 179 and each row takes 21: eight rows leave 11, the ninth would give -10, so the
  // result is 8.
  int32_t room = FDataGrid->height() - FModel.RowHeight(0) - TTextGrid::kGridLineWidth;
  int32_t visible = 0;
  for (int32_t r = 1; r < FModel.RowCount(); ++r) {
    room -= FModel.RowHeight(r) + TTextGrid::kGridLineWidth;
    if (room < 0) break;
    ++visible;
  }
  return visible;
}

void TVkpChild::CalculateMaxFontSize() {
  const int32_t visible = VisibleDataRows();
  const int32_t m = VkpMaxFontSize(FDataGrid->height(), FModel.RowHeight(0), visible);
  // Without a visible data row the limit stays as it was.
  if (m < 0 || m == FMaxFontSize) return;
  // The division by visible relies on the return above having caught the case of no visible row.
  TextDebug(".CalculateMaxFontSize Old=" + std::to_string(FMaxFontSize) + ", new=" + std::to_string(m) +
            " max RowHeight=" + std::to_string((FDataGrid->height() - FModel.RowHeight(0)) / visible) +
            ", VisibleRows=" + std::to_string(visible));
  FMaxFontSize = m;
}

void TVkpChild::DoSizeChanged() {
  if (!FModel.ResizeNeeded) return;
  if (std::all_of(FModel.Widths.begin(), FModel.Widths.end(),
                  [](const TValueColumnWidths& w) { return w.MaxChars == 0; })) {
    return;  // nothing seen yet; the flag stays
  }
  FitWhenNeeded([this] {
    TVkpFitInput in;
    FillFitFrame(in);
    in.CaptionFontSize = FModel.CaptionFontSize;
    in.MaxFontSize = FMaxFontSize;
    // Runs parallel to in.Columns and leads each result back to its slot: with slots 1 and 3 on it
    // holds 0 and 2, so ColumnWidths[1] belongs to ColumnIndex[2].
    std::vector<std::size_t> slots;
    for (int32_t i = 1; i <= kVkpSlots; ++i) {
      const auto s = static_cast<std::size_t>(i - 1);
      if (!FModel.ColumnEnabled[s]) continue;
      TVkpFitColumn column;
      // Measures a run of zeros one longer than the longest text seen, so 12 characters reserve
      // the width of 13 digits.
      column.Digits.assign(static_cast<std::size_t>(FModel.Widths[s].MaxChars + 1), '0');
      column.Caption = GetColumnCaption(i) + " ";
      // An enabled slot may have no grid column at this moment; it still takes part in the fit,
      // but no width is set for it.
      column.HasGridColumn = FModel.ColumnIndex[s] > 0 && FModel.ColumnIndex[s] < FModel.ColCount();
      in.Columns.push_back(std::move(column));
      slots.push_back(s);
    }
    const TVkpFitResult fit = FitVkpFont(in, FDataGrid->Measurer());
    if (fit.Limited) TextDebug(".DoSizeChanged fontSize bgrenzen auf " + std::to_string(FMaxFontSize));
    FModel.FontSize = fit.FontSize;
    FModel.CaptionFontSize = fit.CaptionFontSize;
    FModel.SetColWidth(0, fit.FixedColWidth);
    for (std::size_t j = 0; j < slots.size(); ++j) {
      if (in.Columns[j].HasGridColumn) FModel.SetColWidth(FModel.ColumnIndex[slots[j]], fit.ColumnWidths[j]);
    }
    FModel.SetRowHeight(0, fit.CaptionRowHeight);
    for (int32_t r = 1; r < FModel.RowCount(); ++r) FModel.SetRowHeight(r, fit.RowHeight);
  });
}

// ---- Settings ----

void TVkpChild::ReadSettings(std::shared_ptr<TAppSettings> settings, const std::string& prefix) {
  if (settings && Base(1).CounterSession && Base(1).CounterSession->IsQMJOnly()) {
    TextDebug(".ReadSettings QMJonly -> no read");
    return;
  }
  if (!ReadBaseSettings(settings, prefix)) return;
  // Parsing starts from the current flags, and they are stored only on success, so an unusable key
  // leaves the columns alone. SetFlags is used rather than SetColumns, which would write the key
  // back while reading.
  TVkpFlags flags = Flags();
  if (ParseVkpColumnsKey(settings->ReadString(prefix + "Columns", ""), flags)) SetFlags(flags);
  // The caption names the shown columns and rebuilds them.
  UpdateCaption();
  DoSizeChanged();
}

void TVkpChild::SaveSettings(std::shared_ptr<TAppSettings> settings, const std::string& prefix) {
  SaveSettingsWith(settings, prefix, [this] { SaveColumnEnabled(); });
}

}  // namespace zrv
