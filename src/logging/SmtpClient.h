// SMTP client over libcurl: one connection for a run of messages.
//
// The login must not cross the network in clear text: with a login, TLS is
// required (STARTTLS, or port 465 that speaks TLS from the first byte), so a
// server that offers no STARTTLS, or answers it with 454, fails the send.
// Anyone who can alter the traffic could force either. Only where the
// operator allows a login without encryption for the server does the
// client go on in clear text; it then counts each login that went out so
// (see TakePlainLogins). Mail without a login uses STARTTLS whenever the
// server offers it and goes in clear text otherwise. The server's
// certificate and host name are checked against the system's certificate
// store; a failed check fails the send and never falls back to clear text.
//
// libcurl's verbose output stays off. Only where a login in clear text is
// allowed does a debug callback watch the commands, to see whether AUTH goes
// out over TLS; it keeps nothing of what it sees. Only libcurl's error text
// and the server's last reply code go into our errors.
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
  // Go on without TLS when the server offers none (or refuses STARTTLS)
  // although a login is set. Off: a login needs TLS.
  bool AllowPlainLogin = false;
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
  // Logins sent without TLS since the last call (at most one per connection).
  int TakePlainLogins();

 private:
  const TSmtpSettings settings_;
  const std::atomic<bool>* const abort_;
  void* curl_ = nullptr;  // CURL*
  bool connected_ = false;
  int plainLogins_ = 0;
};

}  // namespace zrv
