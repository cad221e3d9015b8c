// The program's e-mail sender: notification mails and the mail-server
// dialog's test mail go through one queue, worked off by one mail thread at a
// time that connects once, sends everything queued, and disconnects.
//
// Threads: QueueMessage is called from the main thread and from worker
// threads (notifications of their messages); the mail thread takes from the
// same queue. One lock guards the queue, the thread slot and the thread's
// state, so a mail queued just as the thread finds the queue empty either
// reaches that thread or starts a new one. Nothing waits on the network
// while holding it: a new thread joins its finished predecessor itself.
//
// Failures are never silent: a failed connection or a failed send is
// reported through the error sink (the main window's message list), queued
// mails stay for a retry at the next mail or after a back-off, and a mail
// the server refuses for good is dropped with a report naming it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "logging/EMailMessage.h"
#include "logging/SmtpClient.h"

namespace zrv {

class TEMailServerLogin;

// What the notification rules need of a mail sender (tests give a fake).
class IEMailQueue {
 public:
  virtual ~IEMailQueue() = default;
  // The sender address of every mail.
  virtual std::string From() const = 0;
  // Takes the message over; never waits for it to be sent.
  virtual void QueueMessage(std::unique_ptr<TEMailMessage> message) = 0;
};

class TEMailSender;

// One run of the mail thread. Started by the sender, joined by the sender
// (or by the next mail thread); never frees itself.
class TEMailThread {
 public:
  TEMailThread(TEMailSender& sender, std::unique_ptr<TEMailThread> previous);
  ~TEMailThread();  // waits for Execute to return
  TEMailThread(const TEMailThread&) = delete;
  TEMailThread& operator=(const TEMailThread&) = delete;

 private:
  friend class TEMailSender;
  void Execute();

  TEMailSender& sender_;
  std::unique_ptr<TEMailThread> previous_;
  // Guarded by the sender's lock.
  bool finishing_ = false;  // told to end: will take no further mail
  std::string errorText_;   // empty after a good run, else the last failure
  std::thread thread_;      // last: starts once every other member exists
};

class TEMailSender : public IEMailQueue {
 public:
  static constexpr int64_t kSendAndWaitTimeoutMs = 120000;
  static constexpr std::size_t kMaxQueued = 1000;
  static constexpr int kMaxAttempts = 3;  // sends that failed for a passing reason

  // Receives one text per failure for the operator. Called on the mail
  // thread (or the queuing thread) without any of the sender's locks.
  using TErrorSink = std::function<void(const std::string& text)>;

  explicit TEMailSender(int32_t logId);
  ~TEMailSender() override;  // stops and joins the mail thread; unsent mail is freed
  TEMailSender(const TEMailSender&) = delete;
  TEMailSender& operator=(const TEMailSender&) = delete;

  // Host, user, password, authentication (AUTH LOGIN, only when Auth is set
  // and a user name or password exists) and the From address.
  void SetServerLogin(const TEMailServerLogin& login);
  std::string From() const override;

  static std::unique_ptr<TEMailMessage> CreateMessage(const std::string& from, const std::string& recipients,
                                                      const std::string& subject,
                                                      const std::vector<std::string>& body);
  void QueueMessage(std::unique_ptr<TEMailMessage> message) override;
  // Removes the oldest queued message; nullptr when the queue is empty.
  std::unique_ptr<TEMailMessage> TakeMessage();
  // Queues the message, sends it at once (also while a back-off runs) and
  // waits for its result: empty when it was sent, else the reason ("2 Minutes
  // Timeout" and the thread's text so far when the wait ran out).
  std::string SendAndWait(std::unique_ptr<TEMailMessage> message);

  std::size_t QueuedCount() const;
  void SetErrorSink(TErrorSink sink);
  // Ends the sender early, from any thread (the owner of a test mail closes):
  // the mail in flight is given up, every SendAndWait returns soon with
  // "Internal Error: eMail sender closed" or the failure of its mail, and
  // later mails are refused. The destructor still joins the mail thread.
  void Abort();

  // Tuning; tests shorten them. Port 25 (465: TLS from the first byte) and the time-outs of TSmtpSettings
  // by default; the back-off starts at 60 s and doubles up to 30 min.
  void SetPort(uint16_t port);
  // With a login: go on in clear text where the server offers no TLS (or
  // refuses STARTTLS), with one warning line per connection. Off by
  // default: a login needs TLS.
  void SetAllowPlainLogin(bool allow);
  // The certificates a TLS server must be signed by instead of the system's
  // store (tests use a throw-away authority).
  void SetCaFile(const std::string& path);
  void SetTimeouts(int64_t connectMs, int64_t transferMs);
  void SetWaitTimeoutMs(int64_t ms);
  void SetBackoffMs(int64_t firstMs, int64_t maxMs);

 private:
  friend class TEMailThread;
  struct TWaiter;
  struct TQueuedMail {
    std::unique_ptr<TEMailMessage> Message;
    int Attempts = 0;
    std::shared_ptr<TWaiter> Waiter;  // set for SendAndWait
  };
  enum class TRunEnd : uint8_t { QueueEmpty, Failed, Stopped };

  void Enqueue(TQueuedMail mail, bool urgent);
  void Execute(TEMailThread& thread);
  TRunEnd RunOnce(TEMailThread& thread, std::vector<std::string>& reports);
  // Waits until retryDueMs_ on the process clock (or a SendAndWait); false
  // when stopping.
  bool WaitBackoff(std::unique_lock<std::mutex>& lock);
  void Report(const std::vector<std::string>& reports);

  const int32_t logId_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<TQueuedMail> queue_;
  std::unique_ptr<TEMailThread> thread_;
  TSmtpSettings settings_;
  std::string from_;
  TErrorSink errorSink_;
  int64_t waitTimeoutMs_ = kSendAndWaitTimeoutMs;
  int64_t backoffFirstMs_ = 60000;
  int64_t backoffMaxMs_ = 30 * 60000;
  int64_t backoffMs_ = 60000;  // the next back-off
  int64_t retryDueMs_ = 0;     // monotonic ms of the next try after a failure
  bool retryNow_ = false;
  std::atomic<bool> stopping_{false};
};

}  // namespace zrv
