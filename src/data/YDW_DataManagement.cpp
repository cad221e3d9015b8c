#include "data/YDW_DataManagement.h"

#include "foundation/Format.h"
#include "foundation/LogUnit.h"

namespace zrv {

TYDW_DataManagement::TYDW_DataManagement(int32_t logId, int32_t sessionIndex, bool isCopy)
    : TTavro_DataManagement(logId, sessionIndex, isCopy, "TYDW_DataManagement", TDeferCreate{}) {
  LogLine(".Create");
  TavroCreate();
  LogLine(".Create END");
}

TYDW_DataManagement::~TYDW_DataManagement() = default;

void TYDW_DataManagement::SetYDW_NominalFreqs(const TChannelValues& freqs) {
  LogLine(".SetYDW_NominalFreqs " + ChannelValuesToText(freqs, kMaxChannels));
  // One hold of the lock over keeping and restoring the marks: a user's entry
  // on another thread meanwhile would otherwise lose its mark, and with it
  // its place in the saved settings.
  auto guard = Guard();
  const TPerChannel<bool> marks = UserInput;
  BeginUpdate();
  try {
    for (int32_t n = 1; n <= kMaxChannels; ++n) {
      SetNom_Frequ(n, freqs[static_cast<std::size_t>(n - 1)]);
      UserInput[static_cast<std::size_t>(n)] = marks[static_cast<std::size_t>(n)];
    }
  } catch (...) {
    // The bracket must close on every way out, or no later change of a
    // nominal frequency would ever restart the Allan deviation.
    UserInput = marks;
    EndUpdate();
    throw;
  }
  EndUpdate();
}

}  // namespace zrv
