// The local TCP data server of a source, as the source sees it: the source
// hands it report lines and log lines, and takes the application data that
// other instances send. The server itself belongs to the network layer,
// which makes it known through the factory of the source device registry;
// without one a source cannot start a server.
//
// Threads: the source starts, stops and feeds the server under its own
// guard (the API's caller thread and the report thread), but the data stores
// hand log lines over (TakeLogData) from their own threads at any time.
// An implementation guards its own state for every operation.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zrv {

// Handles application data that another instance sent: data is the pointer
// given with the handler, text the received text; the handler fills reply.
using TTavro_AppDataHandler = std::function<void(void* data, const std::string& text, std::string& reply)>;

class ITavro_LocalServer {
 public:
  // Stops a running server first.
  virtual ~ITavro_LocalServer() = default;

  // Switches the server's data store on or off.
  virtual void SetStorageEnabled(bool enable) = 0;
  // Listens on port (0: the system's choice); true when it listens
  // afterwards. A running server answers true; another port restarts it.
  virtual bool StartServer(uint16_t port) = 0;
  // False only when stopping failed; a server that does not listen stays as it is.
  virtual bool StopServer() = 0;
  // Text of the last failed start or stop; empty before any.
  virtual std::string ErrorText() const = 0;
  // The port it listens on, valid after a successful start.
  virtual uint16_t Port() const = 0;
  // Also writes every log line it takes to the source's main log.
  virtual void SetLowLevelLog(bool on) = 0;
  // A log line (log type 0..7) for the clients that asked for that type.
  virtual void TakeLogData(const std::string& text, int32_t logType, double time) = 0;
  // A report line for the data clients.
  virtual void TakeDllData(const std::string& line) = 0;
  // An empty handler restores the default: keep the text for GetAppData.
  virtual void SetOnAppData(TTavro_AppDataHandler handler, void* data) = 0;
  // The oldest application-data text, taken out; empty when none.
  virtual std::string GetAppData() = 0;
};

// Makes the server of the source whose main log is logId; may raise.
using TLocalServerFactory = std::function<std::unique_ptr<ITavro_LocalServer>(int32_t logId)>;

}  // namespace zrv
