// Source object: the connection-string grammar, the factory that turns host
// and port into an open device, and the user check after opening a serial
// or USB counter.
#include <fmt/format.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "device/Tavro_BaseDevice.h"
#include "device/Tavro_Report.h"
#include "foundation/Clock.h"
#include "foundation/LogUnit.h"
#include "foundation/Tavro_Convert.h"
#include "foundation/Tavro_ReportStruct.h"
#include "source/SourceDeviceRegistry.h"
#include "source/Tavro_Source.h"
#include "source/Tavro_SourceDetail.h"
#include "transport_net/HostLookup.h"

namespace zrv {

using source_detail::ExceptionClassName;
using source_detail::LowerText;
using source_detail::TrimText;
using source_detail::UpperText;

namespace {

// Used for a serial counter when the port text is not a positive number of at most 9 digits, or
// when that text turned out to be part of the device name.
constexpr uint32_t kDefaultBaud = 115200;
constexpr int kBlockingUserCheckReads = 3;
// Without blocking reads, an attempt that finds nothing waits up to kUserCheckWaitMs for the
// receive event, so a silent device holds the check for about 100 * 100 ms = 10 s. With no event
// to wait for, the pauses are 1 ms and the check ends far sooner.
constexpr int kUserCheckReads = 100;
constexpr uint32_t kUserCheckWaitMs = 100;

// A text shorter than the prefix compares unequal, so no length test is needed before the call.
bool StartsWith(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// A recorded file to replay: a regular file, never a device node, so that a
// port that is not enumerated is not read as if it were a recording.
bool IsReplayFile(const std::string& name) {
  // The overload with an error code makes an unreadable or malformed path count as "no file"
  // instead of throwing.
  std::error_code ec;
  return !name.empty() && std::filesystem::is_regular_file(name, ec);
}

// Digits only, at most 9 of them (fits into 32 bits).
bool ParseSmallNumber(std::string_view text, int64_t& value) {
  // On an empty or too long text value stays untouched, and on a stray character it holds the
  // digits read so far, so callers must look at the result first.
  if (text.empty() || text.size() > 9) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// Gives 0 for whatever is not a port: an empty text, letters, or a number such as 70000. A network
// module opened without a port therefore gets 0.
uint16_t PortNumber(const std::string& port) {
  int64_t value = 0;
  return ParseSmallNumber(TrimText(port), value) && value <= 65535 ? static_cast<uint16_t>(value) : 0;
}

bool IsIgnoredUserCheckCode(Tavro_Result code) {
  return code == Tavro_Err_ReceiveBufferCleared || code == Tavro_Err_ReceiveBufferOverflow;
}

}  // namespace

// ---------------------------------------------------------------------------
// Connection-string grammar

Tavro_Result TSourceItem::SplitConnectionString(const std::string& text, uint8_t& userID, std::string& host,
                                                std::string& port) {
  // Takes the text apart from the outside in: prefixes, user ID, options, and last the colon
  // between host and port. "HOST:/box:8080 USERID=2 LOOP_FOR_EVER" gives host "box", port "8080"
  // and user 2, with FIsHost and FLoopForEver set. Prefixes must match in case; user ID and loop
  // or wait options need not. The F flags set here steer PlanDevice later, so this must run before
  // the OpenConnection it belongs to.
  Tavro_Result result = Tavro_No_Err;
  std::string s = TrimText(text);
  host.clear();
  port.clear();
  FIsYDW = false;
  FYDWLibLog = false;
  if (StartsWith(s, "YDW:/")) {
    FIsYDW = true;
    s.erase(0, 5);
    // Looked for only behind the YDW prefix; in other strings the word stays part of the text.
    if (const size_t at = s.find(" LIBLOG"); at != std::string::npos) {
      FYDWLibLog = true;
      s.erase(at, 7);
    }
  }
  // The prefix is dropped without setting a flag, so the rest is treated as if it had not been
  // there.
  if (StartsWith(s, "RawQMJ:/")) s.erase(0, 8);
  FIsHost = StartsWith(s, "HOST:/");
  if (FIsHost) s.erase(0, 6);
  FStructCheckPending = false;
  userID = TTavro_BaseDevice::NoUserID;

  // The position found in the upper-case copy is used on s itself, which relies on UpperText
  // keeping the length. After the key is erased, the same position points at the first digit.
  if (const size_t at = UpperText(s).find("USERID="); at != std::string::npos) {
    s.erase(at, 7);
    size_t digits = 0;
    while (at + digits < s.size() && s[at + digits] >= '0' && s[at + digits] <= '9') ++digits;
    // A missing number is logged, but the split goes on with NoUserID and still reports success.
    if (digits == 0) {
      LogException(FLogId, FName + ".SplitConnectionString extract UserID failed",
                   std::invalid_argument("no user ID after USERID="));
    } else {
      const std::string number = s.substr(at, digits);
      s.erase(at, digits);
      int64_t value = 0;
      // User IDs run from 1 to 4. For 0, 5 or a longer number the digits are still removed from
      // the text, and the connection is made without a user ID.
      if (ParseSmallNumber(number, value) && value >= 1 && value <= 4)
        userID = static_cast<uint8_t>(value);
      else
        LogError(FLogId, FName + ".SplitConnectionString: invalid UserID " +
                             (digits <= 9 ? std::to_string(value) : number));
    }
    s = TrimText(s);
  }

  // Removes the option (any case) from s; true when it was there.
  const auto takeOption = [&](std::string_view option, std::string_view logText) {
    // The search runs on the upper-case copy, so option must be passed in capitals, with its
    // leading blank.
    const size_t at = UpperText(s).find(option);
    if (at == std::string::npos) return false;
    s.erase(at, option.size());
    LogInfo(FLogId, FName + ".SplitConnectionString: " + std::string(logText));
    return true;
  };
  FLoopForEver = takeOption(" LOOP_FOR_EVER", "LOOP FOR EVER");
  FWaitInterval = takeOption(" WAIT_INTERVAL", "WAIT INTERVALL");
  // Options may come in any order; none leaves a blank at an end.
  s = TrimText(s);

  const size_t colon = s.rfind(':');
  if (colon == std::string::npos) {
    host = s;
  } else if (colon == 0) {
    // The last colon stands first, so there is no host. Host and port both stay empty.
    result = Tavro_Err_BadFormat;
  } else if (IsReplayFile(s)) {
    // Tested before the split, so that an existing file with a colon in its name or path is kept
    // whole as host.
    LogInfo(FLogId, FName + ".SplitConnectionString: FileExists " + s);
    host = s;
  } else {
    host = s.substr(0, colon);
    port = s.substr(colon + 1);
  }
  return result;
}

// ---------------------------------------------------------------------------
// The factory

struct TSourceItem::TOpenPlan {
  // What PlanDevice decides and OpenPlannedDevice carries out. With neither HasDevice nor Ended
  // set, nothing matched: OpenConnection then skips the opening but still does its closing steps.
  bool HasDevice = false;
  bool Ended = false;  // failed before any device, without the closing steps
  TSourceDeviceKind Kind = TSourceDeviceKind::File;
  TSourceDeviceParams Params;
  // These three tell which settings the chosen kind of device is given before it opens; PlanDevice
  // switches off those that do not apply.
  bool SetBlockingIO = true;
  bool SetContextTool = true;
  bool SetUserID = true;
  bool UserCheck = false;
  uint8_t UserID = TTavro_BaseDevice::NoUserID;
};

// Closes an earlier device, clears what it left, lets PlanDevice choose the device and
// OpenPlannedDevice open it. The code is returned, the text for it lies in FErrorText. Exceptions
// that get this far become Tavro_Err_Exception.
Tavro_Result TSourceItem::OpenConnection(uint8_t userID, const std::string& host, const std::string& port,
                                         bool blockingIO, bool contextTool) {
  Tavro_Result result = Tavro_No_Err;
  try {
    // A source never holds two devices.
    if (FActualDevice) CloseConnection();
    FErrorText.clear();
    // What an earlier connection left for retrieval is not this one's.
    FPendingText.clear();
    FPendingLine.clear();
    FLastErrorText.clear();
    FLastErrorCode = Tavro_No_Err;
    FState.IgnoreDataCounter = 0;
    FState.DataPerSecondCounter = 0;
    FState.ReSynced = false;
    FTextLineSource = false;
    FState.IsPacked = false;
    FState.IsDataReport = false;

    TOpenPlan plan;
    // Common to all kinds of device; PlanDevice adds the parameters of the kind it chooses.
    plan.Params.LogId = FLogId;
    plan.Params.MultiID = FMultiID;
    plan.Params.ReceiveEvent = FReceiveEvent;
    plan.Params.ResetEventWhenEmpty = FResetEventWhenEmpty;
    result = PlanDevice(host, port, plan);
    if (plan.Ended) return result;
    if (plan.HasDevice) {
      plan.UserID = userID;
      result = OpenPlannedDevice(plan, blockingIO, contextTool);
      if (plan.Ended) return result;
    }
    // Reached after success and also after failures that did not set Ended, such as a device not
    // found or a port that would not open.
    ResetPhaseData();
    LogInfo(FLogId, FName + ".OpenConnection END");
  } catch (const std::exception& e) {
    LogException(FLogId, FName + ".OpenConnection failed", e);
    result = Tavro_Err_Exception;
    FErrorText = "Open connection failed: EXCEP(" + ExceptionClassName(e) + ") " + e.what();
    // A failed open leaves the source closed, whatever step failed.
    CloseConnection();
  }
  return result;
}

// The first matching form wins, so the order counts: TCP and archive prefixes, demo data, YDW,
// network module, enumerated device, and a replay file last. Nothing is opened here, though a host
// name is resolved.
Tavro_Result TSourceItem::PlanDevice(const std::string& host, const std::string& port, TOpenPlan& plan) {
  TSourceDeviceParams& params = plan.Params;
  // Prefixes are tested on the upper-case copy but cut from the original, so "tcp:" works too and
  // the rest keeps its case.
  const std::string upperHost = UpperText(host);
  auto fail = [&plan, this](Tavro_Result code, std::string text) {
    plan.Ended = true;
    FErrorText = std::move(text);
    return code;
  };

  if (StartsWith(upperHost, "TCP:")) {
    const std::string address = TrimText(host.substr(4));
    if (!IsValidIPv4(address) || !IsValidPort(port))
      return fail(Tavro_Err_BadFormat, "Invalid TCP-Server address: ");
    plan.Kind = TSourceDeviceKind::TcpDevice;
    params.Host = address;
    params.Port = PortNumber(port);
    plan.HasDevice = true;
    return Tavro_No_Err;
  }

  if (StartsWith(upperHost, "ARCHIVE:")) {
    const std::string address = TrimText(host.substr(8));
    // For an archive the port text also carries the times: "8000 T1;T2" gives port "8000", start
    // "T1" and end "T2". The search starts at the second character, so a single leading blank is
    // not taken for the separator.
    const size_t blank = port.find(' ', 1);
    if (blank == std::string::npos) return fail(Tavro_Err_BadFormat, "TCP-Archive StartTime missing: ");
    const std::string portText = TrimText(port.substr(0, blank));
    const std::string times = TrimText(port.substr(blank + 1));
    std::string start = times;
    std::string end;
    if (const size_t semicolon = times.find(';'); semicolon != std::string::npos && semicolon > 0) {
      start = TrimText(times.substr(0, semicolon));
      end = TrimText(times.substr(semicolon + 1));
    }
    if (!IsValidIPv4(address) || !IsValidPort(portText))
      return fail(Tavro_Err_BadFormat, "Invalid TCP-Server address: ");
    try {
      params.StartTime = ArchiveTimeStrToDateTime(start);
    } catch (const std::exception&) {
      return fail(Tavro_Err_BadFormat, "Invalid TCP-Archive StartTime: ");
    }
    try {
      // Without a semicolon, or with nothing behind it, the end time is passed on as 0.0.
      params.EndTime = end.empty() ? 0.0 : ArchiveTimeStrToDateTime(end);
    } catch (const std::exception&) {
      return fail(Tavro_Err_BadFormat, "Invalid TCP-Archive EndTime: ");
    }
    plan.Kind = TSourceDeviceKind::TcpArchive;
    params.Host = address;
    params.Port = PortNumber(portText);
    plan.HasDevice = true;
    return Tavro_No_Err;
  }

  if (host == "DemoData") {
    plan.Kind = TSourceDeviceKind::Simulator;
    plan.SetBlockingIO = plan.SetContextTool = plan.SetUserID = false;
    plan.HasDevice = true;
    return Tavro_No_Err;
  }

  if (FIsYDW) {
    plan.Kind = TSourceDeviceKind::ClosedLibrary;
    params.Host = host;
    params.LibLog = FYDWLibLog;
    plan.SetContextTool = plan.SetUserID = false;
    plan.HasDevice = true;
    return Tavro_No_Err;
  }

  // A plain IPv4 address with an unusable port is not refused here but falls through to the
  // enumerated devices and files. Behind HOST:/ the same port ends the open with
  // Tavro_Err_BadFormat.
  if (FIsHost || (IsValidIPv4(host) && (port.empty() || IsValidPort(port)))) {
    // A module given by name must say which data-server port it means.
    if (!port.empty() && !IsValidPort(port)) return fail(Tavro_Err_BadFormat, "Invalid port: ");
    params.Host = TrimText(host);
    if (FIsHost) {
      std::string lookupError;
      const std::vector<std::string> addresses = ResolveHostIPv4(params.Host, lookupError);
      // Exactly one address is accepted. With several, the choice would be arbitrary, so the text
      // lists them for the user to pick from.
      if (addresses.size() != 1) {
        LogError(FLogId, FName + ".OpenConnection hostname not found " + host);
        std::string text = "Host name " + host + " not found";
        if (addresses.size() > 1)
          text = fmt::format("Host name {} is ambiguous: {}", host, fmt::join(addresses, ", "));
        else if (!lookupError.empty())
          text += ": " + lookupError;
        return fail(Tavro_DeviceNotFound, text);
      }
      LogInfo(FLogId, FName + ".OpenConnection hostname " + host + " -> " + addresses.front());
      // The name must be saved before the next line replaces it with the resolved address.
      params.HostName = params.Host;
      params.Host = addresses.front();
    }
    if (!FServerIPforPeer.empty()) {
      LogInfo(FLogId, FName + ".OpenConnection set server IP for peer " + FServerIPforPeer);
      params.ServerIPforPeer = FServerIPforPeer;
    }
    params.Port = PortNumber(port);
    plan.Kind = TSourceDeviceKind::NetworkModule;
    plan.HasDevice = true;
    return Tavro_No_Err;
  }

  // A device name may itself contain a colon, at which SplitConnectionString has cut it. If the
  // host part alone is not found, the two parts are joined again and looked up once more.
  std::string lookupText;
  TTavro_BaseDevice* entry = FHost.FindEnumeratedDevice(host, lookupText);
  bool byFullName = false;
  if (!entry && !port.empty()) {
    std::string fullText;
    entry = FHost.FindEnumeratedDevice(host + ":" + port, fullText);
    byFullName = entry != nullptr;
  }
  // The text of the first lookup is kept, since it names what was asked for; it is the answer if
  // no replay file matches either.
  FErrorText = lookupText;
  if (entry) {
    params.Entry = entry;
    if (entry->GetConnectionType() == Tavro_Serial) {
      int64_t baud = 0;
      // For a serial counter the port text is the baud rate: "57600" gives 57600, while an empty
      // text, "0" or letters give 115200. Found by its full name, the port text belongs to the
      // name and is not read as a rate.
      params.Baud = !byFullName && ParseSmallNumber(TrimText(port), baud) && baud > 0
                        ? static_cast<uint32_t>(baud)
                        : kDefaultBaud;
      plan.Kind = TSourceDeviceKind::Serial;
    } else {
      plan.Kind = TSourceDeviceKind::Usb;
    }
    plan.UserCheck = true;
    plan.HasDevice = true;
    return Tavro_No_Err;
  }

  // Tried after the enumerated devices, so a counter wins over a file of the same name.
  if (IsReplayFile(host)) {
    plan.Kind = TSourceDeviceKind::File;
    params.Host = host;
    params.LoopForEver = FLoopForEver;
    plan.SetUserID = false;
    plan.HasDevice = true;
    return Tavro_No_Err;
  }
  if (FErrorText.empty()) FErrorText = "Tavro Device " + host + " not found";
  return Tavro_DeviceNotFound;
}

// Creates the planned device, hands it its settings, opens it and, for serial and USB counters,
// runs the user check. Settings go in before OpenDevice, because opening may already depend on
// them.
Tavro_Result TSourceItem::OpenPlannedDevice(TOpenPlan& plan, bool blockingIO, bool contextTool) {
  const TSourceDeviceRegistry& registry = FHost.DeviceRegistry();
  auto prepare = [&](TTavro_BaseDevice& device) {
    device.SetLowLevelLog(FLowLevelLog);
    if (plan.SetBlockingIO) device.SetBlockingIO(blockingIO);
    if (plan.SetContextTool && contextTool) device.SetContextTool(true);
    if (plan.SetUserID) device.SetUserID(plan.UserID);
  };

  TSourceDeviceResult created;
  // An exception while creating this kind gets its own error code and ends the open at once. One
  // thrown later, while opening, goes to the handler in OpenConnection.
  if (plan.Kind == TSourceDeviceKind::ClosedLibrary) {
    try {
      created = registry.Create(plan.Kind, plan.Params);
    } catch (const std::exception& e) {
      FErrorText = e.what();
      plan.Ended = true;
      return Tavro_DLL_internalError;
    }
  } else if (plan.Kind == TSourceDeviceKind::File) {
    // Creating and opening share one handler here, so an exception from either gives
    // Tavro_DeviceNotFound without setting Ended.
    try {
      created = registry.Create(plan.Kind, plan.Params);
      if (created.Code != Tavro_No_Err) {
        FErrorText = created.ErrorText;
        return created.Code;
      }
      prepare(*created.Device);
      return OpenDevice(std::move(created.Device));
    } catch (const std::exception& e) {
      LogException(FLogId, FName + ".OpenConnection as file failed", e);
      // Why the file cannot be replayed (in use, unreadable) says more than
      // that no device of that name was enumerated.
      FErrorText = e.what();
      return Tavro_DeviceNotFound;
    }
  } else {
    created = registry.Create(plan.Kind, plan.Params);
  }
  if (created.Code != Tavro_No_Err) {
    FErrorText = created.ErrorText;
    return created.Code;
  }
  // The reference outlives the move below, since moving the pointer leaves the object in place. If
  // OpenDevice fails the object is freed, so device must not be used after that call.
  TTavro_BaseDevice& device = *created.Device;
  prepare(device);
  Tavro_Result result = OpenDevice(std::move(created.Device));
  if (result == Tavro_No_Err && plan.UserCheck) {
    // Reading and waiting for the counter's first reports may take seconds:
    // other sources go on meanwhile.
    FHost.RunOutsideApiLock([this, &result] { result = CheckTooManyUsers(FErrorText); });
    if (result != Tavro_No_Err) {
      LogError(FLogId, FName + ".OpenConnection failed " + TavroResultToStr(result));
      // The device claimed a slot when it opened: give it back before freeing.
      if (TTavro_BaseDevice* open = Device()) open->ClosePort();
      SetActualDevice(nullptr, true);
    }
  }
  return result;
}

// Takes ownership: on success the device becomes the source's actual device, on failure it is
// freed on return. Code and texts must therefore be read from it before leaving.
Tavro_Result TSourceItem::OpenDevice(std::unique_ptr<TTavro_BaseDevice> device) {
  std::string text;
  if (device->OpenPort(text)) {
    FErrorText = text;
    SetActualDevice(std::move(device), false);
    return Tavro_No_Err;
  }
  // A transport that fails without an error code must not look opened.
  Tavro_Result code = device->GetErrorCode();
  // The most specific text wins: the one from OpenPort, then the device's own error text, then a
  // general sentence.
  if (text.empty()) text = device->GetErrorText();
  if (code == Tavro_No_Err) {
    code = Tavro_DeviceNotConnected;
    LogError(FLogId, FName + ".OpenConnection " + device->ToString() + ": open failed without an error code");
  }
  if (text.empty()) text = "Open of " + device->ToString() + " failed";
  FErrorText = text;
  return code;
}

// ---------------------------------------------------------------------------
// User check after opening

struct TSourceItem::TUserCheckRead {
  // With all fields at their defaults, the read brought nothing.
  Tavro_Result Code = Tavro_No_Err;
  std::string Text;
  bool HasRecord = false;
  TTavro_ReportStruct Record;
  bool ReadAgain = false;  // bytes from before the open were dropped: read on at once
};

TSourceItem::TUserCheckRead TSourceItem::UserCheckReadOnce(bool recordPath) {
  TUserCheckRead r;
  if (recordPath) {
    // Set on the record path only; SplitConnectionString clears it again.
    FStructCheckPending = true;
    FActualDevice->GetReportStruct(r.Record);
    switch (r.Record.GetKind()) {
      case TTavro_ReportKind::None:
        break;
      case TTavro_ReportKind::Error:
        r.Code = static_cast<Tavro_Result>(r.Record.GetErrorCode());
        r.Text = r.Record.GetErrorText();
        break;
      case TTavro_ReportKind::Message:
        // A message is delivered both ways: as text, so that the caller can search it for the user
        // limit, and as a record, so that it can be kept if it is an ordinary one.
        r.Text = r.Record.GetDataString();
        r.HasRecord = true;
        break;
      default:
        r.HasRecord = true;
        break;
    }
  } else {
    r.Code = ProcessString(r.Text);
  }
  bool ignored = IsIgnoredUserCheckCode(r.Code);
  // The wording is looked at only when an error code came with it; the same words in a normal
  // report do not discard it.
  if (!ignored && r.Code != Tavro_No_Err &&
      r.Text.find("unexpected end character received") != std::string::npos) {
    LogError(FLogId, FName + ".CheckTooManyUsers: Formatfehler ignorieren");
    ignored = true;
  }
  if (ignored) {
    // What came with these codes is a marker or an error text, not a report
    // of the device; a report read together with it waits in PendingText.
    r = TUserCheckRead{};
    r.ReadAgain = !FPendingText.empty();
  }
  return r;
}

void TSourceItem::WaitForDeviceData() {
  if (FReceiveEvent)
    FReceiveEvent->WaitFor(kUserCheckWaitMs);
  else
    GetClock().SleepMs(1);
}

// Reads until the first report, an error or the last attempt. A report about too many users gives
// Tavro_TooManyUser; another report is kept for later retrieval, as the caller has not seen it
// yet. text is the source's FErrorText, so clearing it drops what OpenDevice stored there.
Tavro_Result TSourceItem::CheckTooManyUsers(std::string& text) {
  FPendingText.clear();
  text.clear();
  TTavro_BaseDevice* device = Device();
  if (!device) {
    text = "No connection";
    return Tavro_DeviceNotConnected;
  }
  const int attempts = device->GetBlockingIO() ? kBlockingUserCheckReads : kUserCheckReads;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    LogInfo(FLogId, fmt::format("{}.CheckTooManyUsers: CallCounter={}", FName, attempt));
    // A serial device finds its peer on its first read: from then on an ESP
    // counter's reports are records, which the record retrieval delivers.
    const bool recordPath =
        device->GetConnectionType() == Tavro_Simul || device->GetPeerType() == TTavro_PeerType::ESP;
    // The path is chosen anew for each attempt, so a peer type learned during one read takes
    // effect on the next.
    TUserCheckRead r = UserCheckReadOnce(recordPath);
    if (r.Code != Tavro_No_Err) {
      text = r.Text;
      LogError(FLogId, FName + ".CheckTooManyUsers - Fehler aufgetreten: " + text);
      return r.Code;
    }
    if (LowerText(r.Text).find("too many users") != std::string::npos) {
      uint16_t code = 0;
      std::string message = r.Text;
      if (recordPath) {
        code = r.Record.ReportId;
      } else if (message.size() >= 2) {
        // On the string path the report begins with its two-byte code, high byte first: 0x08 0x01
        // gives 0x0801, shown as "0801: ". The casts keep bytes from 0x80 up from being
        // sign-extended where char is signed. The record path has the code in ReportId instead.
        code =
            static_cast<uint16_t>((static_cast<uint8_t>(message[0]) << 8) | static_cast<uint8_t>(message[1]));
        message.erase(0, 2);
      }
      const uint8_t user = device->GetUserID();
      // If a certain user ID was asked for, the text names that ID as taken; otherwise the
      // device's own message is shown.
      text = fmt::format("{:04X}: ", code) +
             (user == TTavro_BaseDevice::NoUserID ? message : fmt::format("UserID {} already in use", user));
      LogInfo(FLogId, FName + ".CheckTooManyUsers - Fehlermeldung eingetroffen: " + text);
      if (const std::string users = device->GetUserConnectedText(); !users.empty()) {
        text += " " + users;
        LogInfo(FLogId, FName + ".CheckTooManyUsers - inkl. connected: " + text);
      }
      return Tavro_TooManyUser;
    }
    if (recordPath && r.HasRecord) {
      // The first report was consumed by this check, so it is saved in the device and its line is
      // kept in FPendingLine.
      FActualDevice->SaveReport(r.Record);
      FPendingLine = r.Record.ToReportLine(FState.FormatSettings);
      return Tavro_No_Err;
    }
    if (!recordPath && !r.Text.empty()) {
      FPendingText = r.Text;
      LogInfo(FLogId, FName + ".CheckTooManyUsers - Empfangsstring aufbewahren: " + StrToHex(r.Text));
      return Tavro_No_Err;
    }
    // Goes on without waiting, because a report is already pending; the read still counts as an
    // attempt.
    if (r.ReadAgain) continue;
    LogInfo(FLogId, FName + ".CheckTooManyUsers - nichts empfangen");
    WaitForDeviceData();
  }
  // Silence through all attempts is no error: a counter that has sent nothing has not refused the
  // user either.
  return Tavro_No_Err;
}

}  // namespace zrv
