// The statistics window (view kind 11): the transfer statistics of one
// counter source, how full the program's receive buffer and the device's
// transmit buffer are and were, their overflows, the bytes received, the
// re-synchronisations, since when the connection runs and the state of the
// source's local TCP data server. It only reads. The display timer calls
// UpdateDisplay; the labels are rewritten only when the record differs from
// the one shown (texts and comparison in StatisticWinBase.h). It saves only
// the base keys. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/Tavro_DeviceInfo.h"
#include "views/ChildWin.h"

class QGroupBox;
class QLabel;

namespace zrv {

class TStatisticChild : public TMDIChild {
 public:
  static constexpr int32_t kDesignWidth = 829;
  static constexpr int32_t kDesignHeight = 246;
  static constexpr int32_t kColorPanelHeight = 8;

  TStatisticChild(int32_t index, std::shared_ptr<TSessionItem> session, TChildEvent onChildEvent);

  void FormCreate() override;
  void UpdateDisplay() override;

  // ---- Readers ----
  const TTavro_Statistics& LastStatistics() const { return FLastStatistics; }
  // The value label of that component name ("LabelRBufferAmount", ...);
  // null for another name.
  QLabel* ValueLabel(const std::string& name) const;
  QWidget* ColorPanel() const { return FColorPanel; }
  // Number of times the labels were rewritten.
  int32_t RewriteCount() const { return FRewriteCount; }

 private:
  struct TBufferLabels {
    QLabel *Amount, *High, *AllTimeHigh, *HighDateTime, *OverflowCount, *OverflowDateTime;
  };
  QLabel* AddValue(QWidget* parent, const char* caption, const char* name, int32_t x, int32_t y,
                   int32_t captionWidth, int32_t valueWidth);
  TBufferLabels AddBufferGroup(QGroupBox* box, const char* tag);

  TTavro_Statistics FLastStatistics;
  int32_t FRewriteCount = 0;
  QWidget* FColorPanel = nullptr;
  QLabel* FLabelRunningSince = nullptr;
  QLabel* FLabelRunningSinceMs = nullptr;
  QLabel* FLabelReSyncCount = nullptr;
  QLabel* FLabelReSyncDateTime = nullptr;
  TBufferLabels FReceive{};
  QLabel* FLabelTotalReceived = nullptr;
  TBufferLabels FTransmit{};
  QLabel* FLabelServerRunning = nullptr;
  QLabel* FLabelServerClientCount = nullptr;
  QLabel* FLabelServerDataPerClient = nullptr;
};

}  // namespace zrv
