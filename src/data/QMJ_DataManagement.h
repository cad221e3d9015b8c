// Data store of a QMJ counter: the counter store (TTavro_DataManagement) plus
// what the counter's own reports bring: raw-data processing (TTavro_RawData),
// the high-resolution (FHR) factors, the digital-input (LRT) cards and the
// count of data losses. The counter session creates it for the QMJ part of a
// counter and tells it when the device was opened, when the raw-data
// settings change and when a new data header applies.
//
// Threads: as the counter store. FRawData and the FHR state are used under
// the store's lock; the counts the session and views read are atomics. The
// LRT-count handler sits behind a leaf lock of its own and is called outside
// it, so the session can drop it while the report thread runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "data/Tavro_DataManagement.h"
#include "data/Tavro_RawData.h"

namespace zrv {

class TQMJ_DataManagement : public TTavro_DataManagement {
 public:
  // Code 5, Count = the new number of digital-input cards.
  using TLRTCountEvent = std::function<void(int32_t code, int32_t count)>;

  TQMJ_DataManagement(int32_t logId, int32_t sessionIndex, bool isCopy);
  ~TQMJ_DataManagement() override;

  // FHR factors back to 1, no FHR data received, loss count 0, no device
  // time; then the counter store's DeviceOpened (which resets the store).
  void DeviceOpened() override;
  // No digital-input cards, raw data restarted; then the counter store's Reset.
  void Reset() override;

  // Raw interval (ms) and averaging of the raw-data mode; each is passed on
  // only when it changed.
  void SetRawSettings(int32_t rawMs, bool rawAvg);
  // A new data header (from the device or set by the session in raw mode).
  // A change tells the multi-sampler (event 3); a change into a phase mode
  // (0, 1) makes the next report start the phases anew; the raw data restart.
  void SetNewHeader(uint16_t headerWord);

  void SetOnLRTCount(TLRTCountEvent handler);

  int32_t GetLRTCount() const { return FLRTCount.load(); }
  bool GetFHRReceived() const { return FFHRReceived.load(); }
  int32_t GetLostCount() const { return FLostCount.load(); }
  int32_t GetRawMs();
  bool GetRawAvg();
  long double GetFHRFactor(int32_t channel);

 protected:
  // Stores the card count and calls the LRT-count handler (code 5).
  void NotifyLRTCount(int32_t count);

  std::unique_ptr<TTavro_RawData> FRawData;  // under FLock
  std::atomic<int32_t> FLRTCount{0};
  std::atomic<bool> FFHRReceived{false};
  bool FFHRUniform = true;                // under FLock
  TPerChannel<long double> FFHRFactor{};  // under FLock; 1 = no correction
  std::atomic<int32_t> FLostCount{0};

 private:
  mutable std::mutex FLRTNoticeLock;  // leaf lock
  TLRTCountEvent FOnLRTCount;
};

}  // namespace zrv
