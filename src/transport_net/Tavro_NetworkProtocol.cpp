/*
 * Composes the requests for a network module, each as wire bytes paired with a log text, and
 * translates the end of an exchange into a result code, a text and flags. A caller turns the
 * dotted address into bytes, joins them with the port, and hands the result to one of the three
 * request builders. After the exchange the matching Map function first settles the cases without a
 * reply and only then compares the reply text. No state is kept between calls.
 */
#include "transport_net/Tavro_NetworkProtocol.h"

#include <fmt/format.h>

#include "device/Tavro_CommandMask.h"
#include "foundation/Tavro_Convert.h"

namespace zrv {

namespace {

// substr cuts at the end of the text, so a text shorter than the prefix compares unequal instead
// of throwing.
bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Shifting makes the result independent of the host's byte order: 0x01020304 becomes the bytes 04
// 03 02 01.
std::string LE32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// An exchange that ended without a reply: the outcome's code and text.
// True when there is a reply to map.
template <class TOutcome>
bool ExchangeGaveReply(TNetExchangeEnd end, const char* closedText, const std::string& failureText,
                       TOutcome& o) {
  // For Reply the outcome stays untouched, with Ok false and Tavro_No_Err, so the calling mapper
  // has to fill it for whatever reply came. A failed connect gets its own code, apart from a
  // connection lost later.
  switch (end) {
    case TNetExchangeEnd::Closed:
      o.Code = Tavro_Err_RequestFailed;
      o.Text = closedText;
      return false;
    case TNetExchangeEnd::Failed:
      o.Code = Tavro_Err_RequestFailed;
      o.Text = failureText;
      return false;
    case TNetExchangeEnd::ConnectFailed:
      o.Code = Tavro_Err_ConnectFailed;
      o.Text = failureText;
      return false;
    case TNetExchangeEnd::Reply:
      break;
  }
  return true;
}

}  // namespace

std::string IPv4TextToBytes(std::string_view ip) {
  if (!IsValidIPv4(ip)) return {};
  while (!ip.empty() && ip.front() == ' ') ip.remove_prefix(1);
  while (!ip.empty() && ip.back() == ' ') ip.remove_suffix(1);
  // A conversion that throws ends in the same empty result as an invalid text, so callers have one
  // case to test. BuildServerAddress passes that on as an empty address.
  try {
    return StrToIPv4Bytes(ip);
  } catch (const std::exception&) {
    return {};
  }
}

// Port 1024 is 0x0400 and adds the bytes 04 00 after the colon, which makes 4 + 1 + 2 = 7 bytes.
std::string BuildServerAddress(std::string_view ipBytes, uint16_t port) {
  if (ipBytes.size() != 4) return {};
  std::string address(ipBytes);
  address += ':';
  address += WordToBEStr(port);
  return address;
}

char UserCharacter(uint8_t userId) {
  // User IDs 1 and 4 give '0' and '3'; 0, 5 and 255 fall outside the range and give a blank.
  return userId >= 1 && userId <= 4 ? static_cast<char>('0' + userId - 1) : ' ';
}

TNetRequest BuildConnectLine(std::string_view word, char userChar, std::string_view serverAddress) {
  TNetRequest r;
  r.Bytes.append(word);
  r.Bytes += userChar;
  r.Bytes.append(serverAddress);
  r.Bytes += "\r\n";
  // The address is raw binary and may hold unprintable bytes, so the log text carries it in
  // hexadecimal and leaves out the line end.
  r.LogText = std::string(word) + userChar + StrToHex(serverAddress);
  return r;
}

TNetRequest BuildCommandLine(std::string_view serverAddress, std::string_view command) {
  TNetRequest r;
  // Only the low eight bits are kept: 255 bytes still give 0xFF, but 256 would announce 0 while
  // the whole command is appended. This is why the caller must check the size first.
  const char length = static_cast<char>(command.size() & 0xFF);
  r.Bytes = "CMD.... ";
  r.Bytes.append(serverAddress);
  r.Bytes += ' ';
  r.Bytes += length;
  r.Bytes.append(command);
  // The length byte is logged apart from the command, so that the mask still
  // recognises a login by its first two bytes.
  r.LogText = "CMD.... " + StrToHex(serverAddress) + " " + StrToHex(std::string_view(&length, 1)) +
              CommandToMaskedHex(command);
  return r;
}

TNetRequest BuildBlockLine(std::string_view serverAddress, uint32_t first, uint32_t second, bool useBLO) {
  TNetRequest r;
  // Both words take 8 bytes, so the fields after them sit at the same offsets in either form. With
  // a 7-byte address the request is 8 + 7 + 1 + 4 + 4 = 24 bytes.
  const std::string word = useBLO ? "BLO.... " : "BLK.... ";
  r.Bytes = word;
  r.Bytes.append(serverAddress);
  r.Bytes += ' ';
  r.Bytes += LE32(first);
  r.Bytes += LE32(second);
  r.LogText = fmt::format("{}{} {} {}", word, StrToHex(serverAddress), first, second);
  return r;
}

std::string CommandHexForText(std::string_view command, bool shortened) {
  // Ten bytes are 20 hexadecimal digits, so a command of exactly 10 bytes is shown whole and one
  // of 11 is cut and gets the dots.
  if (!shortened || command.size() <= 10) return CommandToMaskedHex(command);
  // Masking the whole command first keeps a cut login masked as well.
  return CommandToMaskedHex(command).substr(0, 20) + "...";
}

std::string CutLogText(const std::string& logText) {
  return logText.substr(0, 40);
}

std::string NetworkSocketErrorText(int code, const std::string& message) {
  if (code == 101) return "No connection to network";
  if (code == 113) return "No connection to network device";
  return fmt::format("NetworkDevice.SocketError({}): {}", code, message);
}

std::string ConnectReplyText(const std::string& raw) {
  const size_t end = raw.find("\r\n");
  // Bytes after the first line end are dropped: "ok" + CR LF + "x" gives "ok". An "ok" without its
  // line end gives an empty text, which MapConnectReply reports as a time-out.
  return end == std::string::npos ? std::string() : raw.substr(0, end);
}

TNetConnectOutcome MapConnectReply(TNetExchangeEnd end, const std::string& reply,
                                   const std::string& deviceName, const std::string& failureText) {
  TNetConnectOutcome o;
  if (!ExchangeGaveReply(end, "CONNECT-Request failed: TCP-connection closed", failureText, o)) return o;
  if (reply == "ok") {
    o.Ok = true;
  } else if (reply.empty()) {
    o.Code = Tavro_Err_RequestTimeout;
    o.Text = "CONNECT-Request timed out";
  } else if (reply == "sv") {
    o.Code = Tavro_Err_AlreadyConnected;
    o.Text = "Already connected";
    o.AlreadyConnected = true;
  } else if (reply == "ta" || StartsWith(reply, "fe")) {
    // "ta" must match exactly, while "fe" is a prefix whose remainder is kept in the text: "fe12"
    // ends as "Please repeat CONNECT-Request(fe12)".
    o.Code = Tavro_Err_RepeatRequest;
    o.Text = "Please repeat CONNECT-Request(" + reply + ")";
  } else if (reply == "ab") {
    // Text stays empty here, because the device words this refusal from its own state.
    o.Code = Tavro_TooManyUser;
    o.Refused = true;
  } else {
    o.Code = Tavro_Err_RequestDenied;
    o.Text = "CONNECT-Request to " + deviceName + " failed: " + reply;
  }
  return o;
}

TNetStopOutcome MapDisconnReply(TNetExchangeEnd end, const std::string& reply, const std::string& logText,
                                const std::string& failureText) {
  TNetStopOutcome o;
  // The struct starts with true, so the flag is cleared before the first return. Exchanges without
  // a reply, time-outs and denials therefore leave it false, and just "ok" and "fe..." set it
  // again.
  o.KeepClosing = false;
  if (!ExchangeGaveReply(end, "DISCONN-Request failed: TCP connection closed", failureText, o)) return o;
  if (reply == "ok") {
    o.Ok = true;
    o.KeepClosing = true;
  } else if (StartsWith(reply, "fe")) {
    o.Code = Tavro_Err_RepeatRequest;
    o.Text = "repeat DISCONN-Request(" + reply + ")";
    o.KeepClosing = true;
  } else if (!reply.empty()) {
    o.Code = Tavro_Err_RequestDenied;
    o.Text = "Request " + logText + " failed: " + reply;
  } else {
    o.Code = Tavro_Err_RequestTimeout;
    o.Text = "Request " + logText + " timed out";
  }
  return o;
}

TNetTryOutcome MapTryReply(TNetExchangeEnd end, const std::string& reply, const std::string& logText,
                           const std::string& failureText) {
  TNetTryOutcome o;
  if (!ExchangeGaveReply(end, "Test Data Connected failed: TCP connection closed", failureText, o)) return o;
  if (reply == "ok") {
    o.Ok = true;
  } else if (StartsWith(reply, "fe")) {
    o.Code = Tavro_Err_RepeatRequest;
    o.Text = "repeat TRYBABY-Request(" + reply + ")";
  } else if (!reply.empty()) {
    o.Code = Tavro_Err_RequestDenied;
    o.Text = "Request " + logText + " failed: " + reply;
    // A time-out or a request to repeat leaves this flag false; it takes an actual denial from the
    // module to set it.
    o.ClearDisconnectNeeded = true;
  } else {
    o.Code = Tavro_Err_RequestTimeout;
    o.Text = "Request " + logText + " timed out";
  }
  return o;
}

TNetCmdOutcome MapCommandReply(TNetExchangeEnd end, const std::string& reply, const std::string& command,
                               const std::string& logText, const std::string& failureText) {
  TNetCmdOutcome o;
  // ExchangeGaveReply does not fit here: these texts name the command, and a failed connect also
  // asks for a ping.
  switch (end) {
    case TNetExchangeEnd::Closed:
      o.Code = Tavro_Err_RequestFailed;
      o.Text = "Command (" + CommandHexForText(command, false) + ") failed: TCP connection closed";
      return o;
    case TNetExchangeEnd::Failed:
      o.Code = Tavro_Err_RequestFailed;
      o.Text = "Command (" + CommandHexForText(command, false) + ") failed: " + failureText;
      return o;
    case TNetExchangeEnd::ConnectFailed:
      o.Code = Tavro_Err_ConnectFailed;
      o.Text = "Command (" + CommandHexForText(command, true) + ") failed: " + failureText;
      o.PingNeeded = true;
      return o;
    case TNetExchangeEnd::Reply:
      break;
  }
  if (reply == "ok") {
    o.Ok = true;
  } else if (reply.empty()) {
    o.Code = Tavro_Err_RequestTimeout;
    o.Text = "Request " + CutLogText(logText) + " timed out -> PingNeeded";
    o.PingNeeded = true;
  } else if (reply == "bu" || StartsWith(reply, "fe")) {
    // Both forms of busy share one text, and unlike in the other mappers the reply itself is not
    // shown. No ping is asked for, since the module did answer.
    o.Code = Tavro_Err_RepeatRequest;
    o.Text = "Command execution denied (busy), please repeat CMD";
  } else {
    o.Code = Tavro_Err_RequestDenied;
    o.Text = "Request " + CutLogText(logText) + " failed: " + reply;
  }
  return o;
}

}  // namespace zrv
