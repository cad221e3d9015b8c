// Message reports (mode 7) of the line path: the message table with its three
// columns (Coldfire, ESP, simulator), time stamps, the start of ignored data,
// and the VKP values of report 0x7900.
#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "device/Tavro_ReportDecoders.h"
#include "device/Tavro_ReportDecodersDetail.h"
#include "foundation/App_CommonTypes.h"
#include "foundation/Tavro_Convert.h"

namespace zrv {

using namespace decoders_detail;

namespace {

// How a column writes a message report; the line always starts with H4(id)
// unless the form replaces the whole line.
enum class TForm : uint8_t {
  Default,        // ": " + payload trimmed of blanks and control characters
  Id,             // the id alone
  Semicolon,      // ";"
  Version,        // version text + library version
  Word0,          // "; $" + word of bytes 0, 1
  BlockDone,      // "; Block done"
  TwoWords,       // "; $" + word 0, 1 + ", $" + word 2, 3
  Hex24,          // "; $" + bytes 0..2 as 6 digits
  Timestamp,      // whole line by the time-stamp rule
  Hex32LE,        // "; $" + bytes 0..3 little-endian as 8 digits
  Empty,          // empty line
  BufferCleared,  // "; Buffer cleared"
  Users,          // "; Connected users:" + the device's user-table text
  PayloadText,    // "; " + payload
  // "; $" + byte 0, then "; $" + each of the seven words of bytes 1..14
  Dump7055,
  IgnoreStart,  // empty line; start of ignored data
  // id followed by what VKPToLine writes
  VKP,
  // id followed by the fields of DemoValuesToText, which takes its format from the state's
  // HeaderWord
  DemoValues,
  // ";" + the integer values scaled with Divisor7901, in the source's decimal separator
  Values7901,
  Check7902,  // whole line from the device
  // byte 0, word 1, 2 and the 32-bit values of bytes 3..6 and 7..10, each after "; $"
  Dump79A0,
  // " " + 2 digits for each byte; an empty payload leaves the id alone
  HexBytes,
  // bytes 0..3 as 8 digits, then the six words of bytes 4..15, each after a blank
  Dump7ADD,
  // byte 0 "=$" byte 2 ": $" word 3, 4, then the three words of bytes 5..10; byte 1 is not shown
  Dump7E1A,
  // byte 0 and the words at bytes 1, 3, 5 and 8; byte 7 is not shown
  Dump7E1B,
  PayloadDirect,    // payload appended directly
  ColonPayload,     // ": " + payload as received
  OverflowCleared,  // "; Receive Buffer cleared after buffer overflow"
  UserInUse,        // "7FFA: UserID n already in use", default for no user id
  UserInUseDollar,  // the same with a leading "$"
};

// One message id with the form each column writes for it.
struct TMessageRow {
  uint16_t Id;
  TForm Coldfire, ESP, Demo;
};

using enum TForm;
// Searched from the top, so the rows need no order, but a second row with the same id would never
// be reached. A form that reads fixed offsets also needs its length in MinLength and a case in
// MessageToLine.
constexpr TMessageRow kMessageTable[] = {
    {0x7000, Semicolon, Semicolon, Semicolon},
    {0x7001, Version, Version, Version},
    {0x7002, Word0, Default, Id},
    {0x7003, BlockDone, Default, Id},
    {0x7004, TwoWords, Default, Id},
    {0x7005, Hex24, Hex24, Id},
    {0x7015, Timestamp, Default, Timestamp},
    {0x7016, Timestamp, Timestamp, Timestamp},
    {0x7019, Default, Hex32LE, Default},
    {0x7020, Word0, Word0, Word0},
    {0x7021, Empty, Empty, Id},
    {0x7022, BufferCleared, BufferCleared, BufferCleared},
    {0x7030, Users, Users, Default},
    {0x7040, PayloadText, PayloadText, Id},
    {0x7055, Dump7055, Default, Id},
    {0x7114, IgnoreStart, Default, Id},
    {0x7115, IgnoreStart, Default, Id},
    {0x7900, VKP, VKP, DemoValues},
    {0x7901, Values7901, Values7901, Values7901},
    {0x7902, Check7902, Check7902, Default},
    {0x79A0, Dump79A0, Default, Id},
    {0x7ADC, HexBytes, Default, Id},
    {0x7ADD, Dump7ADD, Default, Id},
    {0x7D1A, Word0, Default, Id},
    {0x7E1A, Dump7E1A, Default, Id},
    {0x7E1B, Dump7E1B, Default, Id},
    {0x7EFF, Default, PayloadDirect, Default},
    {0x7F21, Id, ColonPayload, Default},
    {0x7F23, OverflowCleared, OverflowCleared, OverflowCleared},
    {0x7F51, Default, Default, Default},
    {0x7FF2, ColonPayload, Default, Id},
    {0x7FF8, Default, Default, Id},
    {0x7FF9, Default, Default, Id},
    {0x7FFA, UserInUse, UserInUse, UserInUseDollar},
};

TForm FormOf(uint32_t id, TColumn column) {
  for (const TMessageRow& row : kMessageTable) {
    if (row.Id != id) continue;
    return column == TColumn::Coldfire ? row.Coldfire : column == TColumn::ESP ? row.ESP : row.Demo;
  }
  // An id without a row is still shown, as its number and the trimmed payload.
  return Default;
}

// Payload bytes a form reads at fixed offsets.
size_t MinLength(TForm form) {
  // The length is the last offset read plus one: Dump7E1B ends with the word at byte 8, so it
  // needs 10 bytes. Raise the entry whenever a form reads further, since the byte helpers do not
  // check bounds. Forms under default accept an empty payload.
  switch (form) {
    case Word0:
      return 2;
    case Hex24:
      return 3;
    case TwoWords:
    case Timestamp:
    case Hex32LE:
    case IgnoreStart:
      return 4;
    case Dump7E1B:
      return 10;
    case Dump79A0:
    case Dump7E1A:
      return 11;
    case Dump7055:
      return 15;
    case Users:
    case Dump7ADD:
      return 16;
    default:
      return 0;
  }
}

// Only used for naming the origin in log lines and error reports.
const char* ColumnName(TColumn column) {
  return column == TColumn::Coldfire ? "ProcessBinData"
         : column == TColumn::ESP    ? "ProcessESPBinData"
                                     : "ProcessDemoReport";
}

// Reads bytes i and i + 1 unchecked; MessageToLine has compared the length with MinLength before.
void AppendDollarWord(std::string& line, std::string_view p, size_t i) {
  line += "; $";
  AppendHex(line, W16(p, i), 4);
}

void AppendDollarByte(std::string& line, std::string_view p, size_t i, const char* lead) {
  line += lead;
  AppendHex(line, Byte(p, i), 2);
}

// Does the once-per-timestamp bookkeeping of the data counters and then picks the line's text. The
// bookkeeping happens for both ids and whichever text is chosen.
void TimestampLine(std::string& line, IDecoderSource& source, uint32_t id, std::string_view p,
                   TColumn column) {
  TDecoderState& st = source.DecoderState();
  const uint32_t t = ReadBE32(p, 0);
  if (st.DataCheckActive) ++st.TimestampCounter;
  if (!st.FirstTimestampReceived) {
    const char* where = column == TColumn::Coldfire ? ".ProcessBinData"
                        : column == TColumn::ESP    ? ".ProcessESPBinReport"
                                                    : ".ProcessDemoReport";
    Info(source, source.Name() + where + ": FirstTimestampReceived");
    st.FirstTimestampReceived = true;
  }
  // The simulator column leaves the received time alone. IgnoreDataStartLine later compares its
  // own time with this value.
  if (column != TColumn::Demo) source.SetReceivedSec(static_cast<int32_t>(t));
  // Saved before the reset, because from here on the finished interval's count exists only in
  // LastDataPerSecond.
  st.LastDataPerSecond = st.DataPerSecondCounter;
  st.DataPerSecondCounter = 0;
  if (id == 0x7015) {
    // A 0x7016 report whose value divides by 10 is written as a 7015 line: 12340 becomes "7015;
    // 1234". A value such as 12345 goes through the check below.
    line = fmt::format("7015; {}", t);
  } else if (t % 10 == 0) {
    line = fmt::format("7015; {}", t / 10);
  } else {
    // Called only for 0x7016 values not divisible by 10. Its text, if any, takes precedence over
    // the timestamp, and without Keep7016Timestamps a plain "7000;" stands in for it.
    const std::string check = source.CheckDataPerSecondCounter(true);
    if (!check.empty())
      line = check;
    else if (st.Keep7016Timestamps)
      line = fmt::format("7016; {}", t);
    else
      line = "7000;";
  }
}

// Produces no output line; its effect is on the counters that control ignoring data.
void IgnoreDataStartLine(std::string& line, IDecoderSource& source, uint32_t id, std::string_view p) {
  TDecoderState& st = source.DecoderState();
  const uint32_t t = ReadBE32(p, 0);
  // The counter is taken over only if the report's time equals the last received timestamp. The
  // cast to unsigned undoes the signed storage, so times from 2^31 on compare correctly too.
  if (source.HasDevice() && t == static_cast<uint32_t>(source.ReceivedSec())) {
    // With nothing counted yet in this interval, IgnoreDataStart supplies the count, which is then
    // copied to IgnoreDataCounter.
    if (st.DataPerSecondCounter == 0) st.DataPerSecondCounter = st.IgnoreDataStart;
    st.IgnoreDataCounter = st.DataPerSecondCounter;
  }
  // Also true when the time did not match but an earlier report left the counter non-zero.
  if (st.IgnoreDataCounter != 0) {
    if (id == 0x7114)
      Info(source, source.Name() + ".ProcessBinData START ignore Data");
    else
      Info(source, fmt::format("{}.ProcessBinData START ignore Data, ignoreDataPerSecondCounter={}",
                               source.Name(), st.IgnoreDataCounter));
  }
  line.clear();
}

// The result follows the id directly, without a separator of its own. Only the simulator column
// trims the payload.
std::string VersionText(IDecoderSource& source, std::string_view p, TColumn column) {
  switch (column) {
    case TColumn::Coldfire: {
      // The text up to "User" and the character after it; a text without "User" stays whole.
      const size_t user = p.find("User");
      // For "V1.2 User 3" the match is at 5, so the first 10 characters, "V1.2 User ", are kept. A
      // text ending in "User" is no problem, because substr stops at the end. Text from an ESP
      // peer is not cut.
      const bool cut = user != std::string_view::npos && source.PeerType() != kDecoderPeerESP;
      return std::string(cut ? p.substr(0, user + 5) : p) + " / " + source.LibraryVersion();
    }
    case TColumn::ESP:
      return std::string(p) + " / SW: " + source.LibraryVersion();
    default:
      return std::string(TrimText(p)) + " / " + source.LibraryVersion();
  }
}

void UserInUseLine(std::string& line, IDecoderSource& source, std::string_view p, const char* lead) {
  const uint8_t user = source.UserID();
  // 255 means that no user id is set. The line already holds the message id then and only gets the
  // payload; otherwise the whole line is replaced, which is why lead is needed to put a "$" in
  // front.
  if (user == 255) {
    line += ": ";
    line += TrimText(p);
  } else {
    line = fmt::format("{}7FFA: UserID {} already in use", lead, user);
  }
}

// Side effects of the message reports that move the source's checks.
void MessageSideEffects(IDecoderSource& source, uint32_t id, std::string_view p, TColumn column) {
  const std::string name = source.Name();
  const std::string where = name + "." + ColumnName(column);
  const bool device = column != TColumn::Demo;
  // Selected by id and not by form, so changing a row of kMessageTable does not change these
  // effects. Ids not listed have none.
  switch (id) {
    case 0x7001:
      if (device) source.SetIsVKPonly(source.IsVKPOnly());
      break;
    case 0x7020:
      source.ResetTimestampDataCounter();
      Info(source, device ? name + ColumnName(column) + ": header changed" + kResetChecks
                          : where + ":" + " header changed -> reset data/timestamp checks");
      break;
    case 0x7021:
      if (device) Info(source, where + " Do NOT report ChannelSelection data to app");
      break;
    case 0x7022:
    case 0x7F23:
      source.ResetTimestampDataCounter();
      if (!device)
        Info(source, where + ":" + "receive buffer cleared -> reset data/timestamp checks");
      else if (id == 0x7022)
        Info(source, where + ":" + " receive buffer cleared -> reset data/timestamp checks");
      else
        Info(source, where + ":" + " receive buffer cleared  -> reset data/timestamp checks");
      break;
    case 0x7F21:
      // The simulator column neither resets nor logs here, although it resets for 0x7020, 0x7022,
      // 0x7F23 and 0x7F51.
      if (!device) break;
      source.ResetTimestampDataCounter();
      Info(source, where + ":" + " 7F21 Data loss  -> reset data/timestamp checks");
      break;
    case 0x7F51:
      source.ResetTimestampDataCounter();
      source.ReSync();
      Info(source, where + ": Re-Sync" + kResetChecks);
      break;
    case 0x7FF2:
      // The match is exact, with no trimming, and applies to the Coldfire column only. It
      // suppresses the reset; any other text there, and every text in the ESP column, counts as an
      // overrun and resets the checks.
      if (column == TColumn::Coldfire && p == "Scrambler in use!") {
        Info(source, where + ":" + " Scrambler in use");
      } else if (device) {
        source.ResetTimestampDataCounter();
        Info(source, where + ":" + " receive input data overrun" + kResetChecks);
      }
      break;
    case 0x7FF8:
      // 0x7FF8 clears the reference clock error and 0x7FF9 sets it, in all columns.
      source.SetReferenceClockError(false);
      break;
    case 0x7FF9:
      source.SetReferenceClockError(true);
      break;
    default:
      break;
  }
}

}  // namespace

namespace decoders_detail {

// Chooses a form by id and column, checks the length, writes the line and finally applies the side
// effects. The whole header word serves as the id, so it must match a table entry exactly.
void MessageToLine(std::string& line, IDecoderSource& source, uint32_t header, std::string_view p,
                   TColumn column) {
  const TForm form = FormOf(header, column);
  // Leaves before the side effects: a report that is too short produces only the error line and
  // resets nothing.
  if (p.size() < MinLength(form)) {
    ShortPayloadLine(line, source, ColumnName(column), header, p.size());
    return;
  }
  // Most forms append to this id. Timestamp, Empty, IgnoreStart and Check7902 overwrite it, as do
  // the user-in-use forms when a user id is set.
  line = H4(header);
  switch (form) {
    case Default:
      line += ": ";
      line += TrimText(p);
      break;
    case Id:
      break;
    case Semicolon:
      line += ';';
      break;
    case Version:
      line += VersionText(source, p, column);
      break;
    case Word0:
      AppendDollarWord(line, p, 0);
      break;
    case BlockDone:
      line += "; Block done";
      break;
    case TwoWords:
      AppendDollarWord(line, p, 0);
      line += ", $";
      AppendHex(line, W16(p, 2), 4);
      break;
    case Hex24:
      line += "; $";
      // Bytes 12 34 56 combine to 0x123456 and print as "; $123456".
      AppendHex(line, (uint32_t{Byte(p, 0)} << 16) | W16(p, 1), 6);
      break;
    case Timestamp:
      TimestampLine(line, source, header, p, column);
      break;
    case Hex32LE:
      line += "; $";
      // The low word comes first: bytes 78 56 34 12 give 0x5678 and 0x1234, printed as 12345678.
      AppendHex(line, LE16(p, 0) | (LE16(p, 2) << 16), 8);
      break;
    case Empty:
      line.clear();
      break;
    case BufferCleared:
      line += "; Buffer cleared";
      break;
    case Users:
      line += "; Connected users:" + source.UsersToText(std::string(p));
      break;
    case PayloadText:
      line += "; ";
      line += p;
      break;
    case Dump7055:
      AppendDollarByte(line, p, 0, "; $");
      for (size_t i = 1; i < 15; i += 2) AppendDollarWord(line, p, i);
      break;
    case IgnoreStart:
      IgnoreDataStartLine(line, source, header, p);
      break;
    case VKP:
      VKPToLine(line, source, header, p, column);
      break;
    case DemoValues:
      // Appends to the id already in the line and, for header 0x7900, ends it with a closing ";".
      DemoValuesToText(source, p, line);
      break;
    case Values7901:
      line += ';';
      // The numbers are turned into text first and get the source's decimal separator afterwards.
      line += ChangeDecimalSeparator(BEInt32ValuesToText(p, source.DecoderState().Divisor7901),
                                     source.DecoderState().FormatSettings.DecimalSeparator);
      break;
    case Check7902:
      line = source.Check7902Report(std::string(p));
      break;
    case Dump79A0:
      AppendDollarByte(line, p, 0, "; $");
      AppendDollarWord(line, p, 1);
      line += "; $";
      // Four digits are the minimum, not a limit: a 32-bit value of 0x12345 is written as 12345.
      AppendHex(line, ReadBE32(p, 3), 4);
      line += "; $";
      AppendHex(line, ReadBE32(p, 7), 4);
      break;
    case HexBytes:
      // Bytes 01 FF give "7ADC 01 FF".
      for (size_t i = 0; i < p.size(); ++i) AppendDollarByte(line, p, i, " ");
      break;
    case Dump7ADD:
      line += ' ';
      AppendHex(line, ReadBE32(p, 0), 8);
      for (size_t i = 4; i < 16; i += 2) {
        line += ' ';
        AppendHex(line, W16(p, i), 4);
      }
      break;
    case Dump7E1A:
      AppendDollarByte(line, p, 0, "; $");
      AppendDollarByte(line, p, 2, "=$");
      line += ": $";
      AppendHex(line, W16(p, 3), 4);
      for (size_t i = 5; i < 11; i += 2) AppendDollarWord(line, p, i);
      break;
    case Dump7E1B:
      AppendDollarByte(line, p, 0, "; $");
      AppendDollarWord(line, p, 1);
      AppendDollarWord(line, p, 3);
      AppendDollarWord(line, p, 5);
      AppendDollarWord(line, p, 8);
      break;
    case PayloadDirect:
      line += p;
      break;
    case ColonPayload:
      line += ": ";
      line += p;
      break;
    case OverflowCleared:
      line += "; Receive Buffer cleared after buffer overflow";
      break;
    case UserInUse:
      UserInUseLine(line, source, p, "");
      break;
    case UserInUseDollar:
      UserInUseLine(line, source, p, "$");
      break;
  }
  // Runs once the line is complete and does not receive it, so resets and log entries made here
  // cannot alter the text.
  MessageSideEffects(source, header, p, column);
}

}  // namespace decoders_detail

}  // namespace zrv
