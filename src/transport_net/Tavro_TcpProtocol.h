// The program's own TCP data service between instances, as it crosses the
// wire (written down in docs/TCP_DATA_SERVICE.md): one-line requests on the
// serving side's request port, one answer line each, and a data connection
// that the serving side opens back to the requester, starting with the
// authentication line and carrying report and log lines or archive blocks.
//
// Everything here is pure: parsing and answering a request line against a
// request target (the TCP server), the CONNECT options, the time prefixes of
// data lines, the request lines of the receiving side and the reason texts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zrv {

// ---- Constants --------------------------------------------------------------

inline constexpr std::string_view kTcpAuthToken = "Zq7-Lmw-Noder";
inline constexpr std::string_view kTcpAuthPrefix = "AUTH=";
// "AUTH=" + token: the first line on every data connection.
std::string TcpAuthLine();

inline constexpr std::string_view kTcpAnswerOk = "OK";

// Data modes of a data client.
inline constexpr uint8_t kTcpModeAllReports = 7;
inline constexpr uint8_t kTcpModeLogBase = 16;  // + log type 0..7
inline constexpr uint8_t kTcpModeArchive = 255;
inline constexpr int kTcpLogTypeCount = 8;
// The MODE option of each log type ("MODE=PHASELOG" for type 0 ...).
extern const std::array<std::string_view, kTcpLogTypeCount> kTcpModeOptions;
// "all Reports" for 7, the option's name ("PHASELOG" ...) for 16..23, else
// the mode as two hexadecimal digits ("FF" for archive clients).
std::string TcpModeName(uint8_t mode);

// ---- Request lines ----------------------------------------------------------

enum class TTcpRequestKind : uint8_t { Connect, Disconn, TryBaby, Archive, GetData, AppData };

struct TTcpRequest {
  TTcpRequestKind Kind = TTcpRequestKind::Connect;
  std::string Word;     // the 7-character request word
  std::string Address;  // the requester's data endpoint, canonical dotted decimal
  uint16_t Port = 0;
  std::string Data;  // the rest of the line, blanks included; may be empty
  // Address + ":" + port, as answers and log lines show it.
  std::string Endpoint() const;
};

// Takes a request line apart. True with the request; false with the answer
// that refuses it ("ERR unknown request: ", "ERR bad format (IP:Port): ",
// "ERR request not supported: "). An empty line gives false and an empty
// answer: it is not answered at all.
bool ParseTcpRequest(std::string_view line, TTcpRequest& request, std::string& answer);

// ---- CONNECT options --------------------------------------------------------

struct TTcpTimeOptions {
  bool UtcTime = false;
  std::string UtcFormat;
  bool DeviceTime = false;
  std::string DeviceFormat;
};

struct TTcpConnectOptions {
  uint8_t Mode = kTcpModeAllReports;
  TTcpTimeOptions Time;
};

// Longest time pattern a CONNECT may ask for: a date and time with
// milliseconds and some quoted text fit many times over, while a longer one
// would only cost the serving side formatting time on every line.
inline constexpr size_t kTcpMaxTimePatternLength = 64;

// The options of a CONNECT (its data). logTypeMarks: bit n set when the
// server offers log mode 16 + n. False with "ERR mode not available: " +
// data for an unknown token or a log mode that is not offered, and with
// "ERR bad format (UTC-Time): " or "ERR bad format (QMJ-Time): " + "pattern
// longer than 64 characters" for an overlong time pattern.
bool ParseConnectOptions(std::string_view data, uint8_t logTypeMarks, TTcpConnectOptions& options,
                         std::string& answer);

// ---- Archive start time -----------------------------------------------------

// The start time of ARCHIVE and GETDATA: exactly "YYYYMMDD_hhnnss" with a
// valid date and time. False for any other text.
bool ParseArchiveStartTime(std::string_view text, double& dateTime);

// ---- Answering a request ----------------------------------------------------

// What the serving side knows and does; implemented by the TCP server. The
// dispatcher below checks the line, the options and the start time in the
// order the protocol fixes and calls these for the rest.
class ITcpRequestTarget {
 public:
  virtual ~ITcpRequestTarget() = default;
  // Bit n: log mode 16 + n is offered.
  virtual uint8_t LogTypeMarks() const = 0;
  // A data store exists.
  virtual bool HasArchive() const = 0;
  // The store holds the hour file of the (UTC) start time.
  virtual bool ArchiveExists(double startTime) const = 0;
  // Creates and connects a data client: "OK" or "ERR Connect to data server failed: " + reason.
  virtual std::string Connect(const TTcpRequest& request, const TTcpConnectOptions& options) = 0;
  // As Connect, for an archive client (mode 255, no time prefixes).
  virtual std::string Archive(const TTcpRequest& request, double startTime) = 0;
  // Queues the archive of the start time's hour to the client: "OK",
  // "ERR unknown client: ..." or "ERR sending archive data failed: ...".
  virtual std::string GetData(const TTcpRequest& request, double startTime) = 0;
  // Stops the first client of the endpoint: "OK", "ERR Disconnect from data
  // server failed: ..." or empty when there is none.
  virtual std::string Disconnect(const TTcpRequest& request) = 0;
  virtual bool HasClient(const std::string& address, uint16_t port) const = 0;
  // The application-data answer; empty when there is no such client.
  virtual std::string AppData(const TTcpRequest& request) = 0;
};

// The answer line to one request line (empty: write no answer).
std::string DoTcpRequest(std::string_view line, ITcpRequestTarget& target);

// Answer texts.
std::string TcpAnswerUnknownRequest(std::string_view line);
std::string TcpAnswerBadAddress(std::string_view remainder);
std::string TcpAnswerNotSupported(std::string_view word);
std::string TcpAnswerModeNotAvailable(std::string_view data);
std::string TcpAnswerConnectFailed(std::string_view reason);
std::string TcpAnswerDisconnectFailed(std::string_view reason);
std::string TcpAnswerBadStartTime(std::string_view data);
// key: "UTC-Time" or "QMJ-Time".
std::string TcpAnswerPatternTooLong(std::string_view key);
std::string TcpAnswerUnknownClientGet(std::string_view endpoint);
std::string TcpAnswerSendingArchiveFailed(std::string_view reason);
std::string TcpAnswerUnknownClientTry(std::string_view endpoint);
std::string TcpAnswerUnknownClientAppData(std::string_view endpoint);
inline constexpr std::string_view kTcpAnswerNoArchive = "ERR no archive";
inline constexpr std::string_view kTcpAnswerNoArchiveData = "ERR no archive data";
inline constexpr std::string_view kTcpAnswerTooManyStrings = "ERR: Too many strings";

// Reason of a failed connect, write or disconnect on the serving side, from
// a TcpSocket result: "No connection to network" (101), "No connection to
// data server" (110, 113), else "SocketError(" + code + "): " + message; a
// closed connection is no socket error and gives its message alone.
std::string TcpSocketReason(int code);
// Reason of any other failure: its message with CR and LF as blanks.
std::string TcpFailureReason(std::string_view message);

// ---- Data lines -------------------------------------------------------------

// The time prefix of one data line: the UTC part (utcNow in the UTC
// pattern, blank), a joining blank when both parts are present, the device
// part (lineTime in the device pattern, or one "-" per pattern character
// when lineTime is NaN, blank). Empty without time options.
std::string TcpDataLinePrefix(const TTcpTimeOptions& options, double utcNow, double lineTime);

// ---- Request lines of the receiving side ------------------------------------

// The data endpoint a receiver names: its local address of the request
// connection + ":" + data port, or "0.0.0.0:" + port while none is known.
std::string TcpDataEndpoint(std::string_view localIp, uint16_t dataPort);
// "CONNECT " + endpoint; with a MODE option: + " " + option, then
// " UTC-Time=" + pattern and " QMJ-Time=" + pattern when asked for.
std::string TcpConnectRequest(std::string_view endpoint, std::string_view modeOption,
                              const TTcpTimeOptions& time);
std::string TcpDisconnRequest(std::string_view endpoint);
std::string TcpTryBabyRequest(std::string_view endpoint);
std::string TcpArchiveRequest(std::string_view endpoint, std::string_view startText);
std::string TcpGetDataRequest(std::string_view endpoint, std::string_view startText);

}  // namespace zrv
