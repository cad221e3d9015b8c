// Report device: creation and parser binding, device errors, saved reports,
// device time and the small operations the source calls.
#include "device/Tavro_Report.h"

#include <cxxabi.h>
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>
#include <typeinfo>

#include "device/Tavro_BaseDevice.h"
#include "foundation/App_CommonTypes.h"
#include "foundation/LogUnit.h"
#include "foundation/Tavro_Convert.h"
#include "foundation/Tavro_DeviceTables.h"

namespace zrv {

namespace {

// Stamps under this id count units of 100 ms; those under the next one count whole seconds.
constexpr uint16_t kTimestampTenths = 0x7016;
constexpr uint16_t kTimestampSeconds = 0x7015;
// Ids below this are measurements, with their interval code in bits 8-11.
constexpr uint16_t kFirstMessageId = 0x7000;

// Strips control characters such as CR and LF as well as spaces. The unsigned cast keeps bytes
// from 0x80 up from comparing as negative and being stripped.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<uint8_t>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<uint8_t>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

TTavro_ReportDevice::TTavro_ReportDevice(TTavro_BaseDevice* device)
    : LogId(device ? device->GetLogId() : -1), FDevice(device), TransmitBufferBytes(0) {
  // The initializer list runs before this check, which is why LogId tests the pointer itself. The
  // device is kept as a plain pointer and used by later calls, so it must outlive this object.
  if (!device) throw std::invalid_argument("TTavro_ReportDevice: no device");
  Name = fmt::format("TTavro_ReportDevice[{}]", device->GetSourceId());
  const uint8_t connection = device->GetConnectionType();
  TransmitBufferBytes = connection == Tavro_CDC ? 1048576u : 524288u;
  if (connection == Tavro_Serial) {
    ChkClaimed = 32;
    LastEOL = 255;
    LastAckn = 254;
  }
  // The same flag is raised by CheckDeviceError after a receive overflow or a reconnect.
  if (connection == Tavro_HID || connection == Tavro_CDC || connection == Tavro_Remote)
    IgnoreNextFormatError.store(true);
  BindParsers();
}

TTavro_ReportDevice::~TTavro_ReportDevice() = default;

// Chooses the four parser pointers from the connection type and from the peer type known at this
// moment. A null pointer is a valid choice: the report calls answer it with an internal error, the
// command steps by handing the turn back to reading.
void TTavro_ReportDevice::BindParsers() {
  const uint8_t connection = FDevice->GetConnectionType();
  const bool esp = FDevice->GetPeerType() == TTavro_PeerType::ESP;
  using R = TTavro_ReportDevice;
  auto bind = [this](TTextParser text, TTextParser step, TRecordParser record, TRecordParser recordStep) {
    FGetReport = text;
    FProcessCommand = step;
    FGetReportStruct = record;
    FProcessCommandStruct = recordStep;
  };
  switch (connection) {
    case Tavro_Serial:
      if (esp)
        bind(&R::ESPGetReport, &R::BaseProcessCommand, &R::ESPGetReportStruct, &R::BaseProcessCommandStruct);
      else
        bind(&R::SerialGetReport, &R::ProcessCommandSerial, &R::UnknownGetReportStruct,
             &R::BaseProcessCommandStruct);
      break;
    case Tavro_HID:
    case Tavro_CDC:
    case Tavro_Remote:
      if (esp)
        bind(&R::ESPGetReport, &R::BaseProcessCommand, &R::ESPGetReportStruct, &R::BaseProcessCommandStruct);
      else
        bind(&R::USBGetReport, &R::BaseProcessCommand, &R::UnknownGetReportStruct,
             &R::BaseProcessCommandStruct);
      break;
    case Tavro_BinFile:
    case Tavro_RawFile:
      if (esp)
        bind(&R::ESPGetReport, &R::FileProcessCommand, &R::ESPGetReportStruct, &R::FileProcessCommandStruct);
      else
        bind(&R::FileGetBinReport, &R::FileProcessCommand, &R::UnknownGetReportStruct,
             &R::FileProcessCommandStruct);
      break;
    // Text replay has no record parser, so GetReportStruct fails for it while GetReport works.
    case Tavro_TxtFile:
      bind(&R::FileGetTextReport, &R::FileProcessCommand, nullptr, &R::FileProcessCommandStruct);
      break;
    case Tavro_TCP_Device:
      bind(&R::TCPGetReport, &R::BaseProcessCommand, nullptr, nullptr);
      break;
    case Tavro_TCP_Archive:
      bind(&R::TCPArchiveGetReport, &R::BaseProcessCommand, nullptr, nullptr);
      break;
    case Tavro_Simul:
      bind(&R::DemoGetReport, &R::DemoProcessCommand, &R::DemoGetReportStruct, &R::DemoProcessCommandStruct);
      break;
    // The reverse of text replay: only the record calls work, and GetReport returns an internal
    // error.
    case Tavro_ClosedLib:
      bind(nullptr, nullptr, &R::YDWGetReportStruct, &R::BaseProcessCommandStruct);
      break;
    default:  // CAN redirection, FPGA transports: no parser
      bind(nullptr, nullptr, nullptr, nullptr);
      break;
  }
}

// ---------------------------------------------------------------------------
// Calling the bound parsers

Tavro_Result TTavro_ReportDevice::GetReport(std::string& S) {
  if (!FGetReport) {
    S = Name + ".GetReport: no report parser for this connection";
    return Tavro_DLL_internalError;
  }
  const Tavro_Result result = (this->*FGetReport)(S);
  // An empty text without an error means no report came, so the arrival time of the previous one
  // is kept.
  if (result == Tavro_No_Err && !S.empty()) FReportArrivalUtcMs = FDevice->ReadArrivalUtcMs();
  return result;
}

void TTavro_ReportDevice::GetReportStruct(TTavro_ReportStruct& R) {
  if (!FGetReportStruct) {
    // Cleared first so that the error does not sit beside fields of an earlier report.
    R.Clear();
    R.SetError(Tavro_DLL_internalError, Name + ".GetReportStruct: no report parser for this connection");
    return;
  }
  (this->*FGetReportStruct)(R);
  // A report saved earlier keeps its own stamp.
  if (R.GetKind() != TTavro_ReportKind::None && std::isnan(R.ArrivalUtcMs))
    R.ArrivalUtcMs = FDevice->ReadArrivalUtcMs();
}

Tavro_Result TTavro_ReportDevice::ProcessCommand(std::string& S) {
  if (FProcessCommand) return (this->*FProcessCommand)(S);
  S.clear();
  // Without a command step the turn must go back to reading here; otherwise the flag would stay
  // false after ScheduleCommandStep.
  ReadReportNext.store(true);
  return Tavro_No_Err;
}

void TTavro_ReportDevice::ProcessCommandStruct(TTavro_ReportStruct& R) {
  if (FProcessCommandStruct) {
    (this->*FProcessCommandStruct)(R);
    return;
  }
  R.Clear();
  ReadReportNext.store(true);
}

// ReadReportNext decides whose turn it is: true reads a report, false runs a command step. It is
// turned to false only while commands are queued.
void TTavro_ReportDevice::ScheduleCommandStep() {
  if (!CmdListEmpty()) ReadReportNext.store(false);
}

// Serves record reading until the peer type is known to be ESP. It still runs pending command
// steps, and a reading turn without an ESP peer returns an empty record.
void TTavro_ReportDevice::UnknownGetReportStruct(TTavro_ReportStruct& R) {
  if (!ReadReportNext.load()) {
    ProcessCommandStruct(R);
    return;
  }
  if (FDevice->GetPeerType() == TTavro_PeerType::ESP) {
    LogInfo(LogId, Name + ".UnknownGetReportStruct umschalten auf ESP");
    // Only the two record pointers are replaced; the text pair stays as BindParsers set it. The
    // direct call below lets this same read already use the ESP parser.
    FGetReportStruct = &TTavro_ReportDevice::ESPGetReportStruct;
    FProcessCommandStruct = &TTavro_ReportDevice::BaseProcessCommandStruct;
    ESPGetReportStruct(R);
    return;
  }
  R.Clear();
  ScheduleCommandStep();
}

// ---------------------------------------------------------------------------
// Device state

namespace {

// "std::runtime_error" rather than the mangled name typeid gives.
std::string ClassNameOf(const std::exception& e) {
  int status = 0;
  // The demangled name is allocated with malloc, so it must be released with free, not delete.
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(typeid(e).name());
}

}  // namespace

// Hands over a pending device error once: its text is copied out and the error is then cleared.
// Text is left untouched when there is none. An exception on the way becomes an error code instead
// of reaching the caller.
Tavro_Result TTavro_ReportDevice::CheckDeviceError(std::string& Text) {
  try {
    // The usual answer without the device's lock and a copy of its text.
    if (FDevice->GetErrorCode() == Tavro_No_Err) return Tavro_No_Err;
    const TTavro_DeviceError error = FDevice->GetError();
    // The error may have gone between the quick look and this copy, so the code is tested again.
    if (error.Code == Tavro_No_Err) return Tavro_No_Err;
    Text = error.Text;
    FDevice->ClearError();
    if (error.Code == Tavro_Err_ReceiveBufferOverflow || error.Code == Tavro_Err_Reconnected)
      IgnoreNextFormatError.store(true);
    return error.Code;
  } catch (const std::exception& e) {
    LogException(LogId, Name + ".CheckDeviceError", e);
    Text = "check device error failed: EXCEP(" + ClassNameOf(e) + ") " + e.what();
    return Tavro_Err_Exception;
  }
}

void TTavro_ReportDevice::ReSync() {
  LogInfo(LogId, Name + ".ReSync");
  // Set to 0, not to the -1 that CountMeasurement takes as "no time", so measurements can go on
  // counting from 0 until the next stamp.
  FDeviceMs.store(0);
  FDevice->AddReSync();
}

TTavro_Statistics TTavro_ReportDevice::GetStatistics() const {
  return FDevice->GetStatistics();
}

void TTavro_ReportDevice::ResetLastFPGA() {
  LogInfo(LogId, fmt::format("{}.ResetLastFPGA {} -> -1", Name, LastFPGATime.load()));
  LastFPGATime.store(-1);
}

// Bit 0 must be clear and bit 1 set: 2 gives true, while 0, 1 and 3 give false. The word is loaded
// once so that both bits come from the same value.
bool TTavro_ReportDevice::IsVKPOnly() const {
  const uint16_t word = FHardFeatureWord.load();
  return (word & 0x0001) == 0 && (word & 0x0002) != 0;
}

// ---------------------------------------------------------------------------
// Saved reports

void TTavro_ReportDevice::SaveReport(const TTavro_ReportStruct& R) {
  std::unique_lock lock(FSavedLock);
  // One slot always stays free, because equal indexes mean empty. With 4 slots, for example, 3
  // reports fit.
  const uint32_t next = (SavedWrite + 1) % kSavedReportSlots;
  if (next == SavedRead) {
    // Released first so that building and writing the log line does not hold up other users of the
    // ring.
    lock.unlock();
    // Never reached by the parsers; keep the held reports in their order.
    LogError(LogId, Name + ".SaveReport: no room, report dropped: " + R.ToDebugText());
    return;
  }
  SavedReports[SavedWrite] = R;
  // Stamped now: taken later, it must not get the stamp of a later read.
  if (std::isnan(R.ArrivalUtcMs)) SavedReports[SavedWrite].ArrivalUtcMs = FDevice->ReadArrivalUtcMs();
  SavedWrite = next;
}

// Hands out the oldest saved report first, or a cleared record when none is held.
void TTavro_ReportDevice::TakeSavedReport(TTavro_ReportStruct& R) {
  std::lock_guard lock(FSavedLock);
  if (SavedRead == SavedWrite) {
    R.Clear();
    return;
  }
  R = SavedReports[SavedRead];
  SavedReports[SavedRead].Clear();
  SavedRead = (SavedRead + 1) % kSavedReportSlots;
}

// Removes just the oldest saved report, not all of them; with none held, the log shows a cleared
// record.
void TTavro_ReportDevice::ClearSavedReport() {
  TTavro_ReportStruct R;
  TakeSavedReport(R);
  LogInfo(LogId, Name + ".ClearSavedReport=" + R.ToDebugText());
}

int32_t TTavro_ReportDevice::SavedReportCount() const {
  std::lock_guard lock(FSavedLock);
  // Adding the slot count keeps the difference from going below zero once the write index has
  // wrapped: with 4 slots, write 1 and read 3 give 2.
  return static_cast<int32_t>((SavedWrite + kSavedReportSlots - SavedRead) % kSavedReportSlots);
}

// ---------------------------------------------------------------------------
// Device time

void TTavro_ReportDevice::TakeTimestamp(uint64_t deviceMs, uint32_t timestamp) {
  // Kept in tenths of a second for both stamp ids, while deviceMs is in milliseconds: 120 s
  // arrives as 1200 and 120000.
  FTimestamp = timestamp;
  FDeviceMs.store(static_cast<int64_t>(deviceMs));
  // The stamp itself gives the time of the first measurement after it, so counting starts afresh.
  MeasCount = 0;
  FDevice->UpdateRunningSince(static_cast<int64_t>(deviceMs));
  if (IsByteStreamReplay(FDevice->GetConnectionType())) {
    // Not every device need implement the receiver interface; the cast then gives null and the
    // call is skipped.
    if (auto* receiver = dynamic_cast<ITavro_TimestampReceiver*>(FDevice))
      receiver->SetTimestampReceived(true);
  }
}

// Advances the device time by one interval per measurement, except for the first after a stamp.
// After a stamp of 10000 ms at a 1000 ms interval, the first measurement leaves 10000 and the
// second makes 11000. Returns the interval in ms.
int64_t TTavro_ReportDevice::CountMeasurement(uint16_t id) {
  const uint32_t interval = IntervalCodeToMs((id >> 8) & 0x0F);
  int64_t ms = FDeviceMs.load();
  // Without a device time neither the clock nor MeasCount moves.
  if (ms == -1) return interval;
  if (MeasCount > 0) {
    ms += interval;
    FDeviceMs.store(ms);
  }
  ++MeasCount;
  return interval;
}

// Feeds the device clock from a binary report: stamps set it, measurements advance it, and other
// ids from 0x7000 up leave it alone. Under 0x7015, the bytes 00 00 00 3C are 60 s, giving 60000 ms
// and 600 tenths.
void TTavro_ReportDevice::CheckTimestamps(uint16_t Id, std::string_view Data) {
  if (Id == kTimestampTenths || Id == kTimestampSeconds) {
    if (Data.size() < 4) {
      LogError(LogId, fmt::format("{}.CheckTimestamps {:04X} too short, len={}", Name, Id, Data.size()));
      return;
    }
    const uint32_t value = ReadBE32(Data, 0);
    if (Id == kTimestampTenths)
      TakeTimestamp(static_cast<uint64_t>(value) * 100, value);
    else
      TakeTimestamp(static_cast<uint64_t>(value) * 1000, value * 10u);
  } else if (Id < kFirstMessageId) {
    CountMeasurement(Id);
  }
}

// Pos is the 0-based index of the id's low byte, with the high byte just before it. For F0 16 and
// Pos 1, dropping bit 7 gives 0x7016, and the data starts at index 2.
void TTavro_ReportDevice::CheckTimestampsBinReport(std::string_view S, size_t Pos) {
  if (Pos < 1 || S.size() < Pos + 1) return;
  const uint16_t id =
      static_cast<uint16_t>(((static_cast<uint8_t>(S[Pos - 1]) & 0x7F) << 8) | static_cast<uint8_t>(S[Pos]));
  CheckTimestamps(id, S.substr(Pos + 1));
}

void TTavro_ReportDevice::CheckTimestampsTextReport(std::string_view Line) {
  if (Line.size() < 4) return;
  uint32_t id = 0;
  const auto idText = Line.substr(0, 4);
  const auto [end, ec] = std::from_chars(idText.data(), idText.data() + 4, id, 16);
  // All four characters must be hexadecimal digits; any other line is passed over without a log
  // entry.
  if (ec != std::errc() || end != idText.data() + 4) return;
  id &= 0x7FFF;
  const bool lowLevel = FDevice->GetLowLevelLog();
  if (id == kTimestampTenths || id == kTimestampSeconds) {
    // The character after the id is skipped unread: "7016 1200" gives 1200 tenths, or 120000 ms.
    const std::string_view rest = Line.size() > 5 ? Trim(Line.substr(5)) : std::string_view{};
    uint64_t value = 0;
    const auto [vend, vec] = std::from_chars(rest.data(), rest.data() + rest.size(), value, 10);
    // The whole rest must be one decimal number that fits in 32 bits. A bad stamp is logged and
    // leaves the device time as it was.
    if (rest.empty() || vec != std::errc() || vend != rest.data() + rest.size() || value > 0xFFFFFFFFu) {
      LogError(LogId, Name + ".CheckTimestampsTextReport invalid time stamp: " + std::string(Line));
      return;
    }
    if (id == kTimestampTenths)
      TakeTimestamp(value * 100, static_cast<uint32_t>(value));
    else
      TakeTimestamp(value * 1000, static_cast<uint32_t>(value * 10));
    if (lowLevel)
      LogInfo(LogId, fmt::format("{}.CheckTimestampsTextReport {:04X}={} FDeviceMs={}", Name, id, FTimestamp,
                                 IntToGroupedStr(FDeviceMs.load(), '.')));
  } else if (id < kFirstMessageId) {
    // Counted whether or not low-level logging is on; only the log line depends on that.
    const int64_t interval = CountMeasurement(static_cast<uint16_t>(id));
    if (lowLevel)
      LogInfo(LogId, fmt::format("{}.CheckTimestampsTextReport Measurement ms={} FDeviceMs={}", Name,
                                 interval, IntToGroupedStr(FDeviceMs.load(), '.')));
  }
}

}  // namespace zrv
