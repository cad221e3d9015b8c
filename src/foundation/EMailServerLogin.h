// The stored login of the mail server: host, user, password, authentication
// switch and sender address, kept in the settings under a caller's prefix.
// The password is stored enciphered as hexadecimal text ("Pass"), readable by
// and for the earlier program versions.
//
// A login is immutable once built, apart from the plain password that is
// deciphered on first use; it may be shared between threads.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace zrv {

class TAppSettings;

class EEMailServerLoginError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TEMailServerLogin {
 public:
  // Sender written when the key "Sender" is missing.
  static constexpr const char* kDefaultSender = "ZRV_App@localhost";

  // Reads prefix + "Host", "User", "Pass", "Auth", "Sender" in this order;
  // throws EEMailServerLoginError("EMailServerLogin settings error") when
  // the host is empty, before reading the other keys.
  TEMailServerLogin(TAppSettings& settings, const std::string& prefix);
  // A login typed in by the operator; a non-empty password is enciphered at once.
  static std::unique_ptr<TEMailServerLogin> CreateFromValues(const std::string& user, const std::string& host,
                                                             const std::string& pass,
                                                             const std::string& sender, bool auth);

  TEMailServerLogin(const TEMailServerLogin&) = delete;
  TEMailServerLogin& operator=(const TEMailServerLogin&) = delete;

  const std::string& Host() const { return host_; }
  const std::string& User() const { return user_; }
  bool Auth() const { return auth_; }
  const std::string& StoredPass() const { return storedPass_; }
  const std::string& Sender() const { return sender_; }
  // The plain password; deciphered from the stored text on first use. A
  // stored text that is no valid cipher text gives an empty password.
  std::string GetPlainPass() const;

  // Writes "User", "Host", "Pass", "Sender" and "Auth" inside one update
  // bracket, so an auto-saving store writes its file once.
  void SaveSettings(TAppSettings& settings, const std::string& prefix) const;

  // The two cipher steps: plain bytes to upper-case hexadecimal text and back.
  static std::string EncipherPass(const std::string& plainPass);
  // nullopt for text that is not an even number of hexadecimal digits.
  static std::optional<std::string> DecipherPass(const std::string& storedPass);

 private:
  TEMailServerLogin() = default;

  std::string host_;
  std::string user_;
  bool auth_ = false;
  std::string storedPass_;
  std::string sender_;
  mutable std::mutex plainMutex_;
  mutable std::string plainPass_;
};

}  // namespace zrv
