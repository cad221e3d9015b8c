// The far end of a serial line for tests: a pseudo-terminal pair whose slave
// side is the port a device opens and whose master side a scripted counter
// drives on its own thread. The line can hang up (the device then reads and
// writes EIO) and be plugged in again as a new pair, reachable through a
// symbolic link that follows it, as a USB serial adapter's /dev/serial link does.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zrv {

// Bound on a wait for something the device is to do: generous, as a loaded
// machine running sanitised builds can be many times slower than a desk; a
// wait only lasts this long when the behaviour is wrong.
inline constexpr int kPeerWaitMs = 30000;

class PtyPeer {
 public:
  // Opens the first pair (raw line); throws std::runtime_error when it cannot.
  PtyPeer();
  virtual ~PtyPeer();
  PtyPeer(const PtyPeer&) = delete;
  PtyPeer& operator=(const PtyPeer&) = delete;

  // The device file of the current slave side.
  std::string SlavePath() const;
  // Keeps a symbolic link at linkPath pointing to the current slave side.
  void SetLink(const std::string& linkPath);

  // Sends bytes to the device.
  void Send(std::string_view bytes);
  // Everything the device wrote so far.
  std::string Received() const;
  void ClearReceived();
  // Waits until pred() (checked under the peer's lock) holds; false after timeoutMs.
  bool WaitUntil(const std::function<bool()>& pred, int timeoutMs = kPeerWaitMs) const;
  // Waits until the device has written at least count bytes in all.
  bool WaitReceived(size_t count, int timeoutMs = kPeerWaitMs) const;
  // Waits until at least count bytes sent wait in the device's input queue.
  bool WaitPending(size_t count, int timeoutMs = kPeerWaitMs) const;

  // Hang-up: the master side closes; the device's port fails with EIO, and
  // the link, when set, disappears.
  void Hangup();
  // Plug-in after a hang-up: a new pair (the link, when set, follows it).
  void Replug();
  bool Connected() const;

 protected:
  // Starts the script thread; derived classes call it last in their
  // constructor and Stop() first in their destructor.
  void Start();
  void Stop();
  // Called on the script thread, under the peer's lock, for received bytes.
  virtual void OnReceived(std::string_view bytes) { (void)bytes; }
  // Called on the script thread, under the peer's lock, every few ms.
  virtual void OnTick() {}
  // Sends while the lock is held (from OnReceived or OnTick).
  void SendLocked(std::string_view bytes);

  mutable std::mutex lock_;
  mutable std::condition_variable changed_;

 private:
  void OpenPair();
  void ClosePair();
  void Run();

  int master_ = -1;
  int slave_ = -1;  // kept open so the line stays up between the device's opens
  std::string slavePath_;
  std::string linkPath_;
  std::string received_;
  bool stop_ = false;
  std::thread thread_;
};

// A counter with a Coldfire processor: answers the open command 01 BE with
// the echo 01 and its first frame, sends the next frame on each acknowledgement
// (BF or BD), repeats the last frame on a request to resend (BC or BE), and
// echoes every other byte (the bytes of a command).
class ColdfirePeer : public PtyPeer {
 public:
  ColdfirePeer();
  ~ColdfirePeer() override;

  // A serial frame of the payload: length, payload, checksum, end BF.
  static std::string Frame(std::string_view payload);
  void QueueFrame(std::string frame);
  // Bytes echoed as command bytes.
  std::string Echoed() const;
  int Opens() const;

 protected:
  void OnReceived(std::string_view bytes) override;

 private:
  void SendNextFrame();
  std::deque<std::string> frames_;
  std::string lastFrame_;
  std::string echoed_;
  bool pendingOne_ = false;
  int opens_ = 0;
};

// A counter with an ESP module: takes length-prefixed commands and, once
// opened (01 BE, or 02 BE user), sends its version message 7001 (kVersion)
// and streams QMJ2 measurement frames every few
// milliseconds after an optional preamble of garbage, until it falls silent.
// Their id is the FPGA time, on the grid of the interval in the type byte
// (the end of each interval, as firmware from 1.14 on stamps it).
// A resume request (04 's' and a big-endian buffer position) makes it resend
// from that position; a reset command (85 'P' or 85 'Q') silences it until
// it is opened again. The hard-feature read (85 'E' 'i' 05) is answered with
// an NVS frame carrying kHardFeature, the connected-users read (85 'B' 01)
// with a response frame carrying kConnectedUsers, the version command (01 or
// 81) with a version message 7001 carrying kVersion. Stored values, when set,
// answer the reads of integers (85 'E' 'i' n) and texts (85 'E' 's' n), and
// the writes (85 '%' 'i' n value, 85 '%' 's' n text) change them.
class EspPeer : public PtyPeer {
 public:
  EspPeer();
  ~EspPeer() override;

  static constexpr uint32_t kHardFeature = 0x12345678;
  // Answer to the connected-users read (85 'B' 01): four big-endian kinds.
  inline static const std::string kVersion{"GPL3 / 0001E240 1 / FW: QMJ-1.14 a 2020-01-01 / HW: 3"};
  inline static const std::string kConnectedUsers{"\0\0\0\x02\0\0\0\x04\0\0\0\0\xC0\xA8\x01\x07", 16};

  // A frame with a correct checksum; values are padded to whole 8-byte values.
  static std::string Frame(uint8_t type, uint16_t id, std::string_view values, uint32_t bufferPtr17);
  // A measurement frame of valueCount values.
  static std::string MeasurementFrame(uint32_t bufferPtr17, uint16_t id, int valueCount);

  void SetPreamble(std::string bytes);
  void SetStreaming(bool on);
  // Type byte of the measurement frames (its low nibble is the interval).
  void SetMeasurementType(uint8_t type);
  // The next frame (or the next answer to a command) goes out with a wrong
  // checksum, as a damaged frame would.
  void DamageNextFrame();
  void DamageNextAnswer();
  // The commands received, each without its length byte.
  std::vector<std::string> Commands() const;
  bool WaitCommand(const std::string& cmd, int timeoutMs = kPeerWaitMs) const;
  int FramesSent() const;
  // Stored values; integer 5 answers kHardFeature while it is not set.
  void SetStoredInteger(uint8_t number, uint32_t value);
  void SetStoredText(uint8_t number, std::string text);
  bool StoredInteger(uint8_t number, uint32_t& value) const;
  std::string StoredText(uint8_t number) const;

 protected:
  void OnReceived(std::string_view bytes) override;
  void OnTick() override;

 private:
  void SendFrameLocked(uint8_t type, uint16_t id, std::string_view values);
  // A stored-value read or write; false for any other command.
  bool StoredValueCommandLocked(const std::string& cmd);
  std::string pending_;  // bytes of an incomplete command
  std::vector<std::string> commands_;
  std::map<uint8_t, uint32_t> integers_;
  std::map<uint8_t, std::string> texts_;
  std::string preamble_;
  bool streaming_ = false;
  uint32_t nextPtr_ = 0;
  uint8_t type_ = 0x01;
  int32_t fpgaTime_ = -1;  // FPGA time (ms) of the last measurement; -1 before the first
  bool damageNext_ = false;
  bool damageAnswer_ = false;
  int framesSent_ = 0;
  int ticks_ = 0;
};

}  // namespace zrv
