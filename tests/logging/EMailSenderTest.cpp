// The e-mail sender against a real SMTP server (aiosmtpd) on loopback.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "foundation/Clock.h"
#include "foundation/EMailServerLogin.h"
#include "foundation/LogUnit.h"
#include "logging/App_eMail.h"
#include "logging/SmtpPeer.h"

namespace zrv {
namespace {

using testing::ClosedLoopbackPort;
using testing::LogFile;
using testing::SmtpPeer;

// Collects what the sender reports to the operator.
class ReportSink {
 public:
  // The returned function runs on the sender's thread and keeps a pointer to this object, so the
  // sink must outlive each sender that uses it.
  TEMailSender::TErrorSink Sink() {
    return [this](const std::string& text) {
      std::lock_guard lock(mutex_);
      texts_.push_back(text);
      cond_.notify_all();
    };
  }
  // Waits up to 20 seconds until at least count reports have come in since the start. Reports are
  // never removed, so count is a total and not the number of new ones.
  bool WaitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    return cond_.wait_for(lock, std::chrono::seconds(20), [&] { return texts_.size() >= count; });
  }
  // Returns a copy taken under the lock, as the sender may add a report at the same time.
  std::vector<std::string> Texts() {
    std::lock_guard lock(mutex_);
    return texts_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  std::vector<std::string> texts_;
};

// The senders are locals of the test bodies while reports_ belongs to the fixture, so a sender is
// gone before the sink it reports to.
class EMailSenderTest : public ::testing::Test {
 protected:
  // A sender for host 127.0.0.1 at port, with short time-outs.
  std::unique_ptr<TEMailSender> MakeSender(uint16_t port, bool auth = false, const std::string& user = {},
                                           const std::string& pass = {}, int32_t logId = -1) {
    auto sender = std::make_unique<TEMailSender>(logId);
    const auto login = TEMailServerLogin::CreateFromValues(user, "127.0.0.1", pass, "zrv@lab.test", auth);
    sender->SetServerLogin(*login);
    sender->SetPort(port);
    // These servers speak no TLS: a login goes in clear text here, which
    // also runs the watch on it (EMailTlsTest tests TLS and the choice).
    sender->SetAllowPlainLogin(true);
    sender->SetTimeouts(2000, 3000);
    sender->SetErrorSink(reports_.Sink());
    return sender;
  }
  static std::unique_ptr<TEMailMessage> Mail(const std::string& to, const std::string& subject,
                                             std::vector<std::string> body = {"body"}) {
    return TEMailSender::CreateMessage("zrv@lab.test", to, subject, body);
  }

  ReportSink reports_;
};

TEST_F(EMailSenderTest, SendsFromRecipientsSubjectAndBodyIntact) {
  SmtpPeer peer;
  auto sender = MakeSender(peer.Port());
  // In SMTP a line with a single dot ends the mail, so the second and third lines arrive unchanged
  // only if leading dots are doubled on sending and undone by the server.
  const std::vector<std::string> body = {"Clock Supervisor Warning", ".", "..two dots", "last line"};
  // SendAndWait returns the error text, so an empty string means the mail was accepted.
  EXPECT_EQ(sender->SendAndWait(Mail("a@x.test, Operator <b@y.test>", "Alarm on A", body)), "");
  const auto records = peer.Records();
  ASSERT_EQ(records.size(), 1u);
  const auto& r = records[0];
  EXPECT_EQ(r.From, "zrv@lab.test");
  EXPECT_EQ(r.Rcpt, (std::vector<std::string>{"a@x.test", "b@y.test"}));
  EXPECT_EQ(r.Header("From"), "zrv@lab.test");
  EXPECT_EQ(r.Header("To"), "a@x.test, b@y.test");
  EXPECT_EQ(r.Header("Subject"), "Alarm on A");
  EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=UTF-8");
  EXPECT_EQ(r.Body(), body);
  EXPECT_EQ(r.Auth, "");
}

TEST_F(EMailSenderTest, HeaderInjectionIsCutAndNonAsciiSubjectEncoded) {
  SmtpPeer peer;
  auto sender = MakeSender(peer.Port());
  EXPECT_EQ(sender->SendAndWait(Mail("a@x.test", "Alarm\r\nBcc: evil@x.test")), "");
  EXPECT_EQ(sender->SendAndWait(Mail("a@x.test", "Temp\xC3\xA9rature")), "");
  const auto records = peer.Records();
  ASSERT_EQ(records.size(), 2u);
  // The injected address has to be missing from the envelope as well as from the headers, since
  // delivery follows the envelope.
  EXPECT_EQ(records[0].Rcpt, (std::vector<std::string>{"a@x.test"}));
  EXPECT_EQ(records[0].Header("Subject"), "AlarmBcc: evil@x.test");
  EXPECT_EQ(records[0].Header("Bcc"), "");
  EXPECT_EQ(records[1].Header("Subject"), "=?UTF-8?B?VGVtcMOpcmF0dXJl?=");
}

TEST_F(EMailSenderTest, AuthLoginOnlyWhenSet) {
  SmtpPeer peer({"--auth"});
  struct Case {
    bool auth;
    std::string expected;
  };
  // The server offers a login and the user name and password are set in both cases, so only the
  // auth flag makes the difference.
  for (const Case& c : {Case{false, ""}, Case{true, "LOGIN operator s3cret-pw"}}) {
    auto sender = MakeSender(peer.Port(), c.auth, "operator", "s3cret-pw");
    EXPECT_EQ(sender->SendAndWait(Mail("a@x.test", "auth")), "");
  }
  const auto records = peer.Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].Auth, "");
  EXPECT_EQ(records[1].Auth, "LOGIN operator s3cret-pw");
}

TEST_F(EMailSenderTest, TheLoginNeverReachesTheLog) {
  SmtpPeer peer({"--auth"});
  LogFile log;
  auto sender = MakeSender(peer.Port(), true, "operator", "s3cret-pw", log.Id());
  EXPECT_EQ(sender->SendAndWait(Mail("a@x.test", "auth")), "");
  // The sender is destroyed before the log is read, so its thread can add nothing more to the
  // text.
  sender.reset();
  const std::string text = log.Text();
  // Finding this entry shows that the log was written at all; without it the two searches below
  // would succeed on an empty file.
  EXPECT_NE(text.find("TEMailSender.SendAndWait END"), std::string::npos);
  EXPECT_EQ(text.find("s3cret-pw"), std::string::npos);
  EXPECT_EQ(text.find("czNjcmV0LXB3"), std::string::npos);  // the password in base64
}

TEST_F(EMailSenderTest, RefusedRecipientIsReportedAndTheNextMailStillGoes) {
  SmtpPeer peer({"--refuse", "bad@x.test"});
  auto sender = MakeSender(peer.Port());
  const std::string error = sender->SendAndWait(Mail("bad@x.test", "test mail"));
  EXPECT_EQ(error.rfind("send eMail failed:", 0), 0u) << error;
  EXPECT_NE(error.find("recipient"), std::string::npos) << error;

  // A notification that the server refuses for good is dropped, and said so.
  sender->QueueMessage(Mail("good@x.test, bad@x.test", "refused"));
  sender->QueueMessage(Mail("good@x.test", "accepted"));
  ASSERT_TRUE(peer.WaitForRecords(1));
  ASSERT_TRUE(reports_.WaitFor(1));
  const auto texts = reports_.Texts();
  EXPECT_NE(texts[0].find("eMail \"refused\" to good@x.test, bad@x.test dropped: send eMail failed:"),
            std::string::npos)
      << texts[0];
  // The first record is the second mail, which shows that the refused one was not delivered to its
  // good recipient.
  EXPECT_EQ(peer.Records()[0].Header("Subject"), "accepted");
}

TEST_F(EMailSenderTest, ClosedPortFailsTheConnection) {
  LogFile log;
  auto sender = MakeSender(ClosedLoopbackPort(), false, {}, {}, log.Id());
  // A connection that never came about has its own text, without the "send eMail failed:" that a
  // failure during the transfer gets.
  EXPECT_EQ(sender->SendAndWait(Mail("a@x.test", "nobody there")), "Connection to host 127.0.0.1 failed");
  EXPECT_EQ(sender->QueuedCount(), 0u);  // the caller was told; nothing is retried behind its back
  sender.reset();
  const std::string text = log.Text();
  EXPECT_NE(text.find("TEMailThread.Execute Connection to host 127.0.0.1 failed"), std::string::npos) << text;
  EXPECT_NE(text.find("TEMailSender.SendAndWait failed: Connection to host 127.0.0.1 failed"),
            std::string::npos);
}

TEST_F(EMailSenderTest, SilentServersTimeOut) {
  {
    SmtpPeer mute({"--mute"});  // never greets
    auto sender = MakeSender(mute.Port());
    sender->SetTimeouts(500, 300);
    // A server that accepts the connection but sends no greeting counts as a failed connection,
    // not as a failed transfer.
    EXPECT_EQ(sender->SendAndWait(Mail("a@x.test", "mute")), "Connection to host 127.0.0.1 failed");
  }
  {
    SmtpPeer silent({"--silent-data"});  // greets, then never answers the mail
    auto sender = MakeSender(silent.Port());
    sender->SetTimeouts(500, 300);
    const std::string error = sender->SendAndWait(Mail("a@x.test", "silent"));
    EXPECT_EQ(error.rfind("send eMail failed: ", 0), 0u) << error;
  }
}

TEST_F(EMailSenderTest, SendAndWaitGivesUpAfterItsTimeOut) {
  SmtpPeer mute({"--mute"});
  auto sender = MakeSender(mute.Port());
  sender->SetTimeouts(500, 10000);
  // The wait of 100 ms runs out long before the transfer's own time-outs, so SendAndWait returns
  // while the transfer still hangs. The text is fixed and says 2 minutes whatever time is set.
  sender->SetWaitTimeoutMs(100);
  EXPECT_EQ(sender->SendAndWait(Mail("a@x.test", "mute")), "2 Minutes Timeout ");
  // Destroying the sender ends the hanging transfer instead of waiting it out.
  const auto start = std::chrono::steady_clock::now();
  sender.reset();
  // The bound lies below the 10000 ms transfer time-out, so a destructor that waited for the
  // transfer to end by itself would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
}

TEST_F(EMailSenderTest, AbortEndsAWaitingSendAndWaitAtOnce) {
  SmtpPeer mute({"--mute"});
  auto sender = MakeSender(mute.Port());
  sender->SetTimeouts(60000, 60000);  // only the abort can end the wait soon
  const auto start = std::chrono::steady_clock::now();
  std::string result;
  // The thread writes result and the test reads it only after join, so the string needs no lock.
  std::thread waiting([&] { result = sender->SendAndWait(Mail("a@x.test", "mute")); });
  // The abort may come before the mail is handed over, while it waits or during the connection
  // attempt. The error text differs between these cases, so only its presence is checked.
  sender->Abort();
  waiting.join();
  EXPECT_FALSE(result.empty());  // sender closed, or the given-up connection
  // An abort is final: the sender takes no further mails, and the call returns at once with this
  // text.
  EXPECT_EQ(sender->SendAndWait(Mail("a@x.test", "later")), "Internal Error: eMail sender closed");
  sender.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
}

TEST_F(EMailSenderTest, FailedConnectionKeepsMailsAndRetriesThemOverOneConnectionAfterTheBackoff) {
  ManualClock clock;
  // The manual clock is in place before the sender is made and, being declared earlier, outlives
  // it. The back-off then passes only when the test advances the clock.
  ScopedClock scoped(clock);
  SmtpPeer peer;
  auto sender = MakeSender(ClosedLoopbackPort());
  sender->SetBackoffMs(60000, 60000);
  sender->QueueMessage(Mail("a@x.test", "first"));
  ASSERT_TRUE(reports_.WaitFor(1));
  EXPECT_EQ(reports_.Texts()[0], "Connection to host 127.0.0.1 failed, 1 eMail(s) kept for a later try");
  sender->QueueMessage(Mail("a@x.test", "second"));
  // The second mail joins the first without starting a new try, because the back-off of 60000 ms
  // has not begun to run down on the manual clock.
  EXPECT_EQ(sender->QueuedCount(), 2u);
  // The port is changed before the clock moves, so the retry set off by the advance already finds
  // the working server.
  sender->SetPort(peer.Port());
  clock.AdvanceMs(60000);
  ASSERT_TRUE(peer.WaitForRecords(2));
  const auto records = peer.Records();
  EXPECT_EQ(records[0].Header("Subject"), "first");
  EXPECT_EQ(records[1].Header("Subject"), "second");
  EXPECT_EQ(records[0].Peer, records[1].Peer);  // one connection
  EXPECT_EQ(sender->QueuedCount(), 0u);
}

TEST_F(EMailSenderTest, MailsQueuedFromManyThreadsAllArrive) {
  SmtpPeer peer;
  auto sender = MakeSender(peer.Port());
  constexpr int kThreads = 4;
  constexpr int kMails = 8;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes t while the threads run. The
    // sender can be captured by reference, as the threads are joined before it goes away.
    threads.emplace_back([&, t] {
      for (int m = 0; m < kMails; ++m) {
        sender->QueueMessage(Mail("a@x.test", "mail " + std::to_string(t) + "." + std::to_string(m)));
        if (m % 3 == 0) std::this_thread::yield();
      }
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_TRUE(peer.WaitForRecords(kThreads * kMails));
  // Waiting for 4 times 8 mails shows that none is lost, and the exact count of 32 that none had
  // been delivered twice by then.
  EXPECT_EQ(peer.Records().size(), static_cast<std::size_t>(kThreads * kMails));
  EXPECT_TRUE(reports_.Texts().empty());
}

}  // namespace
}  // namespace zrv
