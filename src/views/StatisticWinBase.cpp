/*
 * Turns a statistics record into ready label texts and compares two records so that unchanged ones
 * can be skipped. StatisticTexts fills the receive and transmit parts through one shared helper,
 * which also consumes each buffer's changed flag, so converting a record alters it. A comparison
 * with a copy made earlier therefore sees a difference once a set flag has been taken.
 */
#include "views/StatisticWinBase.h"

#include <bit>
#include <cstdint>

#include "foundation/App_CommonTypes.h"
#include "foundation/Format.h"

namespace zrv {

namespace {

constexpr char kGroupSeparator = '.';

TBufferStatisticTexts BufferTexts(TTavro_BufferStatistics& b) {
  TBufferStatisticTexts t;
  t.Amount = UIntToGroupedStr(b.Amount, kGroupSeparator);
  t.High = UIntToGroupedStr(b.High, kGroupSeparator);
  // TakeChanged clears the flag, so a second conversion of the same record leaves both all-time
  // texts unset and their labels untouched.
  if (b.TakeChanged()) {
    t.AllTimeHigh = UIntToGroupedStr(b.AllTimeHigh, kGroupSeparator);
    t.AllTimeHighDate = DateTimeToStr(b.AllTimeHighDate);
  }
  t.OverflowCount = std::to_string(b.Overflows);
  t.OverflowDate = b.Overflows != 0 ? DateTimeToStr(b.OverflowDate) : std::string("-");
  t.OverflowRed = b.Overflows != 0;
  return t;
}

// Compares representations, not values: a NaN equals the same NaN, while 0.0 and -0.0 count as
// different.
bool SameBits(double a, double b) {
  return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

bool SameBuffer(const TTavro_BufferStatistics& a, const TTavro_BufferStatistics& b) {
  return a.Amount == b.Amount && a.High == b.High && a.AllTimeHigh == b.AllTimeHigh &&
         SameBits(a.AllTimeHighDate, b.AllTimeHighDate) && a.Changed == b.Changed &&
         a.Overflows == b.Overflows && SameBits(a.OverflowDate, b.OverflowDate);
}

}  // namespace

TStatisticTexts StatisticTexts(TTavro_Statistics& s) {
  TStatisticTexts t;
  t.RunningSince = DateTimeToStr(s.RunningSince);
  if (s.DeviceMs != -1) t.RunningSinceMs = IntToGroupedStr(s.DeviceMs, kGroupSeparator);
  t.ReSyncCount = std::to_string(s.ReSyncs);
  if (s.ReSyncs > 0) t.ReSyncDateTime = DateTimeToStr(s.ReSyncDate);
  t.Receive = BufferTexts(s.ReceiveBuffer);
  t.TotalReceived = IntToGroupedStr(s.TotalBytes, kGroupSeparator);
  t.Transmit = BufferTexts(s.TransmitBuffer);
  // Both branches fill all three texts, so the values of a server that has stopped are replaced by
  // dashes.
  if (s.ServerRunning) {
    t.ServerRunning = "Server running";
    t.ServerClientCount = std::to_string(s.ServerClientCount);
    t.ServerDataPerClient = s.ServerDataPerClient;
  } else {
    t.ServerRunning = "no Server running";
    t.ServerClientCount = "-";
    t.ServerDataPerClient = "-";
  }
  return t;
}

bool SameStatistics(const TTavro_Statistics& a, const TTavro_Statistics& b) {
  return SameBuffer(a.ReceiveBuffer, b.ReceiveBuffer) && a.TotalBytes == b.TotalBytes &&
         SameBuffer(a.TransmitBuffer, b.TransmitBuffer) && a.ReSyncs == b.ReSyncs &&
         SameBits(a.ReSyncDate, b.ReSyncDate) && SameBits(a.RunningSince, b.RunningSince) &&
         a.DeviceMs == b.DeviceMs && a.ServerRunning == b.ServerRunning &&
         a.ServerClientCount == b.ServerClientCount && a.ServerDataPerClient == b.ServerDataPerClient;
}

}  // namespace zrv
