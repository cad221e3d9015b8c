// The termios layer over a real pseudo-terminal pair.
#include <gtest/gtest.h>
#include <termios.h>

#include <cerrno>

#include "fakes/PtyPeer.h"
#include "transport_local/SerialPort.h"

namespace zrv {
namespace {

// SetUp only connects, so each test calls Config with its own baud rate. port is declared after
// peer and is therefore destroyed first, while the pty pair still exists.
class SerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(port.Connect(peer.SlavePath()), 0); }

  PtyPeer peer;  // nobody reads its master side unless a test does
  SerialPort port;
};

TEST(SerialPortOpenTest, MissingDeviceGivesTheSystemError) {
  SerialPort port;
  EXPECT_EQ(port.Connect("/nonexistent/ttyXYZ"), ENOENT);
  EXPECT_EQ(port.Handle(), -1);
  // ErrorText takes both errno values and the port's own kErr codes.
  EXPECT_EQ(SerialPort::ErrorText(ENOENT), "No such file or directory");
}

TEST(SerialPortOpenTest, ClosedPortAnswersNotOpen) {
  SerialPort port;
  std::string data;
  size_t sent = 0;
  EXPECT_EQ(port.Read(data, 1, 0), SerialPort::kErrNotOpen);
  EXPECT_EQ(port.Write("x", sent), SerialPort::kErrNotOpen);
  EXPECT_EQ(port.Config(115200), SerialPort::kErrNotOpen);
  EXPECT_EQ(port.Flush(), SerialPort::kErrNotOpen);
  EXPECT_EQ(SerialPort::ErrorText(SerialPort::kErrNotOpen), "Port is not opened");
}

TEST_F(SerialPortTest, ConfigSetsARaw8N1LineWithoutFlowControl) {
  ASSERT_EQ(port.Config(9600), 0);
  termios tio{};
  ASSERT_EQ(::tcgetattr(port.Handle(), &tio), 0);
  // The character size is a multi-bit field, so it is masked with CSIZE and compared whole.
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), 0u);
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B9600));
}

TEST_F(SerialPortTest, UnknownBaudRateIsRefused) {
  // termios has no speed constant for 12345.
  EXPECT_EQ(port.Config(12345), EINVAL);
}

TEST_F(SerialPortTest, ReadTakesWhatArrivesAndReportsATimeoutWhenShort) {
  ASSERT_EQ(port.Config(115200), 0);
  peer.Send("abcde");
  std::string data;
  EXPECT_EQ(port.Read(data, 3, 2000), 0);
  EXPECT_EQ(data, "abc");
  // Read appends to data and counts only new bytes: 5 more are asked for, just "de" is left, so it
  // times out after 50 ms but keeps those two.
  EXPECT_EQ(port.Read(data, 5, 50), SerialPort::kErrTimeout);
  EXPECT_EQ(data, "abcde");
}

TEST_F(SerialPortTest, ZeroTimeoutReadNeverWaits) {
  ASSERT_EQ(port.Config(115200), 0);
  std::string data;
  EXPECT_EQ(port.Read(data, 1, 0), SerialPort::kErrTimeout);
  EXPECT_TRUE(data.empty());
}

TEST_F(SerialPortTest, WriteReachesThePeer) {
  ASSERT_EQ(port.Config(115200), 0);
  // The explicit length keeps the zero byte; without it the string would end after \xBE and sent
  // would be 2.
  std::string bytes("\x01\xBE\x00\xFF", 4);
  size_t sent = 0;
  EXPECT_EQ(port.Write(bytes, sent), 0);
  EXPECT_EQ(sent, 4u);
  EXPECT_EQ(port.Flush(), 0);
}

TEST_F(SerialPortTest, WriteThatNobodyTakesEndsAtTheSendTimeout) {
  ASSERT_EQ(port.Config(115200), 0);
  port.SetSendTimeout(20);
  // 1 MiB is more than the pty buffers hold while the master side goes unread, so Write stalls
  // partway and sent holds a partial count.
  std::string big(1 << 20, 'x');
  size_t sent = 0;
  EXPECT_EQ(port.Write(big, sent), SerialPort::kErrTxBufferFull);
  EXPECT_LT(sent, big.size());
}

TEST_F(SerialPortTest, HangUpFailsReadsAndWritesWithEIO) {
  ASSERT_EQ(port.Config(115200), 0);
  peer.Hangup();
  std::string data;
  // On an idle line this call gives kErrTimeout; after a hang-up the line error must win.
  EXPECT_EQ(port.Read(data, 1, 0), EIO);  // also without waiting
  EXPECT_EQ(port.Read(data, 1, 1000), EIO);
  size_t sent = 0;
  EXPECT_EQ(port.Write("x", sent), EIO);
  // A hang-up leaves the handle to its owner; Close is what resets it to -1.
  port.Close();
  EXPECT_EQ(port.Handle(), -1);
}

}  // namespace
}  // namespace zrv
