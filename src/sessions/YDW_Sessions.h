// Session of a YDW device, driven through the maker's closed library (open
// string "YDW:/" + IPv4 address), session type 4. Opening, report reading
// and evaluation, commands, settings and closing are the instrument
// session's; this class adds its own store (TYDW_DataManagement) and keeps
// the nominal frequencies of the library and of the store in step:
// - after every successful open the library's frequencies 1..4 go into the
//   store without the user-input marks (a later save does not turn them into
//   user values), and the store's value strings start to reach the
//   multi-sampler;
// - frequencies set by the user go into the store and the settings as usual,
//   and channels 1..4 also into the library's connection configuration.
//
// Threads: as the instrument session. OpenDevice runs on the main thread and,
// when a lost device is reopened, on the report thread. The library is
// reached under the source's guard (Multi_GetActualDevice), which is let go
// before the store's lock is taken (lock order: store, then source guard).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "data/YDW_DataManagement.h"
#include "sessions/Tavro_Sessions.h"

namespace zrv {

class TYDW_SessionItem : public TTavro_SessionItem {
 public:
  // api: null takes the real source API.
  TYDW_SessionItem(int32_t logId, uint32_t index, std::shared_ptr<TZRVSettings> settings,
                   TSessionNotifyEvent onNotify, TSessionMessageEvent onMessage,
                   std::shared_ptr<TTavro_SourceApi> api = nullptr);
  ~TYDW_SessionItem() override;

  // ---- Overrides, in slot order ----
  std::shared_ptr<TDataManagement> CreateDatamanager() override;
  std::shared_ptr<TDataManagement> GetDataManagement() const override;
  // The inherited open; once open, the multi-sampler feed is switched on and
  // the library's nominal frequencies go into the store.
  std::string OpenDevice() override;
  // The inherited change (store and settings), then channels 1..4 to the
  // library when the source has a device.
  void SetNominalFrequencies(const TChannelValues& frequencies) override;

  std::shared_ptr<TYDW_DataManagement> GetYDWDataManagement() const { return FYDWData; }

 private:
  // The 24 nominal frequencies of the source's device (1..4 the library's,
  // the rest 0); false when the source has no YDW device.
  bool ReadDeviceNominalFreqs(TChannelValues& freqs);

  // Set at construction, dropped at destruction; constant in between.
  std::shared_ptr<TYDW_DataManagement> FYDWData;
};

}  // namespace zrv
