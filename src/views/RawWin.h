// The raw data window: for every shown channel of a counter source one line
// of its newest raw values ("T1   T2   T3") as the QMJ store keeps them, in
// a grid of one value column with the channel numbers as ids, drawn in a
// monospaced font that fits the window width. The "+" corner shows and
// hides the channel selector strip; a click on a channel number disables
// the channel. No settings of its own. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "views/TextGridChild.h"

namespace zrv {

class TQMJ_DataManagement;

class TRawChild : public TTextGridChild {
 public:
  TRawChild(int32_t index, std::shared_ptr<TSessionItem> session, TChildEvent onChildEvent);

  // ---- Overrides ----
  std::vector<bool> GetColumns() override { return {true}; }
  // Failures end in the debug log; the next tick tries again.
  void UpdateDisplay() override;
  void UpdateSession(int32_t base) override;
  void FormCreate() override;
  void DataGridHeaderClick(bool isColumn, int32_t index) override;

  void SetChannelEnabled(int32_t channel, bool enabled);
  void SetChannelCount(int32_t n);
  void DoSizeChanged();
  int32_t MaxChars() const { return FMaxChars; }

 protected:
  void BindStores() override;

 private:
  std::shared_ptr<TQMJ_DataManagement> FQMJStore;
  int32_t FMaxChars = 0;
};

}  // namespace zrv
