// The command channel of a counter's network module, as bytes and texts:
// the 7-byte server address, the user character, the request builders, the
// log texts of requests and the meaning of every reply. Pure functions, so
// the wire format can be checked byte by byte without a socket; the
// network-module device (Tavro_NetworkDevice.h) runs the exchanges.
//
// Every command byte that reaches a text here goes through the command mask
// (device/Tavro_CommandMask.h): the login token never appears in a log line
// or an error text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/Tavro_CommonTypes.h"

namespace zrv {

inline constexpr uint16_t kNetworkModuleCommandPort = 1024;

// The four address bytes a, b, c, d of a dotted IPv4 text; empty when the
// text is no valid address.
std::string IPv4TextToBytes(std::string_view ip);

// ipBytes (4 bytes) + ':' + port big-endian; empty when ipBytes is not 4
// bytes long (the requests then carry no address at all).
std::string BuildServerAddress(std::string_view ipBytes, uint16_t port);

// '0'..'3' for user IDs 1..4; a blank for anything else (255 = unknown).
char UserCharacter(uint8_t userId);

struct TNetRequest {
  std::string Bytes;    // what goes on the wire
  std::string LogText;  // what the logs show of it
};

// "CONNECT", "DISCONN" or "TRYBABY" + user character + address + CR LF; the
// log text is the word, the user character and the address in hexadecimal.
TNetRequest BuildConnectLine(std::string_view word, char userChar, std::string_view serverAddress);
// "CMD.... " + address + ' ' + length byte + command, no line end; command
// is at most 255 bytes (the caller checks). The log text masks a login.
TNetRequest BuildCommandLine(std::string_view serverAddress, std::string_view command);
// "BLO.... " or "BLK.... " + address + ' ' + both values little-endian.
TNetRequest BuildBlockLine(std::string_view serverAddress, uint32_t first, uint32_t second, bool useBLO);

// The command as the texts of failed commands show it: all of it, or its
// first 10 bytes followed by "..." (connect failures); login masked.
std::string CommandHexForText(std::string_view command, bool shortened);
// The first 40 characters of a CMD log text (reply texts cut it there).
std::string CutLogText(const std::string& logText);

// Text of a socket error by its number: 101 "No connection to network",
// 113 "No connection to network device", else
// "NetworkDevice.SocketError(" + number + "): " + message.
std::string NetworkSocketErrorText(int code, const std::string& message);

// How an exchange ended before its reply could be mapped.
enum class TNetExchangeEnd : uint8_t {
  Reply,          // a reply (possibly empty: nothing came in time)
  Closed,         // the module closed the connection
  Failed,         // any other failure while writing or reading
  ConnectFailed,  // the connection could not be made
};

struct TNetReplyOutcome {
  bool Ok = false;
  Tavro_Result Code = Tavro_No_Err;
  std::string Text;
};

// DISCONN ("ok"; "fe..." 40; other 37; empty 36; closed 38). KeepClosing
// tells whether the device's closing flag stays set.
struct TNetStopOutcome : TNetReplyOutcome {
  bool KeepClosing = true;
};
TNetStopOutcome MapDisconnReply(TNetExchangeEnd end, const std::string& reply, const std::string& logText,
                                const std::string& failureText);

// TRYBABY; ClearDisconnectNeeded for a reply the module denies (37).
struct TNetTryOutcome : TNetReplyOutcome {
  bool ClearDisconnectNeeded = false;
};
TNetTryOutcome MapTryReply(TNetExchangeEnd end, const std::string& reply, const std::string& logText,
                           const std::string& failureText);

// CMD; PingNeeded after a time-out or a failed connect.
struct TNetCmdOutcome : TNetReplyOutcome {
  bool PingNeeded = false;
};
TNetCmdOutcome MapCommandReply(TNetExchangeEnd end, const std::string& reply, const std::string& command,
                               const std::string& logText, const std::string& failureText);

// CONNECT, except the refusal "ab", which the device completes with its own
// state (missing disconnects, connected users): Refused is then set and
// Code is Tavro_TooManyUser. AlreadyConnected for "sv".
struct TNetConnectOutcome : TNetReplyOutcome {
  bool Refused = false;
  bool AlreadyConnected = false;
};
TNetConnectOutcome MapConnectReply(TNetExchangeEnd end, const std::string& reply,
                                   const std::string& deviceName, const std::string& failureText);

// The text of a CONNECT reply: what came before the first CR LF; empty when
// no CR LF came (a reply without it counts as none).
std::string ConnectReplyText(const std::string& raw);

}  // namespace zrv
