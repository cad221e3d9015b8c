// The reading tasks of the configuration worker: the CF flash image, the ESP
// stored values (pipelined from firmware 1.09 on, one by one before), and the
// list of connected users.
#include <fmt/format.h>

#include "foundation/Tavro_CommonTypes.h"
#include "foundation/Tavro_Convert.h"
#include "sessions/ConfigThread.h"

namespace zrv {

namespace {

// Leading byte of the commands built in this file; the byte after it selects the command.
constexpr char kTools = '\x85';
constexpr uint32_t kFlashAddress = 0x0007F000;
// The limits hold for one wait, not for a whole read: a task that waits for several replies gets
// the full 5000 ms for each of them.
constexpr int64_t kReplyIntervalMs = 10;
constexpr int64_t kReplyLimitMs = 5000;
constexpr int64_t kUsersIntervalMs = 100;
constexpr int64_t kUsersLimitMs = 1000;
constexpr const char* kReading = "Reading configuration...";
constexpr const char* kReadOk = "Reading configuration successful";
constexpr const char* kReadFailed = "Reading configuration failed: ";

// The number travels as one raw byte, not as a digit, so value 10 goes out as 0x0A.
std::string ReadIntegerCmd(uint8_t number) {
  return std::string{kTools, 'E', 'i', static_cast<char>(number)};
}

std::string ReadTextCmd(uint8_t number) {
  return std::string{kTools, 'E', 's', static_cast<char>(number)};
}

// Milliseconds with "." between thousands: 5010 -> "5.010".
std::string MsWithDots(int64_t ms) {
  // The sign is taken off first so that the loop counts digits only, and is put back at the end.
  // For -1234567 the dots go in at index 4 and then at index 1, which gives "-1.234.567"; three
  // digits or fewer stay as they are.
  std::string digits = std::to_string(ms < 0 ? -ms : ms);
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<size_t>(i), ".");
  return ms < 0 ? "-" + digits : digits;
}

// Two results get a wording of their own for the dialog; the others use the general text.
std::string ReasonText(TConfigResult result) {
  return result == TConfigResult::ReadError ? "Read error"
         : result == TConfigResult::Timeout ? "Timeout"
                                            : ConfigResultToStr(result);
}

}  // namespace

// Looks for a reply until some data arrives, the limit is over or Sleep returns false. All three
// ends return normally, so the caller has to compare the size of Data with what it asked for. Code
// is the one from the last look, and PollFailure uses it to tell a read error from silence.
TConfigThread::TPoll TConfigThread::PollToolsData(uint8_t count, int64_t intervalMs, int64_t limitMs,
                                                  bool stepEach) {
  const int64_t start = NowMs();
  TPoll poll;
  bool errorShown = false;
  for (;;) {
    poll.Data = ReadToolsData(count, poll.Code);
    if (poll.Code < 0 && !errorShown) {
      // Once per wait: a failing look repeats every few ms.
      SyncError("Read failed: Device not connected");
      errorShown = true;
    }
    // Any data ends the wait, even fewer bytes than count; the loop does not collect a reply from
    // pieces.
    if (!poll.Data.empty()) break;
    // The limit is tested after the look, so at least one look is made and a reply that arrives on
    // the last one still counts.
    if ((NowMs() - start) >= limitMs) break;
    // Steps per look suit a task that waits for a single reply. Tasks with many replies pass false
    // and step once per value.
    if (stepEach) SyncStep();
    if (!Sleep(intervalMs)) break;
  }
  poll.ElapsedMs = (NowMs() - start);
  return poll;
}

// The string variant of the wait. Status and length keep the values of the last look, and the
// callers judge the outcome by them rather than by the text.
TConfigThread::TPoll TConfigThread::PollToolsString(int32_t& status, int32_t& length) {
  const int64_t start = NowMs();
  TPoll poll;
  bool errorShown = false;
  for (;;) {
    poll.Data = ReadToolsString(status, length);
    poll.Code = status;
    if (status != mrOk && !errorShown) {
      SyncError("Read failed: Device not connected");
      errorShown = true;
    }
    // An empty text with a length above 0 is an answer too. Only an empty text with length 0 means
    // that nothing has come yet.
    if (status == mrOk && (!poll.Data.empty() || length > 0)) break;
    if ((NowMs() - start) >= kReplyLimitMs) break;
    if (!Sleep(kReplyIntervalMs)) break;
  }
  poll.ElapsedMs = (NowMs() - start);
  return poll;
}

// Logs the failed wait and derives the result from the code of the last look: nonzero is a read
// error, 0 a time-out. A reply of the wrong size with code 0 therefore also ends as Timeout.
TConfigResult TConfigThread::PollFailure(const std::string& op, const TPoll& poll) {
  LogError(op + " errCode=" + std::to_string(poll.Code) + ", elapsedTicks=" + MsWithDots(poll.ElapsedMs));
  return poll.Code != 0 ? TConfigResult::ReadError : TConfigResult::Timeout;
}

// Common end of the flash reads, for success and failure alike. It returns nothing, so the readers
// can write "return EndRead(...)" to finish and leave in one statement.
void TConfigThread::EndRead(TConfigResult result) {
  FResult = result;
  if (result == TConfigResult::NoErr) {
    FMessage = kReadOk;
  } else {
    // Nothing half-read reaches the dialog as if it were the device's.
    FJob.Config = FConfigAtStart;
    // Cleared after the copy, because the configuration from the start may itself have been marked
    // valid.
    FJob.Config.Valid = false;
    FMessage = kReadFailed + ReasonText(result);
  }
  SyncMessage();
  LogFrame();
}

// Fetches the whole image with one command: the address with its high byte first, then the length
// as a single byte. The reply has no framing that is checked here; its size is the only test
// before it is decoded.
void TConfigThread::ReadFlashCF() {
  LogFrame();
  const uint8_t length =
      FJob.Config.HasExtraWord ? TTavro_FlashVariables::kImageSizeExtra : TTavro_FlashVariables::kImageSize;
  // One step per look: 5000 ms at 10 ms each gives about 500 looks, so the bar fills just as the
  // time-out is reached.
  FProgressMax = 500;
  FMessage = kReading;
  SyncStartPhase();
  std::string errorText;
  const TConfigResult sent = SendCommand(
      std::string{kTools, '@'} + IntToBEStr(kFlashAddress) + static_cast<char>(length), errorText);
  if (sent != TConfigResult::NoErr) return EndRead(sent);
  const TPoll poll = PollToolsData(length, kReplyIntervalMs, kReplyLimitMs, true);
  // A short reply must not reach FromImage, which would decode fields from bytes that never
  // arrived.
  if (poll.Data.size() != length) return EndRead(PollFailure("TFormConfigDevice.ReadFlashCF", poll));
  Log("TFormConfigDevice.ReadFlashCF=" + StrToHex(poll.Data));
  FJob.Config.FromImage(poll.Data);
  EndRead(TConfigResult::NoErr);
}

// Maps the number of a stored value to its field, for both ESP readers. WriteFlashESP sends the
// same fields under the same numbers, so a change here has to be made there as well. Unknown
// numbers are ignored.
void TConfigThread::StoreInteger(uint8_t number, uint32_t value) {
  TTavro_FlashVariables& c = FJob.Config;
  switch (number) {
    case 0:
      c.SerialNumber = value;
      break;
    case 1:
      c.ExtraWord = value;
      break;
    case 2:
      c.IPAddress = TFlashAddress::FromValue(value);
      break;
    case 3:
      c.SubnetMask = TFlashAddress::FromValue(value);
      break;
    case 4:
      c.Gateway = TFlashAddress::FromValue(value);
      break;
    case 5:
      // One stored value fills two fields. The 16-bit one keeps the low half: 0x00012345 becomes
      // 0x2345.
      c.HardFeature32 = value;
      c.HardFeature = static_cast<uint16_t>(value);
      break;
    case 6:
      c.CANTxID = value;
      break;
    case 7:
      c.CANRxID = value;
      break;
    case 8:
      c.StoredValue8 = value;
      break;
    case 9:
      c.BaudRate100 = value;
      break;
    case 10:
      c.PPIWord = value;
      break;
    default:
      break;
  }
}

// Reads the ESP values with all integer requests sent ahead, which saves a round trip per value.
// The replies are four bare bytes without a number, so only their order tells which value they
// belong to.
void TConfigThread::ReadFlashESP() {
  LogFrame();
  const bool extra = FJob.Config.HasExtraWord;
  // One step per value: 11 integers and 2 texts with the extra word, one integer fewer without it.
  FProgressMax = extra ? 13 : 12;
  FMessage = kReading;
  SyncStartPhase();
  // This list drives both the requests and the replies. Building the two loops from different
  // lists would store values in the wrong fields.
  std::vector<uint8_t> numbers{0};
  if (extra) numbers.push_back(1);
  for (uint8_t n = 2; n <= 10; ++n) numbers.push_back(n);

  // Every request goes out before the first reply is read.
  std::string errorText;
  for (const uint8_t n : numbers) {
    const TConfigResult sent = SendCommand(ReadIntegerCmd(n), errorText);
    if (sent != TConfigResult::NoErr) return EndRead(sent);
  }
  for (const uint8_t n : numbers) {
    const TPoll poll = PollToolsData(4, kReplyIntervalMs, kReplyLimitMs, false);
    if (poll.Data.size() != 4) return EndRead(PollFailure("TFormConfigDevice.ReadFlashESP", poll));
    // The low byte comes first: 78 56 34 12 is read as 0x12345678.
    const uint32_t value = ReadLE32(poll.Data, 0);
    Log(fmt::format("TFormConfigDevice.ReadFlashESP Integer({})={:08X}", n, value));
    StoreInteger(n, value);
    SyncStep();
  }
  // The value was not asked for, so the field gets all bits set instead of keeping what it held
  // before.
  if (!extra) FJob.Config.ExtraWord = 0xFFFFFFFF;

  // The texts are not sent ahead: the second is requested only after the first has been read.
  for (uint8_t n = 0; n <= 1; ++n) {
    const TConfigResult sent = SendCommand(ReadTextCmd(n), errorText);
    if (sent != TConfigResult::NoErr) return EndRead(sent);
    int32_t status = 0;
    int32_t length = 0;
    const TPoll poll = PollToolsString(status, length);
    if (status != mrOk) {
      // Called for its log line only; the result is fixed by the status.
      PollFailure("TFormConfigDevice.ReadFlashESP", poll);
      return EndRead(TConfigResult::ReadError);
    }
    // No answer at all is a time-out of the read, not an empty text.
    if (length == 0) {
      PollFailure("TFormConfigDevice.ReadFlashESP", poll);
      return EndRead(TConfigResult::Timeout);
    }
    (n == 0 ? FJob.Config.Name : FJob.Config.StoredText1) = poll.Data;
    Log("TFormConfigDevice.ReadFlashESP String(" + std::to_string(n) + ")=" + poll.Data);
    SyncStep();
  }
  // Set only after the last text is in, since an earlier exit goes through EndRead, which marks
  // the configuration as not valid.
  FJob.Config.Valid = true;
  EndRead(TConfigResult::NoErr);
}

// The variant for older firmware: one request is outstanding at a time. It stops at number 9, so
// PPIWord keeps the value it had when the job started.
void TConfigThread::ReadFlashESPAlt() {
  LogFrame();
  Log("TConfigThread.ReadFlashESPAlt");
  const bool extra = FJob.Config.HasExtraWord;
  FProgressMax = extra ? 12 : 11;
  FMessage = kReading;
  SyncStartPhase();
  for (uint8_t n = 0; n <= 9; ++n) {
    if (n == 1 && !extra) {
      FJob.Config.ExtraWord = 0xFFFFFFFF;
      continue;
    }
    uint32_t value = 0xFFFFFFFF;
    const TConfigResult r = NVSReadInteger(n, value);
    if (r != TConfigResult::NoErr) return EndRead(r);
    StoreInteger(n, value);
    SyncStep();
  }
  std::string name;
  int32_t length = 0;
  TConfigResult r = NVSReadString(0, name, length);
  if (r != TConfigResult::NoErr) return EndRead(r);
  // A text shorter than the reported length has lost bytes on the way into the string. That is
  // only logged; the read goes on with what is left.
  if (name.empty())
    Log("TConfigThread.ReadFlashESPAlt Reading nick name -> empty string");
  else if (static_cast<int32_t>(name.size()) < length)
    Log("TConfigThread.ReadFlashESPAlt Reading nick name 0 bytes deleted -> " + name);
  FJob.Config.Name = name;
  // Reads straight into the field. A failure leaves it cleared, which does no harm because EndRead
  // then puts the starting configuration back.
  r = NVSReadString(1, FJob.Config.StoredText1, length);
  if (r != TConfigResult::NoErr) return EndRead(r);
  FJob.Config.Valid = true;
  EndRead(TConfigResult::NoErr);
}

// Sends one request and waits for its reply before returning. On failure value is left at
// 0xFFFFFFFF, so the caller must look at the result and not at the value.
TConfigResult TConfigThread::NVSReadInteger(uint8_t number, uint32_t& value) {
  Log("TFormConfigDevice.NVSReadInteger nr=" + std::to_string(number));
  value = 0xFFFFFFFF;
  std::string errorText;
  const TConfigResult sent = SendCommand(ReadIntegerCmd(number), errorText);
  if (sent != TConfigResult::NoErr) {
    LogError("TFormConfigDevice.NVSReadInteger write cmd failed");
    return sent;
  }
  const TPoll poll = PollToolsData(4, kReplyIntervalMs, kReplyLimitMs, false);
  if (poll.Data.size() != 4) return PollFailure("TFormConfigDevice.NVSReadInteger", poll);
  value = ReadLE32(poll.Data, 0);
  Log(fmt::format("TFormConfigDevice.NVSReadInteger({})={:08X}", number, value));
  return TConfigResult::NoErr;
}

// An empty text together with NoErr is possible: the device answered with a length above 0 but no
// text remained. Length 0 is treated as no answer and gives Timeout.
TConfigResult TConfigThread::NVSReadString(uint8_t number, std::string& text, int32_t& length) {
  Log("TFormConfigDevice.NVSReadString nr=" + std::to_string(number));
  text.clear();
  length = 0;
  std::string errorText;
  const TConfigResult sent = SendCommand(ReadTextCmd(number), errorText);
  if (sent != TConfigResult::NoErr) {
    LogError("TFormConfigDevice.NVSReadString write cmd failed");
    return sent;
  }
  int32_t status = 0;
  const TPoll poll = PollToolsString(status, length);
  if (status != mrOk) {
    PollFailure("TFormConfigDevice.NVSReadString", poll);
    return TConfigResult::ReadError;
  }
  if (length == 0) {
    PollFailure("TFormConfigDevice.NVSReadString", poll);
    return TConfigResult::Timeout;
  }
  text = poll.Data;
  Log("TFormConfigDevice.NVSReadString(" + std::to_string(number) + ")=" + text);
  return TConfigResult::NoErr;
}

// The caller supplies both the request byte and the size of the answer it expects. This task does
// not end through EndRead, so a failure here leaves FJob.Config untouched. The raw reply is handed
// over in FUsersReply without being decoded.
void TConfigThread::ReadStatus(uint8_t data, uint8_t length) {
  LogFrame();
  // 1000 ms at 100 ms per look gives 10 steps.
  FProgressMax = 10;
  FMessage = "Read user logins...";
  SyncStartPhase();
  std::string errorText;
  const TConfigResult sent = SendCommand(std::string{kTools, 'B', static_cast<char>(data)}, errorText);
  if (sent != TConfigResult::NoErr) {
    FResult = sent;
    return;
  }
  const TPoll poll = PollToolsData(length, kUsersIntervalMs, kUsersLimitMs, true);
  if (poll.Data.size() == length) {
    Log("TFormConfigDevice.ReadStatus=" + StrToHex(poll.Data));
    FUsersReply = poll.Data;
    FMessage = "Read user logins successful";
  } else {
    FResult = PollFailure("TFormConfigDevice.ReadStatus", poll);
    FMessage = "Reading user logins failed: " + ReasonText(FResult);
  }
  SyncMessage();
  LogFrame();
}

}  // namespace zrv
