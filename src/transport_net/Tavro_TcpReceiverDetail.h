// Pieces shared by the TCP receiver's source files.
#pragma once

#include <climits>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include "transport_net/Tavro_TcpReceiver.h"
#include "transport_net/TcpSocket.h"

namespace zrv {

namespace tcprx {

inline constexpr int64_t kNoData = INT64_MIN;

inline std::string NoLineBreaks(std::string text) {
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  return text;
}

// "Peer=" + peer address:port + ", IP=" + local address:port.
inline std::string SocketDescription(const TcpSocket& c) {
  const TSocketAddress peer = c.PeerAddress();
  const TSocketAddress local = c.LocalAddress();
  return "Peer=" + peer.Ip + ":" + std::to_string(peer.Port) + ", IP=" + local.Ip + ":" +
         std::to_string(local.Port);
}

inline std::string ClassName(const std::exception& e) {
  return dynamic_cast<const std::bad_alloc*>(&e) ? "EOutOfMemory" : "Exception";
}

}  // namespace tcprx

// One request of the receiving side on a request connection of its own.
struct TTavro_TcpReceiver::TExchange {
  enum class TOutcome : uint8_t { Ok, ConnectFailed, Empty, Denied, Closed, Failed };

  std::string Name;           // "StartData", "StopData", ... (log lines)
  bool LearnLocalIp = false;  // take the local address even when one is known
  std::function<void()> BeforeWrite;
  std::function<std::string()> BuildLine;  // after connecting: the endpoint is known

  TOutcome Outcome = TOutcome::Failed;
  int Code = 0;  // the socket result of a failure
  std::string Line;
  std::string Answer;
  std::string Text;  // connect failure: the socket error text; Failed: the reason
};

}  // namespace zrv
