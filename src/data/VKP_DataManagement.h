// Data store of the VKP part of a counter: the time-interval values of up to
// 24 inputs measured against input 1. The counter session owns one beside its
// QMJ store and shares it with its copy, which shows the VKP part in windows
// of its own; the copy marks the store as the copy's (BaseSetSessIsCopy) for
// as long as it lives.
//
// Threads: as TDataManagement (store lock, notices on the causing thread).
#pragma once

#include <atomic>
#include <cstdint>

#include "data/App_DataManagement.h"

namespace zrv {

class TVKP_DataManagement : public TDataManagement {
 public:
  TVKP_DataManagement(int32_t logId, int32_t sessionIndex, bool isCopy);
  ~TVKP_DataManagement() override;

  // Empties the store.
  void Reset() override;
  // The device was (re)opened: the store is reset.
  virtual void DeviceOpened();

  // The session's source number (for the source's local TCP server).
  void SetSourceId(int32_t sourceId) { FSourceId.store(sourceId); }
  int32_t GetSourceId() const { return FSourceId.load(); }

 protected:
  std::atomic<int32_t> FSourceId{-1};
};

}  // namespace zrv
