// The TCW122B-CM sensor over net-snmp's single-session API.
#include "sessions/SNMP_Device.h"

// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
// clang-format on

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "foundation/Tavro_Convert.h"

namespace zrv {

namespace {

// The centre follows the program's unit, not the sensor's; 21 degrees Celsius is 69.8 Fahrenheit,
// close to the second value.
constexpr double kCelsiusCentre = 21.0;
constexpr double kFahrenheitCentre = 70.0;

// Sub-identifiers under 1.3.6.1.4.1.38783.3 (each followed by .0).
constexpr std::array<oid, 8> kSensorBase = {1, 3, 6, 1, 4, 1, 38783, 3};
// Asked for as 1.3.6.1.4.1.38783.3.15.0; the answer tells in which unit the sensor sends its
// temperatures.
constexpr oid kUnitOid = 15;
// Channels 1..6: two voltages, temperature, humidity, temperature, humidity.
constexpr std::array<oid, TSNMP_Device::kChannelCount> kMeasureOids = {7, 8, 9, 11, 10, 12};
// Reading indexes of the two temperatures (channels 3 and 5).
constexpr std::array<std::size_t, 2> kTemperatureIndexes = {2, 4};

// net-snmp's process-wide set-up, guarded because sessions open from more
// than one thread.
std::mutex& SnmpLock() {
  static std::mutex lock;
  return lock;
}

// The options are set before init_snmp because that call acts on them when it would read
// configuration and persistent files. call_once makes a second opening thread wait until the
// set-up is complete.
void InitSnmpOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Neither the user's nor the system's snmp.conf, no persistent files,
    // no MIBs (every object identifier here is numeric), and nothing
    // printed to the program's stderr.
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    netsnmp_set_mib_directory("");
    netsnmp_register_loghandler(NETSNMP_LOGHANDLER_NONE, LOG_DEBUG);
    init_snmp("ZRV_App");
  });
}

// Turns a variable into text without failing. A missing object or an unexpected type becomes
// words, which ValueOf later refuses as not an integer, so the problem surfaces with a readable
// reason.
std::string ValueText(const netsnmp_variable_list& var) {
  switch (var.type) {
    case ASN_INTEGER:
      return std::to_string(*var.val.integer);
    case ASN_GAUGE:  // also Unsigned32
      // The value is stored in a signed long; the cast keeps its low 32 bits as unsigned, so
      // 4294967295 does not print as -1 where long has 32 bits.
      return std::to_string(static_cast<uint32_t>(*var.val.integer));
    case ASN_OCTET_STR:
      // Octet strings carry a length and need not end in NUL.
      return std::string(reinterpret_cast<const char*>(var.val.string), var.val_len);
    case SNMP_NOSUCHOBJECT:
      return "noSuchObject";
    case SNMP_NOSUCHINSTANCE:
      return "noSuchInstance";
    case SNMP_ENDOFMIBVIEW:
      return "endOfMibView";
    default:
      return fmt::format("ASN type 0x{:02X}", var.type);
  }
}

// Throws on bad text; both callers run it inside a try block that turns the exception into a
// failed request.
int64_t ValueOf(const std::string& text) {
  int64_t value = 0;
  if (!SnmpValueToInt(text, value)) throw std::runtime_error("'" + text + "' is not a valid integer value");
  return value;
}

}  // namespace

// Accepts an optional sign and 1 to 18 decimal digits, nothing else: "-57" gives -57, while "-",
// "+-5" and "5 " are refused. On false, value is left unchanged.
bool SnmpValueToInt(const std::string& text, int64_t& value) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
  // Eighteen digits stay below the 64-bit limit of 9223372036854775807, so neither the conversion
  // nor the negation can overflow, and the result of from_chars needs no check.
  if (digits.empty() || digits.size() > 18) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  int64_t magnitude = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  value = text.front() == '-' ? -magnitude : magnitude;
  return true;
}

// One net-snmp session to the sensor.
class TSNMP_Device::TSession {
 public:
  // Does not throw when the open fails: FHandle stays null and error gets the reason, so the
  // caller has to ask IsOpen before using Get.
  TSession(const std::string& ip, uint16_t port, std::string& error) {
    netsnmp_session settings;
    snmp_sess_init(&settings);
    std::string peer = "udp:" + ip + ":" + std::to_string(port);
    std::string community = kCommunity;
    settings.version = SNMP_VERSION_2c;
    settings.peername = peer.data();
    settings.community = reinterpret_cast<u_char*>(community.data());
    settings.community_len = community.size();
    // One datagram per request, so the timeout given to Get bounds the whole wait; a repeat is
    // left to the callers.
    settings.retries = 0;
    std::lock_guard lock(SnmpLock());
    FHandle = snmp_sess_open(&settings);  // copies peer and community
    if (FHandle == nullptr) {
      int libErr = 0;
      int sysErr = 0;
      char* text = nullptr;
      // snmp_error allocates the text, and the caller has to free it; free accepts null.
      snmp_error(&settings, &libErr, &sysErr, &text);
      error = text != nullptr ? text : "unknown error";
      std::free(text);
    }
  }
  ~TSession() {
    if (FHandle == nullptr) return;
    std::lock_guard lock(SnmpLock());
    snmp_sess_close(FHandle);
  }
  TSession(const TSession&) = delete;
  TSession& operator=(const TSession&) = delete;

  bool IsOpen() const { return FHandle != nullptr; }

  // One GET of the bindings (each a NULL value) with request id requestId,
  // waiting at most timeoutMs for the answer.
  TSnmpAnswer Get(const std::vector<oid>& subIds, uint32_t requestId, uint32_t timeoutMs) {
    TSnmpAnswer answer;
    // This net-snmp is built without its own locks: building a request
    // touches process-wide counters, so it is done under ours. The exchange
    // itself uses only this session and runs unlocked, so a silent sensor
    // does not hold up the others.
    std::unique_lock lock(SnmpLock());
    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
    if (pdu == nullptr) {
      answer.Error = "out of memory";
      return answer;
    }
    pdu->reqid = static_cast<long>(requestId);
    for (oid sub : subIds) {
      // Eight base numbers, the sub-identifier and the closing 0: sub 7 gives
      // 1.3.6.1.4.1.38783.3.7.0. The name is copied into the request, so the array may go at the
      // end of each turn.
      std::array<oid, kSensorBase.size() + 2> name{};
      std::copy(kSensorBase.begin(), kSensorBase.end(), name.begin());
      name[kSensorBase.size()] = sub;
      name[kSensorBase.size() + 1] = 0;
      snmp_add_null_var(pdu, name.data(), name.size());
    }
    lock.unlock();
    // net-snmp counts in microseconds, so 2000 ms becomes 2000000. It is set for each request,
    // which lets a changed timeout take effect without reopening.
    if (netsnmp_session* session = snmp_sess_session(FHandle))
      session->timeout = static_cast<long>(timeoutMs) * 1000L;
    netsnmp_pdu* response = nullptr;
    // Frees the request, also when it could not be sent.
    const int status = snmp_sess_synch_response(FHandle, pdu, &response);
    // Success means that an answer arrived, not that the sensor accepted the request; a refusal
    // shows in errstat.
    if (status == STAT_SUCCESS && response != nullptr) {
      answer.AnswerId = static_cast<uint32_t>(response->reqid);
      if (response->errstat != SNMP_ERR_NOERROR) {
        answer.Kind = TSnmpAnswer::akErrorStatus;
        answer.ErrorStatus = response->errstat;
      } else {
        answer.Kind = TSnmpAnswer::akValues;
        // The texts keep the order of the answer's bindings. Measure relies on this, since it
        // assigns values to channels by position.
        for (netsnmp_variable_list* var = response->variables; var != nullptr; var = var->next_variable)
          answer.Values.push_back(ValueText(*var));
      }
    } else if (status == STAT_TIMEOUT) {
      answer.Kind = TSnmpAnswer::akTimeout;
    } else {
      answer.Kind = TSnmpAnswer::akFailed;
      const netsnmp_session* session = snmp_sess_session(FHandle);
      answer.Error = session != nullptr ? snmp_api_errstring(session->s_snmp_errno) : "send failed";
    }
    if (response != nullptr) snmp_free_pdu(response);
    return answer;
  }

 private:
  // Null when the open failed; the destructor then has nothing to close.
  void* FHandle = nullptr;
};

// ---- Construction ----

TSNMP_Device::TSNMP_Device(std::shared_ptr<TZRVSettings> settings)
    : TZRV_BaseSensorDevice("TSNMP_Device", sckSNMP, std::move(settings)) {
  // Signals are counted from 1 in the order of this list, so the channel list below reads voltage,
  // voltage, temperature, humidity, temperature, humidity. It has to match kMeasureOids position
  // by position.
  const bool fahrenheit = TempUnit() != 0;
  SetSignals({
      {"Temperature", TempUnitText(), fahrenheit ? kFahrenheitCentre : kCelsiusCentre, 2, -1},
      {"Humidity", "%", 50.0, 2, -1},
      {"Voltage", "V", 30.0, 2, -1},
  });
  SetChannelSignals({3, 3, 1, 2, 1, 2});
  SetChannelCounts(kChannelCount);
  Log(".Created");
}

// The connection is closed here and not left to the base destructor: by then FSession and this
// class's GenerateData would be gone while the sensor thread could still need them.
TSNMP_Device::~TSNMP_Device() {
  Log(".Destroy");
  CloseConnection();
  BaseDestroy();
}

// Changes the label and centre of signal 1, the temperature. Measure reads the program's unit anew
// for each reading, so later values follow the change.
void TSNMP_Device::UpdateTemperatureUnit() {
  SetSignalUnit(1, TempUnitText(), TempUnit() != 0 ? kFahrenheitCentre : kCelsiusCentre);
}

std::string TSNMP_Device::GetIP() const {
  // The sensor thread reads the address while an open may write it, so a copy is returned under
  // the lock.
  std::lock_guard lock(FAnswerLock);
  return FIP;
}

// ---- Open and close ----

std::string TSNMP_Device::OpenConnection(const std::string& param) {
  std::lock_guard lock(FConnectionLock);
  // Checked before anything is touched, so a bad address leaves an existing session and its stored
  // address as they were.
  if (!IsValidIPv4(param)) {
    const std::string error = "Invalid IP address: " + param;
    LogErr(".OpenConnection " + error);
    return error;
  }
  // A running device keeps its session: the base refuses with "Already open".
  if (FSession) return BaseOpenConnection(param);
  {
    std::lock_guard answerLock(FAnswerLock);
    FIP = param;
  }
  Log(".OpenConnection " + param);
  // A negative value means the sensor's unit is unknown and makes GenerateData ask for it.
  // Together with the status reset this keeps results of an earlier connection out of the new one.
  FTempUnit.store(-1);
  SetStatus(Tavro_No_Err);
  InitSnmpOnce();
  std::string error;
  auto session = std::make_unique<TSession>(param, FPort.load(), error);
  if (!session->IsOpen()) {
    error = "SNMP session failed: " + error;
    LogErr(".OpenConnection " + error);
    return error;
  }
  // Set before the base opens, because GenerateData returns without measuring while FSession is
  // null.
  FSession = std::move(session);
  error = BaseOpenConnection(param);
  // A session left behind would make the next open take the device for a running one.
  if (!error.empty()) FSession.reset();
  return error;
}

void TSNMP_Device::CloseConnection() {
  // Held while the sensor thread is being ended, so that thread must not take this lock; on a lost
  // device it sets a status and leaves the closing to GetReport.
  std::lock_guard lock(FConnectionLock);
  // The thread uses the session: it ends first.
  BaseCloseConnection();
  FSession.reset();
}

// ---- Requests (sensor thread) ----

void TSNMP_Device::GetTempUnits() {
  // The outcome is left in FTempUnit: zero or more is the sensor's unit, below zero is still
  // unknown. Each failure lowers it by one, from -1 to -2 and then -3, so the sign remains a valid
  // test.
  const std::string ip = GetIP();
  // fetch_add returns the old value, so adding 1 gives the number just reached.
  const uint32_t id = FRequestId.fetch_add(1) + 1;
  const TSnmpAnswer answer = FSession->Get({kUnitOid}, id, FTimeoutMs.load());
  try {
    switch (answer.Kind) {
      case TSnmpAnswer::akValues: {
        if (answer.Values.empty()) throw std::runtime_error("answer without value");
        const int64_t unit = ValueOf(answer.Values.front());
        // A negative unit would read as "not known yet".
        if (unit < 0 || unit > std::numeric_limits<int32_t>::max())
          throw std::runtime_error("invalid temperature unit " + answer.Values.front());
        FTempUnit.store(static_cast<int32_t>(unit));
        return;
      }
      case TSnmpAnswer::akErrorStatus:
        FTempUnit.fetch_sub(1);
        LogErr(".GetTempUnits(" + ip + ") failed: " + std::to_string(answer.ErrorStatus));
        return;
      case TSnmpAnswer::akTimeout:
        FTempUnit.fetch_sub(1);
        LogErr(".GetTempUnits(" + ip + ") timeout, Q.ID=" + std::to_string(id) +
               ", R.ID=" + std::to_string(answer.AnswerId));
        return;
      case TSnmpAnswer::akFailed:
        // Joins the path of unusable values below, so both are logged and stored in the same way.
        throw std::runtime_error(answer.Error);
    }
  } catch (const std::exception& e) {
    FTempUnit.fetch_sub(1);
    LogErr(".GetTempUnits(" + ip + ") failed: " + e.what());
    SetErrorText(std::string("SNMP request failed ") + e.what());
  }
}

void TSNMP_Device::GenerateData() {
  // Once the device counts as lost, no more requests are sent; this lasts until GetReport has
  // closed the connection and an open resets the status.
  if (GetStatus() == Tavro_DeviceNotConnected) {
    LogErr(".GenerateData failed: " + GetErrorText());
    return;
  }
  if (!FSession) return;
  const std::string ip = GetIP();
  // The unit is asked for until it is known, then kept until the next open. Two failed tries in
  // one call mark the device as lost, so a silent sensor costs about two timeouts here.
  if (FTempUnit.load() < 0) {
    Log(".GenerateData: GetTempUnits");
    GetTempUnits();
    if (FTempUnit.load() < 0) {
      LogErr(".GenerateData again GetTempUnits");
      GetTempUnits();
    }
    if (FTempUnit.load() < 0) {
      // The text is set before the status, because GetReport reacts to the status on another
      // thread and then reads the text.
      SetErrorText("No device at " + ip + " Please check SNMP support in the device");
      SetStatus(Tavro_DeviceNotConnected);
      LogErr(".GenerateData(" + ip + ") device not connected");
      return;
    }
    Log(".GenerateData FTempUnit=" + std::to_string(FTempUnit.load()));
  }
  Measure();
}

void TSNMP_Device::Measure() {
  const std::string ip = GetIP();
  const uint32_t id = FRequestId.fetch_add(1) + 1;
  if (GetDebugLowLevel()) Log(".GenerateData SendQuery to " + ip);
  // All six quantities travel in one request, so a reading is not pieced together from several
  // answers.
  const TSnmpAnswer answer = FSession->Get({kMeasureOids.begin(), kMeasureOids.end()}, id, FTimeoutMs.load());
  try {
    switch (answer.Kind) {
      case TSnmpAnswer::akValues: {
        if (GetDebugLowLevel()) Log(".Reply.Count=" + std::to_string(answer.Values.size()));
        // A negative count is raised to 0 first; converted directly to an unsigned size, -1 would
        // become a huge number.
        const std::size_t active = static_cast<std::size_t>(std::max(0, GetActiveChannelCount()));
        // With six values and four active channels n is 4. The other two are not converted, so a
        // bad text there cannot spoil the reading.
        const std::size_t n = std::min(answer.Values.size(), active);
        std::vector<double> reading(n);
        // The sensor sends tenths: "235" becomes 23.5. One text that is not an integer throws, and
        // the whole reading is dropped instead of a partial one being added.
        for (std::size_t i = 0; i < n; ++i)
          reading[i] = static_cast<double>(ValueOf(answer.Values[i])) / 10.0;
        // The sensor's unit and the program's are each Celsius (0) or
        // Fahrenheit (anything else); only a real difference converts.
        const bool sensorFahrenheit = FTempUnit.load() != 0;
        const bool appFahrenheit = TempUnit() != 0;
        if (sensorFahrenheit != appFahrenheit) {
          for (std::size_t i : kTemperatureIndexes) {
            // With four active channels only index 2 exists; index 4 would lie beyond the vector.
            if (i >= n) continue;
            // 23.5 Celsius becomes 42.3 + 32 = 74.3 Fahrenheit, and 74.3 goes back through 42.3 *
            // 5 / 9 to 23.5.
            reading[i] = appFahrenheit ? reading[i] * 1.8 + 32.0 : (reading[i] - 32.0) * 5.0 / 9.0;
          }
        }
        {
          std::lock_guard lock(FAnswerLock);
          // Keeps the sensor's own texts, before scaling and unit conversion, for the debug line
          // in GetReport on the other thread.
          FLastValues.assign(answer.Values.begin(), answer.Values.begin() + static_cast<std::ptrdiff_t>(n));
        }
        AddReport(reading);
        return;
      }
      case TSnmpAnswer::akErrorStatus: {
        const std::string error = "SNMP request failed " + std::to_string(answer.ErrorStatus);
        SetErrorText(error);
        SetStatus(Tavro_Err_RequestFailed);
        LogErr(".GenerateData(" + ip + ") failed: " + error);
        return;
      }
      case TSnmpAnswer::akTimeout:
        SetStatus(Tavro_Err_RequestTimeout);
        LogErr(".GenerateData(" + ip + ") timeout, Q.ID=" + std::to_string(id) +
               ", R.ID=" + std::to_string(answer.AnswerId));
        return;
      case TSnmpAnswer::akFailed:
        throw std::runtime_error(answer.Error);
    }
  } catch (const std::exception& e) {
    // Reached by a failed exchange and by values that are not integers; both count as a failed
    // request, and measuring continues at the next interval.
    LogErr(".GenerateData(" + ip + ") failed: " + e.what());
    SetErrorText(std::string("SNMP request failed ") + e.what());
    SetStatus(Tavro_Err_RequestFailed);
  }
}

// ---- Report thread ----

uint8_t TSNMP_Device::GetReport(std::vector<double>& values) {
  // Emptied first, so a caller that gets a failure status finds no values of an earlier report.
  values.clear();
  for (;;) {
    const uint8_t status = GetStatus();
    if (status == Tavro_No_Err) break;
    // This status is not cleared here: it keeps GenerateData idle until the thread has ended.
    // Closing waits for that thread, so GetReport must not be called from it.
    if (status == Tavro_DeviceNotConnected) {
      LogErr(".GetReport failed " + GetErrorText());
      CloseConnection();
      return status;
    }
    // Cleared only when unchanged, so a failure that arrives meanwhile is
    // reported by the next call.
    if (!ClearStatusIf(status)) continue;
    LogErr(".GetReport failed " + GetErrorText());
    return status;
  }
  // Reached only with no failure pending, so an error is reported ahead of readings that are still
  // waiting.
  const uint8_t result = TZRV_BaseSensorDevice::GetReport(values);
  if (GetDebugReport() && !values.empty()) {
    std::string line = GetLogName() + std::string(15, ' ') + fmt::format("{:04X}", GetHeaderWord()) + ": ";
    // Measure replaces these texts on the sensor thread, so the lock covers the whole loop. The
    // line shows "235" where the reading holds 23.5.
    std::lock_guard lock(FAnswerLock);
    for (const std::string& text : FLastValues) line += text + " ";
    LogInfo(GetLogId(), line);
  }
  return result;
}

}  // namespace zrv
