// Signal names of a counter's digital-input (LRT) cards: kept per session,
// edited in the digital-input name dialog and stored as one ", "-separated
// list per card.
#include <string>

#include "data/Tavro_ChannelData.h"
#include "foundation/App_Settings.h"
#include "sessions/ZRV_Sessions.h"

namespace zrv {

TTavroSessionItem::TLRTSignalNameTable TTavroSessionItem::DefaultLRTSignalNameTable() {
  TLRTSignalNameTable table;
  for (int32_t card = 1; card <= kLRTCardMax; ++card) {
    for (int32_t signal = 1; signal <= kLRTSignals; ++signal) {
      table[static_cast<std::size_t>(card - 1)][static_cast<std::size_t>(signal - 1)] =
          DefaultLRTSignalName(card, signal);
    }
  }
  return table;
}

TTavroSessionItem::TLRTSignalNames TTavroSessionItem::GetLRTSignalNames(int32_t card) const {
  if (card < 1 || card > kLRTCardMax) return DefaultLRTSignalNameTable()[0];
  std::lock_guard lock(FCounterLock);
  return FLRTSignalNames[static_cast<std::size_t>(card - 1)];
}

void TTavroSessionItem::SetLRTSignalNames(int32_t card, const TLRTSignalNames& names) {
  if (card < 1 || card > kLRTCardMax) return;
  TLRTSignalNames safe;
  for (std::size_t b = 0; b < safe.size(); ++b) safe[b] = ListSafeText(names[b]);
  std::lock_guard lock(FCounterLock);
  FLRTSignalNames[static_cast<std::size_t>(card - 1)] = std::move(safe);
}

}  // namespace zrv
