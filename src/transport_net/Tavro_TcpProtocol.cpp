/*
 * Translates between the text lines of the data service and typed requests, in both directions. On
 * the serving side DoTcpRequest parses a line, checks options and start time, and calls the
 * target, whose result becomes the answer; a check that fails ends the request with its own
 * refusal text. On the receiving side the request builders write the lines that this parser reads,
 * so both halves must change together. The functions share no mutable state.
 */
#include "transport_net/Tavro_TcpProtocol.h"

#include <fmt/format.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "foundation/Format.h"
#include "foundation/Tavro_Convert.h"
#include "transport_net/TcpSocket.h"

namespace zrv {

// The position is the meaning: entry n belongs to mode 16 + n and to bit n of the log type marks.
// Reordering the entries would change what a requested mode delivers.
const std::array<std::string_view, kTcpLogTypeCount> kTcpModeOptions = {
    "MODE=PHASELOG", "MODE=FREQLOG",    "MODE=PHASEDIFFLOG",
    "MODE=VKPLOG",   "MODE=VKPDIFFLOG", "MODE=PHASEPREDECESSORLOG",
    "MODE=USERLOG1", "MODE=USERLOG2"};

namespace {

constexpr size_t kWordLength = 7;
// The first ':' must not stand before the 8th character of the remainder
// (the shortest address, "0.0.0.0", has 7).
constexpr size_t kMinAddressLength = 7;
constexpr std::string_view kUtcTimeKey = "UTC-Time=";
constexpr std::string_view kQmjTimeKey = "QMJ-Time=";

struct TWordEntry {
  std::string_view Word;
  TTcpRequestKind Kind;
};
// Each word must have exactly kWordLength characters, because ParseTcpRequest cuts that many off
// the line before it compares.
constexpr TWordEntry kWords[] = {
    {"CONNECT", TTcpRequestKind::Connect}, {"DISCONN", TTcpRequestKind::Disconn},
    {"TRYBABY", TTcpRequestKind::TryBaby}, {"ARCHIVE", TTcpRequestKind::Archive},
    {"GETDATA", TTcpRequestKind::GetData}, {"APPDATA", TTcpRequestKind::AppData},
};

// 1 to 3 digits, 0..255.
bool ReadAddressPart(std::string_view text, int& value) {
  if (text.empty() || text.size() > 3) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value <= 255;
}

// Four parts 0..255 separated by dots, in canonical form (no blanks, no
// leading zeros), so that one requester always names the same endpoint.
bool CanonicalIPv4(std::string_view text, std::string& canonical) {
  int parts[4] = {};
  for (int i = 0; i < 4; ++i) {
    // The fourth part takes all that is left instead of looking for a dot. In "1.2.3.4.5" it is
    // therefore "4.5", which ReadAddressPart refuses because of the dot.
    const size_t dot = i < 3 ? text.find('.') : text.size();
    if (dot == std::string_view::npos || !ReadAddressPart(text.substr(0, dot), parts[i])) return false;
    text.remove_prefix(i < 3 ? dot + 1 : dot);
  }
  canonical = fmt::format("{}.{}.{}.{}", parts[0], parts[1], parts[2], parts[3]);
  return true;
}

// A decimal number 0..65535 of digits only.
bool ReadPort(std::string_view text, uint16_t& port) {
  // Five digits keep v at 99999 or less, so the sum cannot overflow before the range check.
  if (text.empty() || text.size() > 5) return false;
  uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  if (v > 65535) return false;
  port = static_cast<uint16_t>(v);
  return true;
}

}  // namespace

std::string TcpAuthLine() {
  return std::string(kTcpAuthPrefix) + std::string(kTcpAuthToken);
}

std::string TcpModeName(uint8_t mode) {
  if (mode == kTcpModeAllReports) return "all Reports";
  if (mode >= kTcpModeLogBase && mode < kTcpModeLogBase + kTcpLogTypeCount) {
    // Cuts off "MODE=": mode 16 gives "PHASELOG".
    return std::string(kTcpModeOptions[mode - kTcpModeLogBase].substr(5));
  }
  return fmt::format("{:02X}", mode);
}

std::string TTcpRequest::Endpoint() const {
  return fmt::format("{}:{}", Address, Port);
}

bool ParseTcpRequest(std::string_view line, TTcpRequest& request, std::string& answer) {
  answer.clear();
  if (line.empty()) return false;
  // The refusal is set before each check, so that an early return already carries the right text;
  // success clears it at the end.
  answer = TcpAnswerUnknownRequest(line);
  // The first blank must stand at index 7, directly after the word. A shorter or longer word, or a
  // line without a blank, is an unknown request.
  if (line.find(' ') != kWordLength) return false;
  const std::string_view word = line.substr(0, kWordLength);
  std::string_view rest = line.substr(kWordLength + 1);

  answer = TcpAnswerBadAddress(rest);
  const size_t colon = rest.find(':');
  if (colon == std::string_view::npos || colon < kMinAddressLength) return false;
  std::string address;
  if (!CanonicalIPv4(rest.substr(0, colon), address)) return false;
  rest.remove_prefix(colon + 1);
  // A blank at the very start does not end the port: the port text then
  // starts with it and is refused.
  const size_t blank = rest.find(' ');
  std::string_view portText = rest;
  std::string_view data;
  if (blank != std::string_view::npos && blank >= 1) {
    portText = rest.substr(0, blank);
    data = rest.substr(blank + 1);
  }
  uint16_t port = 0;
  if (!ReadPort(portText, port)) return false;

  // The word is looked up last, so an unknown word with a malformed address gets the address
  // refusal. The request is filled only on a match and stays untouched on failure.
  for (const TWordEntry& e : kWords) {
    if (e.Word == word) {
      request.Kind = e.Kind;
      request.Word = std::string(word);
      request.Address = std::move(address);
      request.Port = port;
      request.Data = std::string(data);
      answer.clear();
      return true;
    }
  }
  answer = TcpAnswerNotSupported(word);
  return false;
}

bool ParseConnectOptions(std::string_view data, uint8_t logTypeMarks, TTcpConnectOptions& options,
                         std::string& answer) {
  // Starts from mode 7 without time prefixes, so options left by an earlier call cannot leak in.
  options = TTcpConnectOptions{};
  answer = TcpAnswerModeNotAvailable(data);
  std::vector<std::string> tokens;
  SplitString(data, " ", tokens);
  bool utcOpen = false;
  bool qmjOpen = false;
  for (const std::string& token : tokens) {
    // Empty tokens come from repeated blanks and carry nothing.
    if (token.empty()) continue;
    if (token.find(kUtcTimeKey) != std::string::npos) {
      options.Time.UtcTime = true;
      options.Time.UtcFormat = token.substr(kUtcTimeKey.size());
      utcOpen = true;
      continue;
    }
    if (token.find(kQmjTimeKey) != std::string::npos) {
      options.Time.DeviceTime = true;
      options.Time.DeviceFormat = token.substr(kQmjTimeKey.size());
      qmjOpen = true;
      continue;
    }
    bool isMode = false;
    for (int n = 0; n < kTcpLogTypeCount; ++n) {
      if (token == kTcpModeOptions[n]) {
        // A later MODE token overrides an earlier one.
        options.Mode = static_cast<uint8_t>(kTcpModeLogBase + n);
        isMode = true;
      }
    }
    if (isMode) continue;
    // A pattern may hold one blank: the token after it belongs to the
    // pattern that is still open.
    if (utcOpen) {
      // For example "UTC-Time=yyyy-mm-dd hh:nn:ss" arrives as two tokens and is put together again
      // here as "yyyy-mm-dd hh:nn:ss". Clearing the flag allows one such addition; with no pattern
      // open, a further unknown token refuses the whole request.
      options.Time.UtcFormat += " " + token;
      utcOpen = false;
    } else if (qmjOpen) {
      options.Time.DeviceFormat += " " + token;
      qmjOpen = false;
    } else {
      return false;
    }
  }
  // Length is checked after the loop because a pattern can still grow by its second token. Exactly
  // 64 characters are accepted.
  if (options.Time.UtcFormat.size() > kTcpMaxTimePatternLength) {
    answer = TcpAnswerPatternTooLong(kUtcTimeKey.substr(0, kUtcTimeKey.size() - 1));
    return false;
  }
  if (options.Time.DeviceFormat.size() > kTcpMaxTimePatternLength) {
    answer = TcpAnswerPatternTooLong(kQmjTimeKey.substr(0, kQmjTimeKey.size() - 1));
    return false;
  }
  // Mode 18 tests bit 2 (0x04) of the marks. Mode 7 lies outside the log range and needs no mark.
  // The refusal is the one set at the start.
  if (options.Mode >= kTcpModeLogBase && options.Mode < kTcpModeLogBase + kTcpLogTypeCount &&
      (logTypeMarks & (1u << (options.Mode - kTcpModeLogBase))) == 0) {
    return false;
  }
  answer = std::string(kTcpAnswerOk);
  return true;
}

bool ParseArchiveStartTime(std::string_view text, double& dateTime) {
  try {
    // The conversion throws before the assignment, so dateTime keeps its old value when the text
    // is refused.
    dateTime = ArchiveTimeStrToDateTime(text);
    return true;
  } catch (const std::invalid_argument&) {
    return false;
  }
}

std::string DoTcpRequest(std::string_view line, ITcpRequestTarget& target) {
  TTcpRequest request;
  std::string answer;
  if (!ParseTcpRequest(line, request, answer)) return answer;
  switch (request.Kind) {
    case TTcpRequestKind::Connect: {
      TTcpConnectOptions options;
      // A CONNECT without data skips the option parser and keeps the defaults: all reports, no
      // time prefixes.
      if (!request.Data.empty() &&
          !ParseConnectOptions(request.Data, target.LogTypeMarks(), options, answer)) {
        return answer;
      }
      return target.Connect(request, options);
    }
    case TTcpRequestKind::Disconn:
      // The target's text goes back as it is; an empty one means that no answer line is written.
      return target.Disconnect(request);
    case TTcpRequestKind::TryBaby:
      return target.HasClient(request.Address, request.Port) ? std::string(kTcpAnswerOk)
                                                             : TcpAnswerUnknownClientTry(request.Endpoint());
    case TTcpRequestKind::Archive:
    case TTcpRequestKind::GetData: {
      // The order decides which refusal a requester sees: missing store first, then an unreadable
      // start time, then a start time with no stored data. The target's Archive and GetData are
      // reached only when all three checks have passed.
      if (!target.HasArchive()) return std::string(kTcpAnswerNoArchive);
      double start = 0;
      if (!ParseArchiveStartTime(request.Data, start)) return TcpAnswerBadStartTime(request.Data);
      if (!target.ArchiveExists(start)) return std::string(kTcpAnswerNoArchiveData);
      return request.Kind == TTcpRequestKind::Archive ? target.Archive(request, start)
                                                      : target.GetData(request, start);
    }
    case TTcpRequestKind::AppData:
      answer = target.AppData(request);
      // The target reports a missing client by an empty string, which is turned into a visible
      // refusal here, since an empty answer would not be sent.
      return answer.empty() ? TcpAnswerUnknownClientAppData(request.Endpoint()) : answer;
  }
  return answer;
}

std::string TcpAnswerUnknownRequest(std::string_view line) {
  return "ERR unknown request: " + std::string(line);
}
std::string TcpAnswerBadAddress(std::string_view remainder) {
  return "ERR bad format (IP:Port): " + std::string(remainder);
}
std::string TcpAnswerNotSupported(std::string_view word) {
  return "ERR request not supported: " + std::string(word);
}
std::string TcpAnswerModeNotAvailable(std::string_view data) {
  return "ERR mode not available: " + std::string(data);
}
std::string TcpAnswerConnectFailed(std::string_view reason) {
  return "ERR Connect to data server failed: " + std::string(reason);
}
std::string TcpAnswerDisconnectFailed(std::string_view reason) {
  return "ERR Disconnect from data server failed: " + std::string(reason);
}
std::string TcpAnswerBadStartTime(std::string_view data) {
  return "ERR bad format (StartTime): " + std::string(data);
}
std::string TcpAnswerPatternTooLong(std::string_view key) {
  return fmt::format("ERR bad format ({}): pattern longer than {} characters", key, kTcpMaxTimePatternLength);
}
std::string TcpAnswerUnknownClientGet(std::string_view endpoint) {
  return "ERR unknown client: " + std::string(endpoint);
}
std::string TcpAnswerSendingArchiveFailed(std::string_view reason) {
  return "ERR sending archive data failed: " + std::string(reason);
}
// Has no "ERR" in front, unlike the other refusals. The receiver's RunExchange takes any non-empty
// answer other than "OK" as denied, so it does not depend on that prefix.
std::string TcpAnswerUnknownClientTry(std::string_view endpoint) {
  return "Unknown client: " + std::string(endpoint);
}
std::string TcpAnswerUnknownClientAppData(std::string_view endpoint) {
  return "ERR: Unknown client: " + std::string(endpoint);
}

std::string TcpSocketReason(int code) {
  // Closed codes are tested first, so they get their plain message without the "SocketError"
  // wrapper.
  if (TcpSocket::IsClosedCode(code)) return TcpFailureReason(TcpSocket::ErrorText(code));
  if (code == 101) return "No connection to network";
  if (code == 110 || code == 113) return "No connection to data server";
  return fmt::format("SocketError({}): {}", code, TcpFailureReason(TcpSocket::ErrorText(code)));
}

std::string TcpFailureReason(std::string_view message) {
  return ReplaceLineBreaks(message, ' ');
}

std::string TcpDataLinePrefix(const TTcpTimeOptions& options, double utcNow, double lineTime) {
  std::string prefix;
  if (options.UtcTime) prefix = FormatDateTime(options.UtcFormat, utcNow) + " ";
  if (options.DeviceTime) {
    // NaN marks a line without a device time; the dashes keep the column as wide as the pattern
    // text, so "hh:nn:ss" gives eight.
    std::string part = std::isnan(lineTime) ? std::string(options.DeviceFormat.size(), '-')
                                            : FormatDateTime(options.DeviceFormat, lineTime);
    part += ' ';
    // Each part already ends in a blank, so two blanks separate them when both are present:
    // "12:00:00", two blanks, "12:00:01", one blank, then the line.
    prefix = prefix.empty() ? part : prefix + " " + part;
  }
  return prefix;
}

std::string TcpDataEndpoint(std::string_view localIp, uint16_t dataPort) {
  return fmt::format("{}:{}", localIp.empty() ? std::string_view("0.0.0.0") : localIp, dataPort);
}

std::string TcpConnectRequest(std::string_view endpoint, std::string_view modeOption,
                              const TTcpTimeOptions& time) {
  std::string line = "CONNECT " + std::string(endpoint);
  if (!modeOption.empty()) {
    line += " " + std::string(modeOption);
    if (time.UtcTime) line += " UTC-Time=" + time.UtcFormat;
    if (time.DeviceTime) line += " QMJ-Time=" + time.DeviceFormat;
  }
  return line;
}

std::string TcpDisconnRequest(std::string_view endpoint) {
  return "DISCONN " + std::string(endpoint);
}
std::string TcpTryBabyRequest(std::string_view endpoint) {
  return "TRYBABY " + std::string(endpoint);
}
std::string TcpArchiveRequest(std::string_view endpoint, std::string_view startText) {
  // startText must already be in the form ParseArchiveStartTime accepts, since it is not checked
  // here.
  return "ARCHIVE " + std::string(endpoint) + " " + std::string(startText);
}
std::string TcpGetDataRequest(std::string_view endpoint, std::string_view startText) {
  return "GETDATA " + std::string(endpoint) + " " + std::string(startText);
}

}  // namespace zrv
