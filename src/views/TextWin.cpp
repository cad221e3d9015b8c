/*
 * Shows the values of a Tavro session as channel rows and selectable value columns, with the
 * contents held in FModel and painted by FDataGrid. A display run settles the row count, then the
 * columns, writes the values, refits the sizes and last compares the caption. Headers and caption
 * read through CaptionValues, cell values through DisplayValues, and the two can use different
 * stores. FModel.ColumnEnabled is shared by settings, header clicks and SetColumns; after a
 * change, SetColumnCount has to bring the grid columns into line and UpdateCaption the title,
 * which names the shown columns.
 */
#include "views/TextWin.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "data/QMJ_DataManagement.h"
#include "data/Tavro_DataManagement.h"
#include "foundation/Tavro_Convert.h"
#include "foundation/ZRV_DebugConf.h"
#include "foundation/ZRV_Settings.h"
#include "sessions/ZRV_Sessions.h"
#include "views/Tavro_Channels.h"
#include "views/TextGrid.h"

namespace zrv {

namespace {

std::string DebugNameOf(int32_t index) {
  return "TTextChild[" + std::to_string(index) + "]";
}

}  // namespace

TTextChild::TTextChild(int32_t index, std::shared_ptr<TSessionItem> session, TChildEvent onChildEvent)
    : TTextGridChild(index, std::move(session), std::move(onChildEvent), DebugNameOf(index),
                     TLayout{36, true}) {
  setGeometry(515, 86, 385, 200);
  setMinimumSize(211, 90);
  setWindowTitle(QStringLiteral("QMJ data"));
  // The selector only serves as the channel table: never shown, not even
  // in a shown bottom panel.
  FTavroChannels->hide();
  FDataGrid->PrepareCell = [this](TCellLookInput& in) { PrepareCell(in); };
  FDataGrid->MarkerRow = [this](int32_t row) { return IsFHRRow(row); };
  FDataGrid->HintText = [this](int32_t col, int32_t row) { return HintOf(col, row); };
  TextDebug(".CreateChild " + (GetSession() ? GetSession()->GetFriendlyName() : std::string()));
  LayOut();
}

std::vector<bool> TTextChild::GetDefaultColumns() {
  const TColumnFlags flags = DefaultTextColumns();
  return std::vector<bool>(flags.begin(), flags.end());
}

// Builds a new reader on each call, so it follows the store that base 1 holds now. It is null
// without a Tavro session or its store, and callers test for that or hand the null on to FModel.
std::unique_ptr<ITextGridValues> TTextChild::CaptionValues() const {
  const TBaseInfo& b = Base(1);
  if (!b.TavroSession || !b.TavroData) return nullptr;
  return std::make_unique<TStoreGridValues>(b.TavroData);
}

std::unique_ptr<ITextGridValues> TTextChild::DisplayValues() const {
  const TBaseInfo& b = Base(1);
  std::shared_ptr<TTavro_DataManagement> store = b.TavroData;
  // The QMJ store takes the place of the Tavro store only for session kind 0 and only when it
  // exists; otherwise the Tavro store stays. Unlike CaptionValues, this does not ask for a Tavro
  // session.
  if (b.SessionKind == 0 && b.QMJData) store = b.QMJData;
  if (!store) return nullptr;
  return std::make_unique<TStoreGridValues>(std::move(store));
}

// ---- Form events ----

void TTextChild::FormCreate() {
  TextDebug(".FormCreate");
  TMDIChild::FormCreate();
  if (!GetSession()) return;
  FModel.SetCell(0, 0, "+");
  SetFirstCells(" ");
  GridChanged();
}

void TTextChild::FormResize() {
  TextDebug(".FormResize");
  // Only marks the fit as due. The next DoSizeChanged, for instance at the end of a display run,
  // does the work and would return at once without this flag.
  FModel.ResizeNeeded = true;
  // A resize changes the bounds: saved as a move is.
  FormChangeBounds();
}

void TTextChild::FormChangeBounds() {
  TextDebug(".FormChangeBounds");
  TMDIChild::FormChangeBounds();
}

void TTextChild::FormClose() {
  TextDebug(".FormClose");
  TMDIChild::FormClose();
}

// ---- Rows ----

void TTextChild::SetChannelCount(int32_t n) {
  BuildRows(n, false);
}

void TTextChild::SetChannelEnabled(int32_t channel, bool enabled) {
  FTavroChannels->SetChannelEnabled(channel, enabled);
  // Rebuilds the rows at once with the count that the last display run stored, without reading the
  // store again.
  SetChannelCount(TransmittedChannels);
}

void TTextChild::SetVirtualChannels(bool on) {
  TMDIChild::SetVirtualChannels(on);
  FModel.SetVirtualRows(FTavroChannels->ChannelData());
  GridChanged();
}

// ---- Columns ----

std::string TTextChild::GetColumnCaption(int32_t slot) {
  // The local owns the reader, so the raw pointer passed below stays valid for the whole call.
  const auto values = CaptionValues();
  return FModel.ColumnCaption(values.get(), slot, VirtualChannels);
}

void TTextChild::SetColumnCount() {
  const auto values = CaptionValues();
  FModel.SetColumnCount(values.get(), VirtualChannels);
  GridChanged();
}

void TTextChild::SaveColumnEnabled() {
  WriteColumnsKey(ColumnsKeyText(FModel.ColumnEnabled), 5);
}

std::vector<bool> TTextChild::GetColumns() {
  return std::vector<bool>(FModel.ColumnEnabled.begin(), FModel.ColumnEnabled.end());
}

void TTextChild::SetColumns(const std::vector<bool>& flags) {
  for (std::size_t i = 0; i < FModel.ColumnEnabled.size(); ++i) {
    // Slots beyond the end of flags are hidden, and surplus flags are ignored: two flags set slots
    // 1 and 2 and clear the others.
    FModel.ColumnEnabled[i] = i < flags.size() && flags[i];
  }
  SaveColumnEnabled();
  SetColumnCount();
  UpdateCaption();
  DoSizeChanged();
}

void TTextChild::DataReset() {
  TextDebug(".DataReset");
  // The extra column is the fixed channel column: three shown slots need a column count of 4. When
  // the numbers agree, the grid is left as it is.
  if (FModel.ColCount() != FModel.ShownSlots() + 1) SetColumnCount();
}

void TTextChild::DataGridHeaderClick(bool isColumn, int32_t index) {
  ValueColumnHeaderClick(isColumn, index, ViewTextAction, [this] { SaveColumnEnabled(); });
}

// ---- Source ----

void TTextChild::UpdateSession(int32_t base) {
  const TBaseInfo& b = Base(1);
  const auto closeWindow = [this] {
    TextDebug(".UpdateSession: not a Tavro-Session -> close text window");
    close();
  };
  // Each closing path leaves the method at once, so the row and caption work below does not run on
  // a window that has been closed.
  if (!BeginSourceUpdate(base, b.TavroSession != nullptr, closeWindow)) return;
  if (!b.TavroSession) return;
  if (b.CounterSession && b.CounterSession->IsVKPOnly()) {
    TextDebug(".UpdateSession: VKP only -> close QMJ window");
    close();
    return;
  }
  // From here on b.Session is used without a null test, so a base with a Tavro session must have
  // Session set too.
  if (VirtualChannels && b.Session->GetVirtualChannelCount() == 0) {
    TextDebug(".UpdateSession: no more virtual channels -> close text window");
    close();
    return;
  }
  ClearValuesIfUnconnected(*b.Session, " ");
  DebugSessionLine(".UpdateSession: ", *b.Session);
  TMDIChild::UpdateSession(1);
  RefreshRowColors();
  if (b.DataManagement) SetChannelCount(b.DataManagement->GetChannelCount());
  GridChanged();
}

// Changes no member, so UpdateDisplay can build the name just to compare it with KindName. Each
// part adds a trailing blank, which is part of that comparison.
std::string TTextChild::CaptionKindName() const {
  const TBaseInfo& b = Base(1);
  std::string name = "Text: ";
  if (VirtualChannels) name += b.Session->GetVirtualDescription() + " ";
  if (const auto values = CaptionValues()) {
    for (int32_t i = 1; i <= kValueSlots; ++i) {
      // Slots count from 1 for the user, while the flags and the reader's captions count from 0.
      if (FModel.ColumnEnabled[static_cast<std::size_t>(i - 1)]) {
        name += values->Caption(i - 1, VirtualChannels) + " ";
      }
    }
  }
  return name;
}

void TTextChild::UpdateCaption() {
  const TBaseInfo& b = Base(1);
  if (!b.TavroSession) return;
  const std::string old = Caption();
  KindName = CaptionKindName();
  TMDIChild::UpdateCaption();
  TextDebug(".UpdateCaption=" + Caption());
  // The old caption was kept so that the headers are rebuilt only when the text really changed,
  // not on every call.
  if (Caption() != old) SetColumnCount();
}

// ---- Display ----

void TTextChild::UpdateDisplay() {
  const TBaseInfo& b = Base(1);
  if (b.Removed || !b.Session) return;
  std::unique_ptr<ITextGridValues> values;
  int32_t n = 0;
  try {
    values = DisplayValues();
    if (!values) return;
    n = values->ChannelCount(VirtualChannels);
    // Kept for SetChannelEnabled, which rebuilds the rows between display runs.
    TransmittedChannels = n;
    SetChannelCount(n);
    // The columns have to be settled before values are written, or the texts would go into the old
    // column layout.
    if (FModel.ColumnsChanged) {
      SetColumnCount();
      DoSizeChanged();
    }
  } catch (const std::exception& e) {
    DebugException(DebugName + ".UpdateDisplay RowCount/ColumnsCount failed", e);
    throw;
  }
  try {
    // Gets the same n the rows were built with rather than a second reading, so rows and values
    // agree within this run.
    FModel.UpdateValues(*values, n, VirtualChannels, FTavroChannels->ChannelData(), DisplayDecimalSeparator(),
                        FDataGrid->Measurer());
  } catch (...) {
    GridChanged();  // what was written so far
    throw;
  }
  DoSizeChanged();
  if (FModel.TakeChanged()) GridChanged();
  // The store's captions follow the source's mode (plain or averaged), which
  // may be confirmed only after the window was built, as after a restart:
  // the window's caption follows as the column headers do.
  if (Base(1).TavroSession && CaptionKindName() != KindName) UpdateCaption();
}

void TTextChild::DoSizeChanged() {
  if (!FModel.ResizeNeeded) return;
  const auto values = CaptionValues();
  FModel.DoSizeChanged(values.get(), VirtualChannels, FDataGrid->Measurer(), FDataGrid->ClientWidth(),
                       FDataGrid->ScrollBarShown());
  GridChanged();
}

// ---- Painting ----

void TTextChild::PrepareCell(TCellLookInput& in) {
  PrepareColors(in);
  if (in.Col > 0) {
    if (const auto values = CaptionValues()) {
      // ColumnToType counts from 1 and IsValueTypeAvailable from 0, hence the - 1. Without a
      // caption store the flag keeps the value it came with.
      in.TypeUnavailable = !values->IsValueTypeAvailable(FModel.ColumnToType(in.Col) - 1);
    }
  }
}

bool TTextChild::IsFHRRow(int32_t row) const {
  if (VirtualChannels || row <= 0) return false;
  const int32_t k = FModel.RowToChannel(row);
  const TTavroSessionItem* counter = Base(1).CounterSession;
  // The order of the tests matters: the settings are asked only for a real channel and an existing
  // counter session.
  return k > 0 && counter != nullptr && counter->GetFHRChannelSettings(k).Enabled;
}

std::string TTextChild::HintOf(int32_t col, int32_t row) const {
  if (col != 0 || row <= 0) return {};
  const int32_t k = FModel.LowestRowChannel(row);
  return k > 0 ? FTavroChannels->ChannelData().GetName(k) : std::string();
}

// ---- Settings ----

void TTextChild::ReadSettings(std::shared_ptr<TAppSettings> settings, const std::string& prefix) {
  if (!ReadBaseSettings(settings, prefix)) return;
  // Versions above 4 hold all columns in one "Columns" text. Up to 4 there is one key per slot,
  // "Column_1" onwards, and a missing key keeps that slot's current state.
  if (settings->GetIniVersion() > 4) {
    FModel.ColumnEnabled = ParseColumnsKey(settings->ReadString(prefix + "Columns", ""));
  } else {
    for (int32_t i = 1; i <= kValueSlots; ++i) {
      bool& shown = FModel.ColumnEnabled[static_cast<std::size_t>(i - 1)];
      shown = settings->ReadBool(prefix + "Column_" + std::to_string(i), shown);
    }
  }
  SetColumnCount();
  // The caption names the shown columns: build it from the columns read.
  UpdateCaption();
  DoSizeChanged();
}

void TTextChild::SaveSettings(std::shared_ptr<TAppSettings> settings, const std::string& prefix) {
  SaveSettingsWith(settings, prefix, [this] { SaveColumnEnabled(); });
}

}  // namespace zrv
