/*
 * Sends mails in the background from one queue with two ways in: QueueMessage returns at once,
 * SendAndWait blocks on a TWaiter until the mail has a result or its time runs out. Both go
 * through Enqueue, which starts a TEMailThread when there is none or the last one is finishing.
 * That thread repeats RunOnce, which takes mails off the front and sends them through one
 * TSmtpClient, and after a failure rests in WaitBackoff while mails remain. The settings, the
 * queue and the thread's state change under mutex_; sending and the error sink run without it.
 */
#include "logging/App_eMail.h"

#include <algorithm>
#include <chrono>

#include "foundation/Clock.h"
#include "foundation/EMailServerLogin.h"
#include "foundation/LogUnit.h"

namespace zrv {

// Result slot of one SendAndWait. The caller and the queued mail share it, so it outlives a caller
// that has given up waiting. Done with an empty ErrorText means the mail was sent.
struct TEMailSender::TWaiter {
  std::mutex Mutex;
  std::condition_variable Cond;
  bool Done = false;
  std::string ErrorText;

  void Complete(const std::string& errorText) {
    {
      std::lock_guard lock(Mutex);
      // The first result stands. Abort completes waiters whose mails stay in queue_, and the
      // destructor completes them again without effect.
      if (Done) return;
      Done = true;
      ErrorText = errorText;
    }
    Cond.notify_all();
  }
};

namespace {

std::string Describe(const TEMailMessage& message) {
  return "eMail \"" + RemoveLineBreaks(message.Subject) + "\" to " + RemoveLineBreaks(message.To);
}

}  // namespace

// ---- TEMailThread ----------------------------------------------------------------

TEMailThread::TEMailThread(TEMailSender& sender, std::unique_ptr<TEMailThread> previous)
    : sender_(sender), previous_(std::move(previous)), thread_([this] { Execute(); }) {}

TEMailThread::~TEMailThread() {
  if (thread_.joinable()) thread_.join();
}

void TEMailThread::Execute() {
  // The finished predecessor may still be saying QUIT; wait for it here so
  // that no caller of QueueMessage ever waits on the network.
  previous_.reset();
  // An exception that leaves a thread's function ends the whole program, so all are caught and
  // logged here.
  try {
    sender_.Execute(*this);
  } catch (const std::exception& e) {
    LogException(sender_.logId_, "TEMailThread.Execute failed", e);
  } catch (...) {
    LogError(sender_.logId_, "TEMailThread.Execute failed");
  }
  // Needed for the path through a catch: with finishing_ still false, Enqueue would count on a
  // dead thread and no one would take the mails.
  std::lock_guard lock(sender_.mutex_);
  finishing_ = true;
}

// ---- TEMailSender ----------------------------------------------------------------

TEMailSender::TEMailSender(int32_t logId) : logId_(logId) {}

TEMailSender::~TEMailSender() {
  std::unique_ptr<TEMailThread> thread;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Moved out under the lock but joined after it: the mail thread needs mutex_ to notice the
    // stop and end, so joining while holding it would deadlock.
    thread = std::move(thread_);
  }
  wake_.notify_all();
  thread.reset();
  for (TQueuedMail& mail : queue_)
    if (mail.Waiter) mail.Waiter->Complete("Internal Error: eMail sender closed");
}

void TEMailSender::Abort() {
  std::vector<std::shared_ptr<TWaiter>> waiters;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // A mail being sent is no longer in queue_; RunOnce completes its waiter once Send comes back.
    for (TQueuedMail& mail : queue_)
      if (mail.Waiter) waiters.push_back(mail.Waiter);
  }
  wake_.notify_all();
  for (const auto& waiter : waiters) waiter->Complete("Internal Error: eMail sender closed");
}

void TEMailSender::SetServerLogin(const TEMailServerLogin& login) {
  const std::string password = login.GetPlainPass();
  // RunOnce copies settings_ when it starts, so a new login counts from the next run on, not for
  // the run in progress.
  std::lock_guard lock(mutex_);
  settings_.Host = login.Host();
  settings_.User = login.User();
  settings_.Password = password;
  settings_.UseAuth = login.Auth() && (!login.User().empty() || !password.empty());
  from_ = login.Sender();
}

std::string TEMailSender::From() const {
  std::lock_guard lock(mutex_);
  return from_;
}

std::unique_ptr<TEMailMessage> TEMailSender::CreateMessage(const std::string& from,
                                                           const std::string& recipients,
                                                           const std::string& subject,
                                                           const std::vector<std::string>& body) {
  return CreateEMailMessage(from, recipients, subject, body);
}

void TEMailSender::QueueMessage(std::unique_ptr<TEMailMessage> message) {
  if (!message) return;
  Enqueue(TQueuedMail{std::move(message), 0, nullptr}, false);
}

std::unique_ptr<TEMailMessage> TEMailSender::TakeMessage() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return nullptr;
  std::unique_ptr<TEMailMessage> message = std::move(queue_.front().Message);
  // Without this the SendAndWait caller would sit out its whole time-out.
  if (queue_.front().Waiter) queue_.front().Waiter->Complete("Internal Error: eMail taken from the queue");
  queue_.pop_front();
  return message;
}

std::size_t TEMailSender::QueuedCount() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void TEMailSender::SetErrorSink(TErrorSink sink) {
  std::lock_guard lock(mutex_);
  errorSink_ = std::move(sink);
}

void TEMailSender::SetPort(uint16_t port) {
  std::lock_guard lock(mutex_);
  settings_.Port = port;
}

void TEMailSender::SetAllowPlainLogin(bool allow) {
  std::lock_guard lock(mutex_);
  settings_.AllowPlainLogin = allow;
}

void TEMailSender::SetCaFile(const std::string& path) {
  std::lock_guard lock(mutex_);
  settings_.CaFile = path;
}

void TEMailSender::SetTimeouts(int64_t connectMs, int64_t transferMs) {
  std::lock_guard lock(mutex_);
  settings_.ConnectTimeoutMs = std::max<int64_t>(1, connectMs);
  settings_.TransferTimeoutMs = std::max<int64_t>(1, transferMs);
}

void TEMailSender::SetWaitTimeoutMs(int64_t ms) {
  std::lock_guard lock(mutex_);
  waitTimeoutMs_ = std::max<int64_t>(0, ms);
}

void TEMailSender::SetBackoffMs(int64_t firstMs, int64_t maxMs) {
  std::lock_guard lock(mutex_);
  // The values are forced into order: (0, -5) gives 1 ms for both. The next back-off starts over,
  // but a wait already running keeps its retryDueMs_.
  backoffFirstMs_ = std::max<int64_t>(1, firstMs);
  backoffMaxMs_ = std::max(backoffFirstMs_, maxMs);
  backoffMs_ = backoffFirstMs_;
}

void TEMailSender::Enqueue(TQueuedMail mail, bool urgent) {
  std::vector<std::string> reports;
  {
    std::lock_guard lock(mutex_);
    // Tested under mutex_, so no new thread can start once the destructor has taken thread_ away.
    if (stopping_) {
      if (mail.Waiter) mail.Waiter->Complete("Internal Error: eMail sender closed");
      return;
    }
    if (queue_.size() >= kMaxQueued) {
      // Bounded while the server stays away: the oldest notification gives way.
      const auto oldest =
          std::find_if(queue_.begin(), queue_.end(), [](const TQueuedMail& m) { return !m.Waiter; });
      // With 1000 mails waiting, the first one without a waiter goes and the count stays at 1000.
      // If each of them has a waiter, none is dropped and the queue grows past the limit.
      if (oldest != queue_.end()) {
        reports.push_back(Describe(*oldest->Message) + " dropped: too many eMails waiting");
        queue_.erase(oldest);
      }
    }
    queue_.push_back(std::move(mail));
    // Ends a back-off that is running. An ordinary mail leaves the wait alone and goes out with
    // the next run.
    if (urgent) retryNow_ = true;
    // A thread that has found the queue empty takes nothing more: start the
    // next one, which first waits for it to end.
    if (!thread_ || thread_->finishing_) thread_ = std::make_unique<TEMailThread>(*this, std::move(thread_));
  }
  if (urgent) wake_.notify_all();
  Report(reports);
}

// Must not be called from the error sink on the mail thread: it would block the very thread that
// has to send the mail.
std::string TEMailSender::SendAndWait(std::unique_ptr<TEMailMessage> message) {
  LogInfo(logId_, "TEMailSender.SendAndWait START");
  std::string errorText;
  if (!message) {
    errorText = "Internal Error: no eMail given";
  } else {
    auto waiter = std::make_shared<TWaiter>();
    int64_t timeoutMs = 0;
    {
      std::lock_guard lock(mutex_);
      timeoutMs = waitTimeoutMs_;
    }
    Enqueue(TQueuedMail{std::move(message), 0, waiter}, true);
    // The result may arrive before the wait begins. wait_for tests Done first, so an early
    // notification is not missed.
    std::unique_lock waitLock(waiter->Mutex);
    if (waiter->Cond.wait_for(waitLock, std::chrono::milliseconds(timeoutMs), [&] { return waiter->Done; })) {
      errorText = waiter->ErrorText;
    } else {
      // Complete is called with mutex_ held and then locks the waiter's Mutex. Taking mutex_ while
      // still holding waitLock would reverse that order and could deadlock.
      waitLock.unlock();
      std::lock_guard lock(mutex_);
      // The thread goes on; its failure so far follows after one blank.
      errorText = "2 Minutes Timeout " + (thread_ ? thread_->errorText_ : std::string());
    }
  }
  if (!errorText.empty()) LogError(logId_, "TEMailSender.SendAndWait failed: " + errorText);
  LogInfo(logId_, "TEMailSender.SendAndWait END");
  return errorText;
}

void TEMailSender::Report(const std::vector<std::string>& reports) {
  if (reports.empty()) return;
  TErrorSink sink;
  {
    std::lock_guard lock(mutex_);
    // The sink is copied so that it can be called without mutex_; a sink that calls QueuedCount,
    // say, would otherwise deadlock. A replaced sink may therefore still be called shortly after
    // SetErrorSink returns.
    sink = errorSink_;
  }
  for (const std::string& text : reports) {
    LogError(logId_, "TEMailSender " + text);
    if (sink) sink(text);
  }
}

void TEMailSender::Execute(TEMailThread& thread) {
  LogInfo(logId_, "TEMailThread.Execute START");
  for (;;) {
    std::vector<std::string> reports;
    const TRunEnd end = RunOnce(thread, reports);
    Report(reports);
    if (end != TRunEnd::Failed) break;
    std::unique_lock lock(mutex_);
    // The queue can be empty after a failure, for instance when the failed mail had a waiter. The
    // thread then ends, and the next mail starts a new one that tries at once, whatever
    // retryDueMs_ says.
    if (queue_.empty() || !WaitBackoff(lock)) {
      thread.finishing_ = true;
      break;
    }
  }
  LogInfo(logId_, "TEMailThread.Execute END");
}

// The caller holds the lock; wait_for releases it while waiting, so mails can be queued meanwhile.
// Early wake-ups do no harm because the loop tests everything again.
bool TEMailSender::WaitBackoff(std::unique_lock<std::mutex>& lock) {
  Clock& clock = GetClock();
  // Short real waits, so that a test clock moved forward is noticed soon.
  while (!stopping_ && !retryNow_) {
    const int64_t left = retryDueMs_ - clock.MonotonicMs();
    if (left <= 0) break;
    wake_.wait_for(lock, std::chrono::milliseconds(std::clamp<int64_t>(left, 1, 100)));
  }
  return !stopping_;
}

TEMailSender::TRunEnd TEMailSender::RunOnce(TEMailThread& thread, std::vector<std::string>& reports) {
  TSmtpSettings settings;
  {
    std::lock_guard lock(mutex_);
    settings = settings_;
    thread.errorText_.clear();
    // Cleared only at the start of a run. An urgent mail queued while a run is failing leaves it
    // set, so the wait that follows ends at once.
    retryNow_ = false;
  }
  // Declared outside the loop, so its destructor runs after the inner lock is released, and saying
  // goodbye to the server does not block Enqueue.
  TSmtpClient client(settings, &stopping_);
  const std::string connectText = "Connection to host " + settings.Host + " failed";
  for (;;) {
    TQueuedMail mail;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) {
        thread.finishing_ = true;
        return TRunEnd::Stopped;
      }
      if (queue_.empty()) {
        thread.finishing_ = true;
        return TRunEnd::QueueEmpty;
      }
      // From here until the result is known the mail is not in queue_: Enqueue cannot drop it,
      // TakeMessage cannot return it and QueuedCount leaves it out.
      mail = std::move(queue_.front());
      queue_.pop_front();
    }
    // Stays Transient for exceptions other than ESmtpError, so those failures count as attempts
    // too.
    ESmtpError::TKind kind = ESmtpError::Transient;
    std::string errorText;
    try {
      client.Send(*mail.Message, GetClock().WallUs());
    } catch (const ESmtpError& e) {
      kind = e.Kind();
      if (kind == ESmtpError::ConnectFailed)
        errorText = connectText;
      else if (kind == ESmtpError::Insecure)
        errorText = connectText + ": " + e.what();
      else
        errorText = "send eMail failed: " + std::string(e.what());
      LogException(logId_, "TEMailThread.Execute " + errorText, e);
    } catch (const std::exception& e) {
      errorText = "send eMail failed: " + std::string(e.what());
      LogException(logId_, "TEMailThread.Execute " + errorText, e);
    }
    for (int n = client.TakePlainLogins(); n > 0; --n) {
      LogWarning(logId_, "TEMailThread.Execute login to " + settings.Host + ":" +
                             std::to_string(settings.Port) +
                             " sent without encryption (\"Allow login without encryption\" is on)");
    }
    std::lock_guard lock(mutex_);
    // Each failure text above begins with fixed words, so an empty text surely means success.
    if (errorText.empty()) {
      backoffMs_ = backoffFirstMs_;
      if (mail.Waiter) mail.Waiter->Complete({});
      continue;
    }
    thread.errorText_ = errorText;
    if (kind != ESmtpError::Refused) {
      // The back-off counts from the failure, before anyone hears of it.
      retryDueMs_ = GetClock().MonotonicMs() + backoffMs_;
      // With the defaults the waits are 60, 120, 240, 480 and 960 s, then 1800 s, where doubling
      // would give 1920. One mail sent brings the wait back to the first value.
      backoffMs_ = std::min(backoffMs_ * 2, backoffMaxMs_);
    }
    if (mail.Waiter) {
      // Its caller is told; a test mail is not tried again behind its back.
      mail.Waiter->Complete(errorText);
    } else if (kind == ESmtpError::Refused ||
               (kind == ESmtpError::Transient && ++mail.Attempts >= kMaxAttempts)) {
      // A Transient failure puts the mail back twice and drops it the third time. ConnectFailed
      // and Insecure do not raise Attempts, so a mail outlasts a long outage.
      reports.push_back(Describe(*mail.Message) + " dropped: " + errorText);
    } else {
      // Back to the front, so the order of sending is kept.
      queue_.push_front(std::move(mail));
    }
    if (kind == ESmtpError::Refused) continue;  // the next mail may well go through
    if (kind == ESmtpError::ConnectFailed || kind == ESmtpError::Insecure) {
      // Nobody waits on a server that is not there (or not to be trusted).
      for (auto it = queue_.begin(); it != queue_.end();) {
        if (it->Waiter) {
          it->Waiter->Complete(errorText);
          it = queue_.erase(it);
        } else {
          ++it;
        }
      }
    }
    if (!queue_.empty())
      reports.push_back(errorText + ", " + std::to_string(queue_.size()) + " eMail(s) kept for a later try");
    return TRunEnd::Failed;
  }
}

}  // namespace zrv
