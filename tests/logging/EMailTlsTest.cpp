// The e-mail sender against real SMTP servers with TLS (aiosmtpd on loopback,
// certificates made at test time): STARTTLS whenever offered, smtps on port
// 465, no clear text after a certificate that cannot be trusted, and a login
// that goes in clear text only where the operator allows it, with a warning.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <random>
#include <set>

#include "foundation/Clock.h"
#include "foundation/EMailServerLogin.h"
#include "logging/App_eMail.h"
#include "logging/SmtpPeer.h"
#include "logging/TestCertificates.h"

namespace zrv {
namespace {

using testing::LogFile;
using testing::SmtpPeer;
using testing::TestCertificates;

constexpr const char* kPlainLoginWarning = "WARN:  TEMailThread.Execute login to 127.0.0.1:";

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class EMailTlsTest : public ::testing::Test {
 protected:
  std::unique_ptr<TEMailSender> MakeSender(const std::string& host, uint16_t port, int32_t logId = -1) {
    auto sender = std::make_unique<TEMailSender>(logId);
    const auto login =
        TEMailServerLogin::CreateFromValues("operator", host, "s3cret-pw", "zrv@lab.test", true);
    sender->SetServerLogin(*login);
    sender->SetPort(port);
    sender->SetCaFile(certs_.CaFile());
    sender->SetTimeouts(5000, 5000);
    sender->SetErrorSink([this](const std::string& text) {
      std::lock_guard lock(mutex_);
      reports_.push_back(text);
      cond_.notify_all();
    });
    return sender;
  }
  static std::unique_ptr<TEMailMessage> Mail(const std::string& subject) {
    return TEMailSender::CreateMessage("zrv@lab.test", "a@x.test", subject, {"body"});
  }
  std::vector<std::string> WaitForReports(std::size_t count) {
    std::unique_lock lock(mutex_);
    cond_.wait_for(lock, std::chrono::seconds(20), [&] { return reports_.size() >= count; });
    return reports_;
  }

  TestCertificates certs_;
  std::mutex mutex_;
  std::condition_variable cond_;
  std::vector<std::string> reports_;
};

TEST_F(EMailTlsTest, StartTlsOfferedIsUsedBeforeTheLogin) {
  SmtpPeer peer(Concat(certs_.Server("good", "IP:127.0.0.1,DNS:localhost"), {"--auth"}));
  LogFile log;
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    for (const bool allowPlain : {false, true}) {
      auto sender = MakeSender(host, peer.Port(), log.Id());
      sender->SetAllowPlainLogin(allowPlain);
      EXPECT_EQ(sender->SendAndWait(Mail("over " + host)), "") << host;
    }
  }
  const auto records = peer.Records();
  ASSERT_EQ(records.size(), 4u);
  for (const auto& r : records) {
    EXPECT_TRUE(r.Tls);
    EXPECT_EQ(r.Auth, "LOGIN operator s3cret-pw");
  }
  EXPECT_EQ(log.Text().find("sent without encryption"), std::string::npos);
}

// With a login, a server that offers no STARTTLS or answers it with 454
// (what anyone who can alter the traffic can force) gets nothing: the
// send fails and says why. Where the operator allows the login in clear
// text for the server, the mail goes, with one warning line per connection.
TEST_F(EMailTlsTest, LoginInClearTextOnlyWhereAllowedAndThenWarned) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {"no STARTTLS offered", {"--auth"}},
      {"STARTTLS answered 454", {"--auth", "--starttls-454"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpPeer peer(c.options);
    LogFile log;
    const std::string error = MakeSender("127.0.0.1", peer.Port(), log.Id())->SendAndWait(Mail("refused"));
    EXPECT_EQ(error.rfind("Connection to host 127.0.0.1 failed: no secure connection for the login (", 0), 0u)
        << error;
    EXPECT_NE(error.find("\"Allow login without encryption\""), std::string::npos) << error;
    EXPECT_TRUE(peer.Records().empty());

    auto sender = MakeSender("127.0.0.1", peer.Port(), log.Id());
    sender->SetAllowPlainLogin(true);
    sender->QueueMessage(Mail("first"));
    sender->QueueMessage(Mail("second"));
    EXPECT_EQ(sender->SendAndWait(Mail("third")), "");
    sender.reset();
    const auto records = peer.Records();
    ASSERT_EQ(records.size(), 3u);
    std::set<int> connections;
    for (const auto& r : records) {
      EXPECT_FALSE(r.Tls);
      EXPECT_EQ(r.Auth, "LOGIN operator s3cret-pw");
      connections.insert(r.Peer);
    }
    const std::string text = log.Text();
    EXPECT_EQ(Occurrences(text, kPlainLoginWarning), connections.size()) << text;
    EXPECT_EQ(Occurrences(text, "sent without encryption (\"Allow login without encryption\" is on)"),
              connections.size());
    EXPECT_EQ(text.find("s3cret-pw"), std::string::npos);
  }
}

// Without a login nothing secret crosses: such mail may still go in clear.
TEST_F(EMailTlsTest, MailWithoutALoginStillGoesInClearText) {
  SmtpPeer peer({"--starttls-454"});
  LogFile log;
  auto sender = std::make_unique<TEMailSender>(log.Id());
  sender->SetServerLogin(*TEMailServerLogin::CreateFromValues("", "127.0.0.1", "", "zrv@lab.test", false));
  sender->SetPort(peer.Port());
  sender->SetTimeouts(5000, 5000);
  EXPECT_EQ(sender->SendAndWait(Mail("clear")), "");
  sender.reset();
  const auto records = peer.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_FALSE(records[0].Tls);
  EXPECT_EQ(records[0].Auth, "");
  EXPECT_EQ(log.Text().find("sent without encryption"), std::string::npos);
}

// A certificate that cannot be trusted fails the send: the test mail is told
// why, a notification stays queued for the back-off, nothing goes in clear.
TEST_F(EMailTlsTest, UntrustedCertificateFailsTheSendAndKeepsTheMail) {
  struct Case {
    const char* name;
    std::string altNames;
    bool signedByAuthority;
  };
  const Case cases[] = {
      {"self-signed", "IP:127.0.0.1", false},
      {"other-host", "DNS:other.test,IP:127.0.0.2", true},
  };
  ManualClock clock;
  ScopedClock scoped(clock);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpPeer peer(Concat(certs_.Server(c.name, c.altNames, c.signedByAuthority), {"--auth"}));
    const std::string error = MakeSender("127.0.0.1", peer.Port())->SendAndWait(Mail("test mail"));
    EXPECT_EQ(error.rfind("Connection to host 127.0.0.1 failed: no secure connection (", 0), 0u) << error;

    auto sender = MakeSender("127.0.0.1", peer.Port());
    sender->SetBackoffMs(60000, 60000);
    const std::size_t before = WaitForReports(0).size();
    sender->QueueMessage(Mail("notification"));
    const auto texts = WaitForReports(before + 1);
    ASSERT_EQ(texts.size(), before + 1);
    EXPECT_NE(texts.back().find("no secure connection"), std::string::npos) << texts.back();
    EXPECT_NE(texts.back().find("1 eMail(s) kept for a later try"), std::string::npos) << texts.back();
    EXPECT_EQ(sender->QueuedCount(), 1u);
    sender.reset();
    EXPECT_TRUE(peer.Records().empty());
  }
}

// Port 465 speaks TLS from the first byte. The port is fixed, so the server
// takes a random loopback address; where binding it is not allowed the test
// cannot run.
TEST_F(EMailTlsTest, Port465IsTlsFromTheFirstByte) {
  std::random_device random;
  const std::string address = "127." + std::to_string(100 + random() % 100) + "." +
                              std::to_string(random() % 250) + "." + std::to_string(1 + random() % 250);
  std::unique_ptr<SmtpPeer> peer;
  try {
    peer =
        std::make_unique<SmtpPeer>(Concat(certs_.Server("smtps", "IP:" + address),
                                          {"--implicit-tls", "--auth", "--bind", address, "--port", "465"}));
  } catch (const std::exception&) {
    GTEST_SKIP() << "cannot listen on " << address << ":465";
  }
  auto sender = MakeSender(address, kSmtpsPort);
  EXPECT_EQ(sender->SendAndWait(Mail("smtps")), "");
  const auto records = peer->Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].Tls);
  EXPECT_EQ(records[0].Auth, "LOGIN operator s3cret-pw");
}

}  // namespace
}  // namespace zrv
