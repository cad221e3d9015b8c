/*
 * Fills a text grid with one raw data line per enabled channel. UpdateSession checks the source
 * and sets up the rows, and each UpdateDisplay then reads the lines from the store and writes them
 * into the model. The longest line seen so far, FMaxChars, drives the font fit in DoSizeChanged.
 * GridChanged is called once the model is up to date.
 */
#include "views/RawWin.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "data/QMJ_DataManagement.h"
#include "foundation/ZRV_DebugConf.h"
#include "sessions/ZRV_Sessions.h"
#include "views/Tavro_Channels.h"
#include "views/TextGrid.h"
#include "views/TextSiblingRules.h"

namespace zrv {

namespace {

std::string DebugNameOf(int32_t index) {
  return "TRawChild[" + std::to_string(index) + "]";
}

TSiblingLookRules RawLook() {
  TSiblingLookRules rules;
  rules.IdFontOneLess = false;
  return rules;
}

}  // namespace

TRawChild::TRawChild(int32_t index, std::shared_ptr<TSessionItem> session, TChildEvent onChildEvent)
    : TTextGridChild(index, std::move(session), std::move(onChildEvent), DebugNameOf(index),
                     TLayout{32, false}) {
  setGeometry(466, 68, 385, 200);
  setWindowTitle(QStringLiteral("RawChild"));
  TextDebug(".CreateChild " + (GetSession() ? GetSession()->GetFriendlyName() : std::string()));
  KindName = "Text: Raw Data";
  // Called from this constructor because a virtual call made in the base constructor would not
  // reach this override.
  BindStores();
  // The fields of a raw line stand in columns: a monospaced font.
  FDataGrid->SetFontFamily(QStringLiteral("DejaVu Sans Mono"), QFont::Monospace);
  FDataGrid->CellLook = [](const TCellLookInput& in) { return SiblingCellLook(in, RawLook()); };
  FDataGrid->PrepareCell = [this](TCellLookInput& in) {
    PrepareColors(in);
    in.CaptionFontSize = in.FontSize;  // the caption row keeps the grid font
  };
  LayOut();
}

void TRawChild::FormCreate() {
  TextDebug(".FormCreate");
  TMDIChild::FormCreate();
  FModel.SetCell(0, 0, FStrip->isHidden() ? "+" : "-");
  FModel.SetCell(1, 0, TQMJ_DataManagement::GetRawDataCaption());
  SetFirstCells();
  GridChanged();
}

void TRawChild::SetChannelEnabled(int32_t channel, bool enabled) {
  FTavroChannels->SetChannelEnabled(channel, enabled);
}

void TRawChild::SetChannelCount(int32_t n) {
  BuildRows(n, true);
}

void TRawChild::DataGridHeaderClick(bool isColumn, int32_t index) {
  StripHeaderClick(isColumn, index);
}

void TRawChild::BindStores() {
  // May be null, so both UpdateSession and UpdateDisplay test the store before they use it.
  FQMJStore = Base(1).QMJData;
}

void TRawChild::UpdateSession(int32_t base) {
  const TBaseInfo& b = Base(1);
  if (!BeginSessionUpdate(base, b.CounterSession != nullptr,
                          ".UpdateSession: not a TavroSession -> close text window")) {
    return;
  }
  // The update may go on without a counter session, so this test must stand before the call of
  // IsVKPOnly.
  if (!b.CounterSession) return;
  if (b.CounterSession->IsVKPOnly()) {
    CloseLater(".UpdateSession: VKP only -> close QMJ window");
    return;
  }
  ShowSession(*b.Session, ".UpdateSession:  ");
  // The colours of a changed source at once, not only at the next rebuild.
  RefreshRowColors();
  if (FQMJStore) SetChannelCount(FQMJStore->GetChannelCount());
  GridChanged();
}

void TRawChild::UpdateDisplay() {
  // With the source removed or no store, the last lines stay on show.
  if (Base(1).Removed || !FQMJStore) return;
  try {
    const int32_t n = FQMJStore->GetChannelCount();
    TransmittedChannels = n;
    SetChannelCount(n);
    int32_t r = 0;
    for (int32_t k = 1; k <= n; ++k) {
      if (!FTavroChannels->GetChannelEnabled(k)) continue;
      // Row 0 is the caption, and disabled channels take no row: with channels 1 and 3 enabled,
      // channel 3 goes to row 2.
      ++r;
      const std::string text = TrimControls(FQMJStore->GetRawDataString(k));
      FModel.SetCell(1, r, text);
      // FMaxChars only grows, so shorter lines never cause a new fit. After a longest line of 20
      // characters, one of 25 asks for a resize and one of 18 does not.
      if (static_cast<int32_t>(text.size()) > FMaxChars) {
        FMaxChars = static_cast<int32_t>(text.size());
        FModel.ResizeNeeded = true;
      }
    }
    DoSizeChanged();
  } catch (const std::exception& e) {
    DebugException(DebugName + ".UpdateDisplay failed", e);
  }
  // Also reached after an exception, so cells written before the failure are still announced.
  if (FModel.TakeChanged()) GridChanged();
}

void TRawChild::DoSizeChanged() {
  FitWhenNeeded([this] {
    TLineFitInput in;
    FillFitFrame(in);
    // Zeros stand in for the longest line, which works because the font gives every character the
    // same width. One extra leaves a margin and keeps the sample from being empty: 17 characters
    // are measured as 18, none as 1.
    in.Items = {std::string(static_cast<std::size_t>(FMaxChars + 1), '0')};
    in.Caption = TQMJ_DataManagement::GetRawDataCaption() + " ";
    in.FillExactly = true;
    const TLineFitResult fit = FitLineFont(in, FDataGrid->Measurer());
    if (fit.Corrected) TextDebugError(" Font korrigieren Size=" + std::to_string(fit.FontSize));
    FModel.FontSize = fit.FontSize;
    FModel.CaptionFontSize = fit.FontSize;
    for (int32_t r = 0; r < FModel.RowCount(); ++r) FModel.SetRowHeight(r, fit.RowHeight);
    FModel.SetColWidth(0, fit.FixedColWidth);
    // Column 1 may not exist yet when the fit runs.
    if (FModel.ColCount() > 1) SetFittedColWidth(".Col=", 1, fit.ColumnWidths[0], fit.Extra);
  });
}

}  // namespace zrv
