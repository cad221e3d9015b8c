// The e-mail sender against real SMTP servers with TLS (aiosmtpd on loopback,
// certificates made at test time): STARTTLS whenever offered, smtps on port
// 465, and no clear text after a certificate that cannot be trusted.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <random>

#include "foundation/Clock.h"
#include "foundation/EMailServerLogin.h"
#include "logging/App_eMail.h"
#include "logging/SmtpPeer.h"
#include "logging/TestCertificates.h"

namespace zrv {
namespace {

using testing::SmtpPeer;
using testing::TestCertificates;

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class EMailTlsTest : public ::testing::Test {
 protected:
  std::unique_ptr<TEMailSender> MakeSender(const std::string& host, uint16_t port) {
    auto sender = std::make_unique<TEMailSender>(-1);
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
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    auto sender = MakeSender(host, peer.Port());
    EXPECT_EQ(sender->SendAndWait(Mail("over " + host)), "") << host;
  }
  const auto records = peer.Records();
  ASSERT_EQ(records.size(), 2u);
  for (const auto& r : records) {
    EXPECT_TRUE(r.Tls);
    EXPECT_EQ(r.Auth, "LOGIN operator s3cret-pw");
  }
}

TEST_F(EMailTlsTest, ServerWithoutStartTlsStillGetsTheMail) {
  SmtpPeer peer({"--auth"});
  auto sender = MakeSender("127.0.0.1", peer.Port());
  EXPECT_EQ(sender->SendAndWait(Mail("clear")), "");
  const auto records = peer.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_FALSE(records[0].Tls);
  EXPECT_EQ(records[0].Auth, "LOGIN operator s3cret-pw");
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
