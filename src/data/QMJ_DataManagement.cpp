/*
 * Turns the text lines of a counter into samples of the store. A data line carries its header word
 * in front; its body is cut into fixed-width fields, and the header's mode decides whether a field
 * is added as phase, frequency or phase difference. A raw line goes into FRawData instead, and the
 * result of a finished raw interval is taken when the next raw line arrives. Both roads run
 * BeforeExtractData, the adding of the fields and FinishExtract in that order under one guard.
 * Methods that take the guard call others that take it again, so the guard has to be re-entrant.
 */
#include "data/QMJ_DataManagement.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <span>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "data/ClockAlarm.h"
#include "data/MultiSamplerLink.h"
#include "foundation/CdcBlockHeader.h"
#include "foundation/Format.h"
#include "foundation/LogUnit.h"
#include "foundation/Tavro_Convert.h"
#include "foundation/ZRV_DebugConf.h"
#include "foundation/ZRV_Settings.h"
#include "source/Gathera.h"

namespace zrv {

namespace {

// Protects only the lookup function itself, which is copied out under it; the lookup is not called
// while it is held.
std::mutex g_lookupMutex;
TQMJ_DataManagement::TClockAlarmDefsLookup g_clockAlarmDefsLookup;

// Falls back to the default format while no settings object exists, so parsing and log texts work
// without one.
TFormatSettings LogFormatSettings() {
  const auto settings = GetZRVSettings();
  return settings ? settings->FormatSettingsLog() : DefaultFormatSettings();
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Exactly the given characters as one hex number (1..4 digits, nothing else).
bool ParseHexWord(std::string_view text, int32_t& value) {
  // The limit of four digits keeps the result within 0..65535, so the shift by 16 cannot overflow.
  // "7F21" gives 32545.
  if (text.empty() || text.size() > 4) return false;
  int32_t v = 0;
  for (char c : text) {
    const int d = HexDigit(c);
    if (d < 0) return false;
    v = v * 16 + d;
  }
  // Written only after the last character was accepted; a refused text leaves the caller's
  // variable as it was.
  value = v;
  return true;
}

// The line without its report id and without trailing control characters
// and blanks.
std::string_view LineBody(const std::string& line) {
  // A line of up to four characters has no body. The view points into the given line, which must
  // outlive it. Characters between the id and the first value stay in the body, and the field
  // offsets of the two extract methods allow for them.
  if (line.size() <= 4) return {};
  std::string_view body = std::string_view(line).substr(4);
  while (!body.empty() && static_cast<unsigned char>(body.back()) < 33) body.remove_suffix(1);
  return body;
}

// The three words of one raw field "T1 T2 T3" (14 characters).
struct TRawWords {
  int32_t T1 = 0;
  int32_t T2 = 0;
  int32_t T3 = 0;
};

// Reads the words at offsets 0, 5 and 10, four digits each, and throws when the text is shorter
// than 14 characters or one of them is not hex. ExtractRawData relies on the throw to refuse a
// line before its raw data are touched.
TRawWords ParseRawWords(std::string_view text) {
  TRawWords words;
  if (text.size() < 14 || !ParseHexWord(text.substr(0, 4), words.T1) ||
      !ParseHexWord(text.substr(5, 4), words.T2) || !ParseHexWord(text.substr(10, 4), words.T3)) {
    throw std::invalid_argument("'" + std::string(text) + "' is no raw field of three hex words");
  }
  return words;
}

// A number of the log format as 80-bit value; false for anything that is
// no number.
bool TextToExtended(const std::string& text, const TFormatSettings& fs, long double& value) {
  // This reading alone decides whether the text is a number; the second one below only adds digits
  // that a double cannot hold.
  double d = 0;
  if (!TryStrToFloat(text, d, fs)) return false;
  // The text is valid: read it again in full precision.
  std::string s;
  s.reserve(text.size());
  for (char c : text) {
    // std::from_chars accepts neither leading blanks nor a plus sign and knows only the point as
    // decimal separator, so the text is rewritten for it.
    if (static_cast<unsigned char>(c) <= ' ' || c == '+') continue;
    s.push_back(c == fs.DecimalSeparator ? '.' : c);
  }
  long double x = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), x);
  // If the second reading fails or stops before the end, the double value is used, so a valid text
  // still gives a number.
  value = ec == std::errc() && end == s.data() + s.size() ? x : static_cast<long double>(d);
  return true;
}

std::string FactorText(long double factor) {
  return FloatToStrGeneral(static_cast<double>(factor));
}

}  // namespace

// The base is built with deferred creation, and TavroCreate runs at the end of the body, when
// FRawData exists and holds the nominal frequencies and neutral FHR factors of the channels.
TQMJ_DataManagement::TQMJ_DataManagement(int32_t logId, int32_t sessionIndex, bool isCopy)
    : TTavro_DataManagement(logId, sessionIndex, isCopy, "TQMJ_DataManagement", TDeferCreate{}),
      FRawData(std::make_unique<TTavro_RawData>(logId)) {
  LogLine(".Create");
  {
    auto guard = Guard();
    for (int32_t c = 1; c <= kMaxChannels; ++c) {
      FFHRFactor[c] = 1.0L;
      FRawData->SetNom_Frequ(c, Nom_Frequ[c]);
      FRawData->SetFHRFactor(c, 1.0L);
    }
  }
  TavroCreate();
}

TQMJ_DataManagement::~TQMJ_DataManagement() {
  LogLine(".Destroy");
}

void TQMJ_DataManagement::SetClockAlarmDefsLookup(TClockAlarmDefsLookup lookup) {
  std::lock_guard lock(g_lookupMutex);
  g_clockAlarmDefsLookup = std::move(lookup);
}

// Copies the lookup under the lock and calls it after releasing it, so a lookup may take locks of
// its own or be replaced meanwhile. Returns null when no lookup is installed.
std::shared_ptr<TClockAlarmDefs> TQMJ_DataManagement::GetClockAlarmDefs() {
  TClockAlarmDefsLookup lookup;
  {
    std::lock_guard lock(g_lookupMutex);
    lookup = g_clockAlarmDefsLookup;
  }
  return lookup ? lookup(FSessionIndex) : nullptr;
}

// ---- Report extraction ----

bool TQMJ_DataManagement::ExtractData(const std::string& line, int64_t deviceMs) {
  // The report id is the data header word.
  int32_t header = 0;
  // Without a readable header word the mode of the values is unknown, so the line is reported and
  // dropped before the header or the sample's time is touched.
  if (line.size() < 4 || !ParseHexWord(std::string_view(line).substr(0, 4), header)) {
    BaseAddError(31, "Transfer error. Data lost: %" + line + "%");
    return false;
  }
  // A changed header empties the store (outside the lock, so that its reset
  // notice is not sent under it); the line's time and sync mark follow, so
  // that the reset does not wipe them.
  if (BaseSetHeader(static_cast<uint16_t>(header))) {
    MultiSamplerLink()->UpdateSession(FSessionIndex, GetSessIsCopy(), seMeasurementChanged, "");
  }

  {
    auto guard = Guard();
    // A line that never reached the end of its sample must not hand its
    // sync mark and time on to this one.
    SetSyncMark(GetSyncMarkDefault());
    FSyncTime.clear();
    FDeviceMs = deviceMs;
    FRings->DeviceMsRing[static_cast<std::size_t>(W())] = deviceMs;
    // A device time on a whole 100 ms gets a time text, and one on a whole second also the sync
    // mark: 1500 gets the text only, 2000 both, 1234 neither.
    if (deviceMs % 100 == 0) {
      FSyncTime = MsToSecTenthsStr(deviceMs, LogFormatSettings().DecimalSeparator);
      if (deviceMs % 1000 == 0) SetSyncMark("1");
    }
    const uint8_t mode = HeaderMode();
    // The frequencies tested here are those of earlier lines, as this line is not parsed yet. The
    // flag is dropped first and set again if one of the reported channels still has a relative
    // frequency of 0, so it ends only when none of them is 0.
    if (AllanIgnoreFrequ && (mode == 2 || mode == 3)) {
      Debug(dbgAlways, GetName() + ".ExtractData check AllanIgnoreFrequ");
      AllanIgnoreFrequ = false;
      for (int32_t c = 1; c <= FReportChannelCount; ++c) {
        if (FFrequencyRelative[c] == 0) {
          Debug(dbgAlways,
                GetName() + ".ExtratData AllanIgnoreFrequ FFrequencyRelative[" + std::to_string(c) + "]=0");
          AllanIgnoreFrequ = true;
        }
      }
      if (!AllanIgnoreFrequ) Debug(dbgAlways, GetName() + ".ExtractData reset AllanIgnoreFrequ");
    }
  }

  std::string_view body = LineBody(line);
  int32_t length = static_cast<int32_t>(body.size());
  // During a PLL error a line must consist of whole fields and match the known channel count, or
  // it is dropped before it can change the store's channels. A count of 0 means no channels are
  // known yet, and then the line's own count is accepted.
  if (IsPLLError()) {
    if (length % kDataFieldLength != 0) {
      LogErrorLine(".ExtractData invalid data length" + std::to_string(length) +
                   " -> ignore during PLL error");
      return false;
    }
    const int32_t n = length / kDataFieldLength;
    const int32_t count = GetChannelCount();
    if (count > 0 && count != n) {
      LogErrorLine(".ExtractData invalid channel count old=" + std::to_string(count) +
                   ", new=" + std::to_string(n) + " -> ignore during PLL error");
      return false;
    }
  }
  // A body that is too long is reported but still used: the fields up to the limit are kept.
  if (length > kMaxDataLength) {
    BaseAddError(31, "Measurement data too long! Truncated to " + std::to_string(kMaxDataLength) + " Bytes!");
    body = body.substr(0, static_cast<std::size_t>(kMaxDataLength));
    length = kMaxDataLength;
  }
  if (length < kDataFieldLength) {
    BaseAddError(31, "Transfer error. Data lost: %" + line + "%");
    return false;
  }
  // The division drops an incomplete field at the end: a body of 60 characters holds two fields of
  // 27, and the last 6 characters are ignored.
  const int32_t n = length / kDataFieldLength;
  // Field i (1-based) lies at 1 + 27 (i - 1) .. 27 i - 1 of the body, so
  // every field of the n whole ones is inside it.
  auto field = [&](int32_t i) {
    // The first character of each field is skipped. Field 2, for example, starts at offset 28 and
    // ends at 53.
    return body.substr(static_cast<std::size_t>(1 + kDataFieldLength * (i - 1)),
                       static_cast<std::size_t>(kDataValueLength));
  };

  // Held from here until the line is finished, so no other thread under the guard sees a sample
  // with only some of its channels.
  auto guard = Guard();
  if (!BeforeExtractData(line)) return false;
  try {
    // The values of an ignored line are not stored, but FinishExtract below still runs with the
    // line's channel count.
    if (FIgnoreFirstPhase) {
      Debug(dbgAlways, GetName() + ".ExtractData ignore first phase " + line);
    } else {
      const uint8_t mode = HeaderMode();
      // The readings of the check below serve the adding; they end with it.
      struct TLinePhasesEnd {
        // Clearing the flag in a destructor covers the exceptions too. Otherwise a later
        // AddPhaseText could be served a reading left over from this line.
        bool& Valid;
        ~TLinePhasesEnd() { Valid = false; }
      } linePhasesEnd{FLinePhasesValid};
      // These modes carry phase texts, as phase or as phase difference. Frequency texts need no
      // such check, because AddFrequencyText does not throw on a text that is no number but takes
      // it as 0.
      if (mode == 0 || mode == 1 || mode == 4 || mode == 5) {
        // Every phase text must parse before the first one is stored.
        for (int32_t i = 1; i <= n; ++i) {
          TLinePhase& read = FLinePhases[static_cast<std::size_t>(i)];
          read.Text = field(i);
          read.Read = TryCommonStrToPhase(read.Text, read.Phase, read.Decimals);
          if (!read.Read) {
            // The strict reading names the fault; it fails as the field's own
            // input would, with that input's lines.
            try {
              // Should the strict reading succeed after all, the entry stays marked as unread, and
              // PhaseOfText parses the text again when the value is added.
              int decimals = 0;
              (void)StrToPhase(read.Text, decimals);
            } catch (const std::exception& e) {
              ValueStringFailed(std::string(read.Text), i, mode, e);
              throw;
            }
          }
        }
        // Set only when the whole line has been read, so LinePhase never offers entries of a
        // half-checked line.
        FLinePhasesValid = true;
      }
      // One buffer for every field: a value text is longer than what a
      // string holds without allocating.
      std::string value;
      value.reserve(static_cast<std::size_t>(kDataValueLength));
      for (int32_t i = 1; i <= n; ++i) {
        value.assign(field(i));
        AddValueStringHeld(value, i);
      }
    }
    return FinishExtract(n);
  } catch (const std::exception& e) {
    // A failed line ends here with false and the exception goes no further; ExtractFailed gets the
    // exception, or null for one that is not a std::exception.
    ExtractFailed("ExtractData", "ExtractData", &e);
    return false;
  } catch (...) {
    ExtractFailed("ExtractData", "ExtractData", nullptr);
    return false;
  }
}

// Works in two halves: first it stores the sample of the interval that the previous raw line
// ended, then it feeds this line's words into FRawData. Unlike ExtractData it does not read the
// header word from the line.
bool TQMJ_DataManagement::ExtractRawData(const std::string& line, int64_t deviceMs) {
  {
    auto guard = Guard();
    SetSyncMark(GetSyncMarkDefault());
    FSyncTime.clear();
    FDeviceMs = deviceMs;
    if (deviceMs % 100 == 0) {
      FSyncTime = MsToSecTenthsStr(deviceMs, LogFormatSettings().DecimalSeparator);
      if (deviceMs % 1000 == 0) SetSyncMark("1");
      LogLine(".ExtractRawData DeviceMs=" + std::to_string(deviceMs) + " Sync=" + GetSyncMark() +
              ", SyncTime=" + FSyncTime);
    }
  }

  std::string body(LineBody(line));
  int32_t length = static_cast<int32_t>(body.size());
  if (IsPLLError()) {
    if (length % kRawFieldLength != 0) {
      LogErrorLine(".ExtractRawData invalid data length" + std::to_string(length) +
                   " -> ignore during PLL error");
      return false;
    }
    const int32_t n = length / kRawFieldLength;
    const int32_t count = GetChannelCount();
    // Stricter than in ExtractData: here a known count of 0 does not let the line through either,
    // since the counts must be equal.
    if (n != count) {
      LogErrorLine(".ExtractRawData invalid channel count old=" + std::to_string(count) +
                   ", new=" + std::to_string(n) + " -> ignore during PLL error");
      return false;
    }
  }
  if (length > kMaxRawLength) {
    BaseAddError(31, "Raw data too long! Truncated to " + std::to_string(kMaxRawLength) + " Bytes!");
    body.resize(static_cast<std::size_t>(kMaxRawLength));
    length = kMaxRawLength;
  }
  if (length < kRawFieldLength) {
    BaseAddError(31, "Transfer error. Data lost: %" + line + "%");
    return false;
  }
  const int32_t n = length / kRawFieldLength;
  // Field i (1-based) lies at 2 + 16 (i - 1) .. 16 i - 1 of the body.
  auto field = [&](int32_t i) {
    // The first two characters of each 16-character field are skipped: field 1 covers offsets 2 to
    // 15, field 2 covers 18 to 31.
    return body.substr(static_cast<std::size_t>(2 + kRawFieldLength * (i - 1)),
                       static_cast<std::size_t>(kRawValueLength));
  };

  auto guard = Guard();
  if (!BeforeExtractData(line)) return false;
  // The sample of the interval the previous line ended; its failures reach
  // the caller.
  TakeRawIntervalOutputs(n);
  // Cleared first and set only after NextIndex, so a line that fails while parsing or adding does
  // not count as a step of the raw data. AfterExtractData reads and clears the flag.
  FRawLineTaken = false;
  try {
    // Every field must parse before the raw data take the first one.
    for (int32_t i = 1; i <= n; ++i) (void)ParseRawWords(field(i));
    for (int32_t i = 1; i <= n; ++i) AddRawValueString(field(i), i);
    // Moves the raw data on once per line, after the last channel; calling it per field would
    // split one line over several steps.
    FRawData->NextIndex();
    FRawLineTaken = true;
    return FinishExtract(n);
  } catch (const std::exception& e) {
    ExtractFailed("ExtractRawData", "ExtractRawData", &e);
    return false;
  } catch (...) {
    ExtractFailed("ExtractRawData", "ExtractRawData", nullptr);
    return false;
  }
}

void TQMJ_DataManagement::TakeRawIntervalOutputs(int32_t count) {
  const int32_t channels = GetChannelCount();
  if (channels == 0) {
    LogLine(".ExtractRawData skip no channels");
    return;
  }
  // Only the outputs of an interval that really ended since the raw data
  // (re)started: right after a restart they are cleared, not measured.
  if (!FRawOutputsReady) {
    LogLine(".ExtractRawData NOT PhaseValid");
    return;
  }
  LogLine(".ExtractRawData FRawData.IsPhaseValid");
  // Cleared at once so that the outputs of one interval are taken only once, although many raw
  // lines may follow before the next interval ends.
  FRawOutputsReady = false;
  const std::size_t w = static_cast<std::size_t>(W());
  // The sample carries the device time of the line that takes it, which is the one after the
  // interval's last line.
  FRings->DeviceMsRing[w] = FDeviceMs;
  // The outputs exist for the channels of the previous line only.
  const int32_t n = std::min(count, channels);
  for (int32_t i = 1; i <= n; ++i) {
    // Counts up with the loop and ends at n, the number of channels this sample really has.
    FReportChannelCount = i;
    FLastPhase[i] = FRawData->GetOutPhase(i);
    PPhaseRes[i] = FRawData->GetOutResidual(i);
    FRings->PhaseRing[i][w] = FLastPhase[i];
    CalculateFromPhase(i);
  }
  // Tells AfterExtractData that the current slot is filled; without it the end of the next
  // interval would not advance the index.
  FRawSampleWritten = true;
  FeedAllanRaw(n);
  // DeviceOpened sets the device time to -1, so nothing is sent to the logs until a line has
  // brought a real time.
  if (FAddLogStrings.load() && FDeviceMs >= 0) {
    GenerateSamplerStrings();
    AddSamplerStrings("");
  } else {
    LogLine(std::string(".ExtractRawData AddLogStrings=") + BoolToStr(FAddLogStrings.load()) +
            " DeviceMs=" + std::to_string(FDeviceMs));
  }
}

// Feeds up to three kinds of Allan data from the current slot. The caller must hold the guard and
// must have calculated the channels 1..n first.
void TQMJ_DataManagement::FeedAllanRaw(int32_t n) {
  if (n < 1) return;
  const std::size_t w = static_cast<std::size_t>(W());
  // The span looks into the shared buffer FAllanSample, which is refilled for each kind. Each feed
  // therefore has to come before the next filling.
  const std::span<const double> sample(FAllanSample.data(), static_cast<std::size_t>(n));
  auto feed = [&](TMeasureType kind) {
    TVirtAllanData& allan = Allan(kind);
    // The channel count is set only while the real count is negative; data already being collected
    // keep the count they started with.
    if (allan.RealCount() < 0) allan.SetChannelCount(n);
    allan.AddData(sample);
  };
  if (!AllanIgnoreFrequ) {
    for (int32_t c = 1; c <= n; ++c) FAllanSample[static_cast<std::size_t>(c - 1)] = FFrequencyRelative[c];
    feed(TMeasureType::Freq);
  }
  if (!AllanIgnorePhase) {
    for (int32_t c = 1; c <= n; ++c) {
      const double ps = FRings->PhaseResRing[c][w];
      // A residual that is not a number is fed as 0, so that a gap does not spread NaN through the
      // sums.
      FAllanSample[static_cast<std::size_t>(c - 1)] = std::isnan(ps) ? 0.0 : ps;
    }
    feed(TMeasureType::PhaseRes);
    for (int32_t c = 1; c <= n; ++c) {
      // The phase difference is divided by the nominal frequency and scaled by 1e12: 0.001 at
      // 10,000,000 Hz gives 100. A nominal of 0 gives 0 instead of a division by zero.
      const double nominal = Nom_Frequ[c];
      FAllanSample[static_cast<std::size_t>(c - 1)] =
          nominal == 0 ? 0.0 : FRings->PhaseDiffRing[c][w] / nominal * 1e12;
    }
    feed(TMeasureType::PhaseDiff);
  }
}

// ---- Device state and events ----

void TQMJ_DataManagement::SetPLLError(bool on) {
  // Only the change from off to on is logged; a repeated on and the switching off are silent.
  if (on && on != FPLLError.load()) LogLine(".SetPLLError");
  FPLLError.store(on);
}

void TQMJ_DataManagement::SetNewHeader(uint16_t headerWord) {
  LogLine(".SetNewHeader " + IntToHexText(headerWord, 4));
  // An unchanged header ends here, so repeating the same word neither sends a notice nor restarts
  // the raw data.
  if (!BaseSetHeader(headerWord)) return;
  MultiSamplerLink()->UpdateSession(FSessionIndex, GetSessIsCopy(), seMeasurementChanged, "");
  auto guard = Guard();
  // Modes 0 and 1 deliver absolute phases; after a switch to them the next line's values are
  // skipped by ExtractData.
  if (FHeader.ModeValid() && FHeader.Mode() <= 1) {
    FIgnoreFirstPhase = true;
    LogLine(".SetNewHeader Umschaltung Phasenmodus -> erste Phase ignorieren");
  }
  ResetRawData();
}

// Sends a text to the logs for the known reasons and restarts the Allan data, whose series must
// not run across a gap. A code without a text still restarts them. The parameter is 32 bits wide
// because some codes have five hex digits.
void TQMJ_DataManagement::DataLoss(int32_t code) {
  LogLine(".DataLoss header=" + IntToHexText(code, 4));
  std::string reason;
  switch (code) {
    case 0x7F21:
      reason = "device read error";
      break;
    case 0x7FF21:
      reason = "device input data overrun";
      break;
    case 0x7FF22:
      reason = "device raw data reception error";
      break;
    case 0x7FF24:
      reason = "device transmit buffer overflow";
      break;
    case 0x7FF23:
      // This code leaves at once: no text, and the Allan data go on.
      return;
    default:
      break;
  }
  if (!reason.empty()) {
    // Session 0 is called A, session 2 is called C.
    const std::string letter(1, static_cast<char>('A' + FSessionIndex));
    MultiSamplerLink()->UpdateSession(FSessionIndex, GetSessIsCopy(), seText,
                                      "Source " + letter + " One or more lines lost due to " + reason);
  }
  ResetAllan();
}

void TQMJ_DataManagement::Lost() {
  // fetch_add returns the count before the addition, so 1 is added to log the new one.
  // DeviceOpened sets the count back to 0.
  const int32_t count = FLostCount.fetch_add(1) + 1;
  LogLine(".Lost: " + std::to_string(count));
  MultiSamplerLink()->UpdateSession(FSessionIndex, GetSessIsCopy(), seLinesLost, "");
  Reset();
}

void TQMJ_DataManagement::ReSync(const std::string& text) {
  {
    auto guard = Guard();
    // Marks all channels, not just the reported ones, so a channel that first appears later is
    // covered too. The notice goes out after the guard is released.
    for (int32_t c = 1; c <= kMaxChannels; ++c) FSuppressFirstFrequency[c] = true;
  }
  MultiSamplerLink()->UpdateSession(FSessionIndex, GetSessIsCopy(), seText, text);
}

void TQMJ_DataManagement::CheckTimeStamp(int32_t value) {
  auto guard = Guard();
  // Only multiples of 10 count as a time stamp: 20 is taken, 25 is ignored. The stored index is
  // the slot being written at that moment; Reset sets it to -1 for none.
  if (value % 10 != 0) return;
  FTimeStampCount.fetch_add(1);
  FTimeStampIndex.store(W());
}

// ---- Value input ----

void TQMJ_DataManagement::AddValueString(const std::string& text, int32_t channel) {
  if (!ValidChannel(channel)) return;
  auto guard = Guard();
  AddValueStringHeld(text, channel);
}

// Sends a text to the input of the header's mode; the caller holds the guard. Raw modes add
// nothing here, although the counters still move. A failure is logged and thrown on, so that
// ExtractData can refuse the line.
void TQMJ_DataManagement::AddValueStringHeld(const std::string& text, int32_t channel) {
  if (!ValidChannel(channel)) return;
  const uint8_t mode = HeaderMode();
  try {
    // Counted before the value is added, because AddPhase sets the count back to 0 when it takes a
    // new zero offset.
    FValueCount[channel] += 1;
    switch (mode) {
      case 0:
      case 1:
        AddPhaseTextHeld(text, channel);
        break;
      case 2:
      case 3:
        AddFrequencyText(text, channel);
        break;
      case 4:
      case 5:
        AddPhaseDifferenceText(text, channel);
        break;
      default:
        break;
    }
    // The last channel added becomes the report's channel count, so a line's channels must be
    // added in ascending order.
    FReportChannelCount = channel;
  } catch (const std::exception& e) {
    ValueStringFailed(text, channel, mode, e);
    throw;
  }
}

void TQMJ_DataManagement::ValueStringFailed(const std::string& text, int32_t channel, uint8_t mode,
                                            const std::exception& e) const {
  DebugException(GetName() + ".AddValueString failed", e);
  LogError(GetLogId(), "aValue=" + text + ", Kanal=" + std::to_string(channel));
  LogErrorLine(" ValueHeader.Mode=" + std::to_string(mode));
}

// Gives the reading that ExtractData already made of this text, or null when there is none, when
// it failed or when the text differs. The channel is used as an index unchecked, so callers test
// it first.
const TQMJ_DataManagement::TLinePhase* TQMJ_DataManagement::LinePhase(const std::string& text,
                                                                      int32_t channel) const {
  if (!FLinePhasesValid) return nullptr;
  const TLinePhase& read = FLinePhases[static_cast<std::size_t>(channel)];
  return read.Read && read.Text == text ? &read : nullptr;
}

void TQMJ_DataManagement::AddPhaseText(const std::string& text, int32_t channel) {
  if (!ValidChannel(channel)) return;
  auto guard = Guard();
  AddPhaseTextHeld(text, channel);
}

// Sets the channel's decimals on both ways, from the stored reading or through StrToPhase, which
// throws on a bad text.
TTavro_Phase TQMJ_DataManagement::PhaseOfText(const std::string& text, int32_t channel) {
  if (const TLinePhase* read = LinePhase(text, channel)) {
    FDecimals[channel] = read->Decimals;
    return read->Phase;
  }
  return StrToPhase(text, FDecimals[channel]);
}

void TQMJ_DataManagement::AddPhaseTextHeld(const std::string& text, int32_t channel) {
  AddPhase(PhaseOfText(text, channel), channel);
}

void TQMJ_DataManagement::AddPhaseDifferenceText(const std::string& text, int32_t channel) {
  if (!ValidChannel(channel)) return;
  auto guard = Guard();
  AddPhaseDifference(PhaseOfText(text, channel), channel);
}

void TQMJ_DataManagement::AddFrequencyText(const std::string& text, int32_t channel) {
  const TFormatSettings fs = LogFormatSettings();
  long double kHz = 0;
  // A text that is no number counts as 0 kHz and then passes through the limits in AddFrequency;
  // the line is not refused for it. The factor below turns kHz into Hz: 10000.0001 becomes
  // 10000000.1.
  if (!TextToExtended(ChangeDecimalSeparator(text, fs.DecimalSeparator), fs, kHz)) kHz = 0;
  AddFrequency(channel, kHz * 1000.0L);
}

void TQMJ_DataManagement::AddRawValueString(const std::string& text, int32_t channel) {
  if (!ValidChannel(channel)) return;
  auto guard = Guard();
  FValueCount[channel] += 1;
  FReportChannelCount = channel;
  const TRawWords words = ParseRawWords(text);
  FRawData->Calculate(channel, words.T1, words.T2, words.T3);
  // Raw words have no decimal places to count, so the number of decimals is derived from the
  // calculated frequency.
  FDecimals[channel] = GetFrequencyDecimals(FRawData->GetFrequency(channel));
}

// Splits a phase into the part expected from the nominal frequency and the residual, stores both
// and lets CalculateFromPhase derive the other values.
void TQMJ_DataManagement::AddPhase(const TTavro_Phase& phase, int32_t channel) {
  if (!ValidChannel(channel)) return;
  auto guard = Guard();
  // A whole part of 0 stands for no offset yet, so the first phase becomes the zero point and its
  // relative phase is 0. With an offset of 1000.25, a later phase of 1000.75 is 0.5 relative to
  // it.
  if (PPhaseZeroOffset[channel].Whole == 0) {
    PPhaseZeroOffset[channel] = phase;
    LogLine(".AddPhase PPhaseZeroOffset[" + std::to_string(channel) + "]=" + PhaseToStr(phase));
    FValueCount[channel] = 0;
  }
  const TTavro_Phase relative = PhaseSub(phase, PPhaseZeroOffset[channel]);
  const long double factor = FFHRFactor[channel];
  TTavro_Phase residual;
  TTavro_Phase p;
  if (factor == 1.0L) {
    residual = PhaseSub(relative, TheoPhaseHeld(channel));
    p = phase;
  } else {
    // The counter measures the FHR signal on the 10 MHz grid: the deviation
    // from that grid, scaled down, is the deviation of the real signal.
    residual = PhaseDiv(PhaseSub(relative, GetTheoPhase10MHz(channel)), factor);
    // With a factor of 10, a deviation of 0.5 from the 10 MHz grid becomes a residual of 0.05, and
    // the stored phase is the theoretical phase plus 0.05 rather than the measured one.
    p = PhaseAdd(GetTheoPhase(channel), residual);
  }
  FLastPhase[channel] = p;
  // Without a nominal frequency there is no expected phase to compare with, so the previous
  // residual is left in place.
  if (Nom_Frequ[channel] != 0) PPhaseRes[channel] = residual;
  FRings->PhaseRing[channel][static_cast<std::size_t>(W())] = p;
  CalculateFromPhase(channel);
}

void TQMJ_DataManagement::AddFrequency(int32_t channel, long double value) {
  if (!ValidChannel(channel)) return;
  auto guard = Guard();
  // The limits apply to the measured value, before the FHR factor scales its distance from the
  // nominal.
  long double v = value;
  if (v < kMinFrequency) {
    v = kMinFrequency;
  } else if (v > kMaxFrequency) {
    v = kMaxFrequency;
  }
  const long double factor = FFHRFactor[channel];
  if (factor != 1.0L) {
    const long double nominal = Nom_Frequ[channel];
    // Only the deviation is divided. With a nominal of 10,000,000, a factor of 10 and a measured
    // 10,000,001 the result is 10,000,000.1.
    v = (v - nominal) / factor + nominal;
  }
  TTavro_DataManagement::AddFrequency(channel, v);
}

void TQMJ_DataManagement::AddPhaseDifference(const TTavro_Phase& phase, int32_t channel) {
  if (!ValidChannel(channel)) return;
  auto guard = Guard();
  TTavro_Phase p = phase;
  // Scaled only while the enabled FHR channels agree in factor and F1; otherwise the difference is
  // stored as it came.
  if (FFHRUniform && FFHRFactor[channel] != 1.0L) p = PhaseDiv(p, FFHRFactor[channel]);
  TTavro_DataManagement::AddPhaseDifference(p, channel);
}

// Finishes a line: the base ends the sample, then in the raw modes 6 and 7 the raw strings are
// sent and the index moves on if an interval has ended.
bool TQMJ_DataManagement::AfterExtractData() {
  auto guard = Guard();
  // The counter store's chain ends the sample with the sync mark and time
  // cleared and the digital inputs marked as stale; the raw strings of the
  // same line need them as they were.
  const std::string syncMark = GetSyncMark();
  const std::string syncTime = FSyncTime;
  const std::string lrtString = FLRTString;
  const bool result = TTavro_DataManagement::AfterExtractData();
  const uint8_t mode = HeaderMode();
  if (mode != 6 && mode != 7) return result;
  try {
    SetSyncMark(syncMark);
    FSyncTime = syncTime;
    // The line's own input string is lent to the raw strings and the one left by the base is put
    // back afterwards, so the next line still finds it marked as stale.
    const std::string staleLRT = std::exchange(FLRTString, lrtString);
    AddSamplerStringsRawData();
    FLRTString = staleLRT;
    // Cleared a second time, because the values were restored only for the raw strings and must
    // not reach the next line.
    SetSyncMark(GetSyncMarkDefault());
    FSyncTime.clear();
    // Only a raw line moves the raw data on (a data line of a raw header
    // does not).
    const bool rawLine = std::exchange(FRawLineTaken, false);
    if (rawLine && FRawData->IsPhaseValid()) {
      // This line ended a raw interval: the next line takes its outputs, and
      // the sample written during it is complete.
      FRawOutputsReady = true;
      if (FRawSampleWritten) {
        FRestartReference = false;
        FRawSampleWritten = false;
        AdvanceIndex(hsNone);
      }
    }
  } catch (const std::exception& e) {
    DebugException(GetName() + ".AfterExtractData - end failed", e);
    throw;
  }
  return result;
}

// Fills the string positions for the raw definitions and passes them on in one call. A position
// whose log type is not recorded stays empty, except that position 0 still carries the sync mark.
void TQMJ_DataManagement::AddSamplerStringsRawData() {
  auto guard = Guard();
  Debug(dbgAlways, GetName() + ".AddSamplerStringsRawData FSyncTime=" + FSyncTime);
  // Like the value strings, nothing reaches the logs before the session's
  // waits after opening have ended.
  if (!FAddLogStrings.load() || FDeviceMs < 0) return;
  try {
    const std::shared_ptr<IMultiSamplerLink> link = MultiSamplerLink();
    const bool stringClass = GetSessIsCopy();
    // Arrival and sync time hold for the next sample only, so both must be set before the strings
    // are handed over.
    link->SetSessionArrival(FSessionIndex, stringClass, FArrivalUtcMs);
    link->SetSessionSyncTime(FSessionIndex, stringClass, FSyncTime);
    TMultiSamplerStrings strings;
    strings[0] = GetSyncMark();
    if (IsSamplerLogType(0)) {
      std::string phases;
      GenerateSamplerStringRawPhase(phases);
      strings[0] += phases;
    }
    if (IsSamplerLogType(1)) GenerateSamplerStringRawFrequency(strings[1]);
    if (IsSamplerLogType(2)) GenerateSamplerStringRawPhaseDiff(strings[2]);
    if (IsSamplerLogType(3)) GenerateSamplerStringRaw(strings[3]);
    strings[5] = FLRTString;
    if (IsSamplerLogType(6)) GenerateSamplerStringRawPhasePre(strings[6]);
    // Log type 15 goes to position 8; here the type number and the position differ.
    if (IsSamplerLogType(15)) GenerateSamplerStringRawPhaseRes(strings[8]);
    strings[9] = FDeviceTimeText;
    link->BaseAddStringsSpecial(FSessionIndex, stringClass, strings);
  } catch (const std::exception& e) {
    DebugException(GetName() + ".AddSamplerStringsRawData failed", e);
    throw;
  }
}

void TQMJ_DataManagement::GenerateSamplerStringRaw(std::string& text) {
  auto guard = Guard();
  text.clear();
  const std::size_t width = FRawData->GetRawString(1).size();
  if (width == 0 || FReportChannelCount < 1) return;
  for (int32_t c = 1; c <= FReportChannelCount; ++c) {
    std::string field = FRawData->GetRawString(c);
    // Each field takes the width of channel 1, so the columns line up: at a width of 14, a field
    // of 12 characters gets two blanks. A longer one is cut.
    field.resize(width, ' ');
    text += field;
  }
}

// ---- Settings and events ----

void TQMJ_DataManagement::SetNom_Frequ(int32_t channel, double value) {
  // 0 is ignored without a log line; a value that is infinite or not a number is refused with one,
  // since it would spoil every phase calculated from it.
  if (!ValidChannel(channel) || value == 0) return;
  if (!std::isfinite(value)) {
    LogErrorLine(".SetNom_Frequ[" + std::to_string(channel) + "]=" + FloatToStrGeneral(value) + " refused");
    return;
  }
  auto guard = Guard();
  // Compared before the new value is stored. A real change makes the collected Allan and raw data
  // useless, so they restart at once, or at the closing EndUpdate when an update bracket is open.
  if (value != Nom_Frequ[channel]) {
    if (FUpdateCount < 1) {
      ResetAllan();
      ResetRawData();
    } else {
      FAllanResetPending = true;
      FRawResetPending = true;
    }
  }
  Nom_Frequ[channel] = value;
  UserInput[channel] = true;
  LogLine(".SetNom_Frequ[" + std::to_string(channel) + "]=" + FloatToStrGeneral(value) + ", UserInput=True");
  // The raw data keep their own copy of the nominal frequency, which has to follow this one.
  FRawData->SetNom_Frequ(channel, value);
  CalculateTheoPhaseOffset(channel);
}

// Takes over the factors and nominal frequencies of the FHR channels and resets the store once if
// something changed. Returns whether it did.
bool TQMJ_DataManagement::AddFHRData(const TFHRSettings& settings) {
  auto guard = Guard();
  bool changed = false;
  FFHRReceived.store(true);
  FFHRUniform = true;
  // The bracket gathers the resets that SetNom_Frequ asks for, so changing many channels restarts
  // the raw data once and not per channel.
  BeginUpdate();
  long double firstFactor = 0;
  double firstNom = 0;
  for (int32_t c = 1; c <= kMaxChannels; ++c) {
    // The settings count from 0, the store's channels from 1.
    const TFHRChannel& entry = settings.Channel[static_cast<std::size_t>(c - 1)];
    if (!entry.Enabled) {
      if (FFHRFactor[c] != 1.0L) {
        changed = true;
        FFHRFactor[c] = 1.0L;
        FRawData->SetFHRFactor(c, 1.0L);
        LogLine(".AddFHRData QMJ-Channel " + std::to_string(c) + ", FHR-Factor=1.0");
      }
      // A disabled channel takes no part in the uniformity test and keeps its nominal frequency.
      continue;
    }
    // The first enabled channel sets the measure, with 0 standing for none found yet. If channel 1
    // has factor 10, channel 2 is disabled and channel 3 has factor 100, the set is not uniform.
    if (firstFactor == 0) {
      firstFactor = entry.Factor;
      firstNom = entry.F1;
    }
    if (entry.Factor != firstFactor || entry.F1 != firstNom) FFHRUniform = false;
    if (FFHRFactor[c] != entry.Factor) {
      changed = true;
      FFHRFactor[c] = entry.Factor;
      FRawData->SetFHRFactor(c, entry.Factor);
      LogLine(".AddFHRData QMJ-Channel " + std::to_string(c) + ", FHR-Factor=" + FactorText(entry.Factor));
    }
    if (GetNom_Frequ(c) != entry.F1) {
      changed = true;
      SetNom_Frequ(c, entry.F1);
      FrequGltt[c] = 0;
    }
  }
  EndUpdate();
  if (changed) {
    LogLine(".AddFHRData changed -> reset");
    Reset();
  }
  return changed;
}

long double TQMJ_DataManagement::GetFHRFactor(int32_t channel) {
  if (!ValidChannel(channel)) return 1.0L;
  auto guard = Guard();
  return FFHRFactor[channel];
}

bool TQMJ_DataManagement::GetFHRUniform() {
  auto guard = Guard();
  return FFHRUniform;
}

void TQMJ_DataManagement::SetRef20MHz(bool on) {
  {
    auto guard = Guard();
    // An unchanged setting must leave here, or each repeated call would empty the store.
    if (on == FRawData->GetRef20MHz()) return;
    LogLine(std::string(".SetRef20MHz ") + BoolToStr(on));
    FRawData->SetRef20MHz(on);
  }
  Reset();
}

bool TQMJ_DataManagement::GetRef20MHz() {
  auto guard = Guard();
  return FRawData->GetRef20MHz();
}

void TQMJ_DataManagement::SetRawSettings(int32_t rawMs, bool rawAvg) {
  auto guard = Guard();
  bool restarted = false;
  if (FRawData->GetRawMs() != rawMs) {
    FRawData->SetRawMs(rawMs);
    restarted = true;
  }
  if (FRawData->GetRawAvg() != rawAvg) {
    FRawData->SetRawAvg(rawAvg);
    restarted = true;
  }
  // The raw data restarted themselves: no interval of theirs has ended.
  if (restarted) {
    // Without this the next raw line would take outputs that the restart has cleared, or the index
    // would move past a slot with no complete sample.
    FRawOutputsReady = false;
    FRawSampleWritten = false;
  }
}

int32_t TQMJ_DataManagement::GetRawMs() {
  auto guard = Guard();
  return FRawData->GetRawMs();
}

bool TQMJ_DataManagement::GetRawAvg() {
  auto guard = Guard();
  return FRawData->GetRawAvg();
}

// Puts the session's state back to that of a fresh device: factors of 1.0 until AddFHRData brings
// new ones, no losses and no device time. The base follows after the guard is released.
void TQMJ_DataManagement::DeviceOpened() {
  LogLine(".DeviceOpened");
  {
    auto guard = Guard();
    FLostCount.store(0);
    FFHRReceived.store(false);
    FFHRUniform = true;
    for (int32_t c = 1; c <= kMaxChannels; ++c) {
      FFHRFactor[c] = 1.0L;
      FRawData->SetFHRFactor(c, 1.0L);
    }
    FDeviceMs = -1;
  }
  TTavro_DataManagement::DeviceOpened();
}

// Clears this class's counters, marks and raw data under the guard, then lets the base reset the
// rest after releasing it.
void TQMJ_DataManagement::Reset() {
  LogLine(".Reset");
  {
    auto guard = Guard();
    FLRTCount.store(0);
    FTimeStampIndex.store(-1);
    FTimeStampCount.store(0);
    FPLLError.store(false);
    ResetRawData();
  }
  TTavro_DataManagement::Reset();
}

// Takes no guard itself; its callers hold it. The two flags describe the outputs of FRawData and
// so must be cleared together with it.
void TQMJ_DataManagement::ResetRawData() {
  FRawData->Reset();
  FRawOutputsReady = false;
  FRawSampleWritten = false;
}

void TQMJ_DataManagement::EndUpdate() {
  auto guard = Guard();
  // A call without an open bracket is ignored, so the count cannot fall below 0 through it.
  if (FUpdateCount == 0) return;
  TTavro_DataManagement::EndUpdate();
  // Only the outermost call goes on: with two open brackets the first EndUpdate returns here, and
  // the second carries out the raw reset that was put off.
  if (FUpdateCount > 0) return;
  LogLine(".EndUpdate Changes done -> react");
  if (FRawResetPending) {
    ResetRawData();
    FRawResetPending = false;
  }
}

void TQMJ_DataManagement::IgnoreFirstPhase() {
  TTavro_DataManagement::IgnoreFirstPhase();
}

bool TQMJ_DataManagement::IsAverageMode() {
  auto guard = Guard();
  const uint8_t mode = HeaderMode();
  // Modes 1, 3 and 5 are averaging by themselves; mode 6 counts as averaging only while the raw
  // data are set to it.
  return mode == 1 || mode == 3 || mode == 5 || (mode == 6 && FRawData->GetRawAvg());
}

void TQMJ_DataManagement::SetOnLRTCount(TLRTCountEvent handler) {
  std::lock_guard lock(FLRTNoticeLock);
  FOnLRTCount = std::move(handler);
}

void TQMJ_DataManagement::NotifyLRTCount(int32_t count) {
  // Stored before the handler runs, so a handler that reads the count finds the new one.
  FLRTCount.store(count);
  TLRTCountEvent handler;
  {
    std::lock_guard lock(FLRTNoticeLock);
    // The handler is copied under the lock and called outside it, so it may call SetOnLRTCount
    // without a deadlock. A handler replaced at that moment may still get this one call.
    handler = FOnLRTCount;
  }
  if (handler) handler(5, count);
}

}  // namespace zrv
