// A thin layer over a termios serial port: raw 8N1 lines, no flow control,
// every wait bounded by poll(). Results are error codes: 0 for success, the
// operating system's error number, or one of the port's own codes below.
//
// One thread may read while another writes or flushes; Close and the
// destructor must not race any other call (the serial device keeps the port
// alive in a shared pointer until its last reader has returned).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zrv {

class SerialPort {
 public:
  static constexpr int kErrNotOpen = 9994;        // the port is not open
  static constexpr int kErrTimeout = 9997;        // fewer bytes than asked within the time-out
  static constexpr int kErrTxBufferFull = 10003;  // output not taken within the send time-out
  static constexpr uint32_t kDefaultBaud = 115200;
  static constexpr int kDefaultSendTimeoutMs = 30000;

  SerialPort() = default;
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Opens the device file for reading and writing (not as controlling
  // terminal). Fails when it is open already.
  int Connect(const std::string& path);
  // The file descriptor; -1 while closed.
  int Handle() const { return fd_; }
  // Kept for the callers' sake: Linux serial drivers have fixed queues.
  int SetReceiveBufferSize(int bytes);
  // Raw line: the baud rate, 8 data bits, no parity, one stop bit, receiver
  // on, modem lines ignored, no software or hardware flow control. A rate
  // termios does not know fails with EINVAL.
  int Config(uint32_t baud);
  // Our lines never toggle RTS around sends; kept for the callers' sake.
  int SetRtsToggle(bool on);
  // Longest wait of a write for room in the output queue.
  void SetSendTimeout(int ms) { sendTimeoutMs_ = ms < 0 ? 0 : ms; }
  int SendTimeout() const { return sendTimeoutMs_; }

  // Up to count bytes, appended to data, waiting at most timeoutMs in all
  // (0: only what is there already). kErrTimeout when fewer came.
  int Read(std::string& data, size_t count, int timeoutMs);
  // Writes all of data or reports why not; sent tells how much went out.
  int Write(std::string_view data, size_t& sent);
  // Waits (at most the send time-out) until the output has left.
  int Flush();
  // Drops unsent output and closes; nothing when closed.
  void Close();

  // Description of a result code: the operating system's message, or the
  // port's own text.
  static std::string ErrorText(int code);

 private:
  int fd_ = -1;
  int sendTimeoutMs_ = kDefaultSendTimeoutMs;
};

}  // namespace zrv
