#include "logging/SmtpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <utility>

namespace zrv {
namespace {

// curl_global_init is not safe to race with other threads' libcurl calls;
// the first client of the process does it once.
void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A host name or address only: anything that would change the URL's meaning
// (a path, a user part, blanks) is refused.
bool IsPlainHost(const std::string& host) {
  if (host.empty()) return false;
  return std::none_of(host.begin(), host.end(), [](char c) {
    return c == '/' || c == '@' || c == '?' || c == '#' || c == '\\' || static_cast<unsigned char>(c) <= ' ';
  });
}

std::string HostForUrl(const std::string& host) {
  // A bare IPv6 address needs brackets inside a URL.
  if (host.find(':') != std::string::npos && host.front() != '[') return "[" + host + "]";
  return host;
}

// The failures of a TLS session that was offered but cannot be trusted (or
// not be made): never a reason to go on in clear text.
bool IsTlsFailure(CURLcode rc) {
  switch (rc) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
      return true;
    default:
      return false;
  }
}

struct SList {
  curl_slist* list = nullptr;
  ~SList() { curl_slist_free_all(list); }
  void Append(const std::string& text) {
    curl_slist* next = curl_slist_append(list, text.c_str());
    if (next == nullptr) throw std::bad_alloc();
    list = next;
  }
};

struct Upload {
  std::string data;
  std::size_t offset = 0;
};

std::size_t ReadUpload(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* upload = static_cast<Upload*>(user);
  const std::size_t n = std::min(size * count, upload->data.size() - upload->offset);
  std::memcpy(buffer, upload->data.data() + upload->offset, n);
  upload->offset += n;
  return n;
}

// Ends a transfer when the owner is shutting down.
int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* abort = static_cast<const std::atomic<bool>*>(user);
  return abort != nullptr && abort->load() ? 1 : 0;
}

// The debug callback where a login may go in clear text: counts (in the int
// at user) each AUTH command that leaves without TLS.
int WatchCommands(CURL* handle, curl_infotype type, char* data, std::size_t size, void* user) {
  if (type != CURLINFO_HEADER_OUT || size < 5) return 0;
  // Only the command word is looked at; the rest may be the login.
  char word[5];
  for (std::size_t i = 0; i < sizeof word; ++i)
    word[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(data[i])));
  if (std::memcmp(word, "AUTH ", 5) != 0) return 0;
  curl_tlssessioninfo* tls = nullptr;
  const bool overTls = curl_easy_getinfo(handle, CURLINFO_TLS_SSL_PTR, &tls) == CURLE_OK && tls != nullptr &&
                       tls->internals != nullptr;
  if (!overTls) ++*static_cast<int*>(user);
  return 0;
}

}  // namespace

TSmtpClient::TSmtpClient(TSmtpSettings settings, const std::atomic<bool>* abort)
    : settings_(std::move(settings)), abort_(abort) {
  InitCurlOnce();
}

TSmtpClient::~TSmtpClient() {
  Disconnect();
}

void TSmtpClient::Connect() {
  if (curl_ != nullptr) return;
  if (!IsPlainHost(settings_.Host)) throw ESmtpError(ESmtpError::ConnectFailed, "invalid host name");
  curl_ = curl_easy_init();
  if (curl_ == nullptr) throw ESmtpError(ESmtpError::ConnectFailed, "libcurl could not start a session");
  CURL* curl = static_cast<CURL*>(curl_);
  const bool implicitTls = settings_.Port == kSmtpsPort;
  const std::string url = std::string(implicitTls ? "smtps://" : "smtp://") + HostForUrl(settings_.Host) +
                          ":" + std::to_string(settings_.Port);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  // ALL: TLS or no transfer. TRY: STARTTLS whenever the server offers it,
  // clear text when it offers none or refuses it; only for mail without a
  // login, or where the operator allows the login in clear text. Once TLS is
  // begun, a failed check ends the transfer.
  const bool requireTls = implicitTls || (settings_.UseAuth && !settings_.AllowPlainLogin);
  curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(requireTls ? CURLUSESSL_ALL : CURLUSESSL_TRY));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings_.CaFile.empty()) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, settings_.CaFile.c_str());
    curl_easy_setopt(curl, CURLOPT_CAPATH, static_cast<char*>(nullptr));
  }
  if (settings_.UseAuth && !requireTls) {
    // Sees the AUTH command go out and tells whether TLS carried it.
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, &WatchCommands);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &plainLogins_);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
  }
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.ConnectTimeoutMs));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.TransferTimeoutMs));
  // Bounds the wait for the reply to QUIT, which the transfer time-out does not cover.
  const long responseSeconds =
      static_cast<long>(std::max<int64_t>(1, (settings_.TransferTimeoutMs + 999) / 1000));
  curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, responseSeconds);
  if (settings_.UseAuth) {
    curl_easy_setopt(curl, CURLOPT_USERNAME, settings_.User.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, settings_.Password.c_str());
    curl_easy_setopt(curl, CURLOPT_LOGIN_OPTIONS, "AUTH=LOGIN");
  }
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(abort_));
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, &ReadUpload);
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
}

void TSmtpClient::Send(const TEMailMessage& message, int64_t wallUs) {
  Connect();
  CURL* curl = static_cast<CURL*>(curl_);
  if (message.Recipients.empty()) throw ESmtpError(ESmtpError::Refused, "no recipient given");
  const std::string from = "<" + AddressOnly(message.From) + ">";
  SList recipients;
  for (const std::string& address : message.Recipients) recipients.Append("<" + AddressOnly(address) + ">");
  Upload upload{RenderEMailMessage(message, wallUs), 0};
  char errorBuffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients.list);
  curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
  curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(upload.data.size()));
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
  const CURLcode rc = curl_easy_perform(curl);
  long reply = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply);
  // The options point into this frame; nothing may keep them.
  curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, static_cast<curl_slist*>(nullptr));
  curl_easy_setopt(curl, CURLOPT_READDATA, static_cast<void*>(nullptr));
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
  if (rc == CURLE_OK) {
    connected_ = true;
    return;
  }
  // libcurl closes the connection after a failed transfer; the next message
  // connects anew.
  const bool wasConnected = connected_;
  connected_ = false;
  std::string reason = errorBuffer[0] != '\0' ? std::string(errorBuffer) : curl_easy_strerror(rc);
  reason = RemoveLineBreaks(reason);
  if (rc == CURLE_USE_SSL_FAILED && settings_.UseAuth && settings_.Port != kSmtpsPort) {
    throw ESmtpError(ESmtpError::Insecure, "no secure connection for the login (" + reason +
                                               "); the login is sent in clear text only where "
                                               "\"Allow login without encryption\" is chosen");
  }
  if (IsTlsFailure(rc)) throw ESmtpError(ESmtpError::Insecure, "no secure connection (" + reason + ")");
  if (rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_CONNECT || (!wasConnected && reply == 0)) {
    // Nothing ever came from the server: the connection itself failed.
    throw ESmtpError(ESmtpError::ConnectFailed, reason);
  }
  if (reason.rfind("RCPT", 0) == 0)
    reason = "recipient refused (" + reason + ")";
  else if (reason.rfind("MAIL", 0) == 0)
    reason = "sender refused (" + reason + ")";
  else if (rc == CURLE_LOGIN_DENIED)
    reason = "login refused (" + reason + ")";
  const bool refused = (reply >= 500 && reply < 600) || rc == CURLE_LOGIN_DENIED;
  throw ESmtpError(refused ? ESmtpError::Refused : ESmtpError::Transient, reason);
}

int TSmtpClient::TakePlainLogins() {
  return std::exchange(plainLogins_, 0);
}

void TSmtpClient::Disconnect() {
  if (curl_ == nullptr) return;
  curl_easy_cleanup(static_cast<CURL*>(curl_));
  curl_ = nullptr;
  connected_ = false;
}

}  // namespace zrv
