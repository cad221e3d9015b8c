// SMTP client over libcurl: one connection for a run of messages.
//
// The login must not cross the network in clear text where the server can do
// better: STARTTLS is used whenever the server offers it, and port 465 speaks
// TLS from the first byte. The server's certificate and host name are checked
// against the system's certificate store; a failed check fails the send and
// never falls back to clear text. A server that offers no STARTTLS is spoken
// to in clear text, as before.
//
// libcurl's verbose output and debug callback stay off: they would carry the
// login in clear text. Only libcurl's error text and the server's last reply
// code go into our errors.
#pragma once

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "logging/EMailMessage.h"

namespace zrv {

struct TSmtpSettings {
  std::string Host;
  uint16_t Port = 25;
  std::string User;
  std::string Password;
  bool UseAuth = false;  // AUTH LOGIN with User and Password
  // Certificates (PEM) that the server's chain must end in; empty: the
  // system's certificate store. Only tests set it.
  std::string CaFile;
  int64_t ConnectTimeoutMs = 30000;
  int64_t TransferTimeoutMs = 60000;  // one message, greeting and replies included
};

class ESmtpError : public std::runtime_error {
 public:
  enum TKind : uint8_t {
    ConnectFailed,  // the server was not reached or never greeted us
    Refused,        // the server refused for good (5xx reply)
    Transient,      // a 4xx reply, a time-out or a lost connection while sending
    Insecure,       // no trusted TLS session: certificate, host name or handshake
  };
  ESmtpError(TKind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
  TKind Kind() const { return kind_; }

 private:
  TKind kind_;
};

// Port 465 is SMTP over TLS from the first byte (smtps).
constexpr uint16_t kSmtpsPort = 465;

class TSmtpClient {
 public:
  // abort, when given, is polled during transfers; true ends the current one.
  explicit TSmtpClient(TSmtpSettings settings, const std::atomic<bool>* abort = nullptr);
  ~TSmtpClient();
  TSmtpClient(const TSmtpClient&) = delete;
  TSmtpClient& operator=(const TSmtpClient&) = delete;

  // Prepares the session; the connection itself is made with the first
  // message and kept for the next ones.
  void Connect();
  // Sends one message; throws ESmtpError.
  void Send(const TEMailMessage& message, int64_t wallUs);
  // Says QUIT on a kept connection and closes it.
  void Disconnect();

 private:
  const TSmtpSettings settings_;
  const std::atomic<bool>* const abort_;
  void* curl_ = nullptr;  // CURL*
  bool connected_ = false;
};

}  // namespace zrv
