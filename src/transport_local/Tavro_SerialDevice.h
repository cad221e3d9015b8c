// A counter on a serial port: a physical port, a USB serial adapter or a
// link under /dev/serial. The first read finds out which counter is behind
// the port: a Coldfire counter sends escaped byte frames and is read byte by
// byte on the report thread, straight from the port; an ESP counter streams
// QMJ2 frames, which the serial thread reads into the receive buffer, and
// takes length-prefixed commands one at a time from that thread's queue.
//
// The device also recovers the line: a lost frame or a failing read or write
// closes the port, re-opens it after 500 ms and asks an ESP counter to resend
// from the last good buffer position; a reset of the counter is noticed and
// reading restarts after a pause; a Coldfire line without reports is reported.
//
// Threads: the report thread reads (DeviceRead, CheckDeviceClosed) and writes
// commands; the main thread opens and closes; the serial thread of an ESP
// counter reads and writes the port and changes the recovery flags. Flags are
// atomic. The port object is shared: a reader keeps its own reference while
// it waits, so closing never frees a port under a blocked read; the fd closes
// when the last user lets go. The serial thread is owned here and joined
// before a new one starts, when the port is closed, and on destruction.
// FremainingData belongs to the report thread until the serial thread starts
// and to the serial thread while it runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "device/Tavro_BaseDevice.h"
#include "foundation/Tavro_TransmitReport.h"

namespace zrv {

class SerialPort;
class TTavro_SerialDevice;

// The serial thread of an ESP counter: sends the queued commands one at a
// time, as the counter's answers allow, and reads one frame per turn.
class TTavro_SerialThread {
 public:
  // Start() runs it: the device stores the thread first, so that the
  // thread finds itself as the device's thread from its first step on.
  explicit TTavro_SerialThread(TTavro_SerialDevice& device);
  void Start();
  // Terminates and joins.
  ~TTavro_SerialThread();
  TTavro_SerialThread(const TTavro_SerialThread&) = delete;
  TTavro_SerialThread& operator=(const TTavro_SerialThread&) = delete;

  // Cmd is a length byte followed by the command bytes.
  void AddCommand(const std::string& cmd);
  void DeleteCommands();
  int32_t Count() const;
  // Asks the loop to end after its current step; does not wait.
  void Terminate() { FTerminated.store(true); }
  bool Terminated() const { return FTerminated.load(); }
  bool IsCurrentThread() const { return std::this_thread::get_id() == FThread.get_id(); }

 private:
  void Execute();
  void SendNextCommand();

  TTavro_SerialDevice& FDevice;
  const int32_t FLogId;
  mutable std::mutex FLock;  // guards FCommands and FGeneration
  std::deque<std::string> FCommands;
  uint64_t FGeneration = 0;  // counts DeleteCommands
  std::atomic<bool> FTerminated{false};
  std::thread FThread;  // last: starts once everything above exists
};

class TTavro_SerialDevice : public TTavro_BaseDevice {
 public:
  static constexpr uint32_t DefaultBaud = 115200;
  static constexpr int32_t BlockingReadTimeoutMs = 600;
  static constexpr int SendTimeoutMs = 1000;
  static constexpr int ReceiveBufferBytes = 1024;
  static constexpr uint64_t ReopenWaitMs = 500;

  TTavro_SerialDevice(int32_t logId, int32_t sourceId, TTavro_Event* receiveEvent, bool resetEventWhenEmpty,
                      const std::string& path, uint32_t baud = DefaultBaud);
  // A closed device on the port of a device the discovery found.
  static std::unique_ptr<TTavro_SerialDevice> CreateFromDevice(int32_t logId, int32_t sourceId,
                                                               TTavro_Event* receiveEvent,
                                                               bool resetEventWhenEmpty,
                                                               const TTavro_BaseDevice& enumerated,
                                                               uint32_t baud = DefaultBaud);
  ~TTavro_SerialDevice() override;

  // ---- overrides of the base device ----
  std::string ToString() const override;
  void SetReceivedSec(int32_t sec) override;
  bool CheckDeviceClosed() override;
  int32_t GetPendingCmdsCount() override;
  // Takes effect at once, also on an open port.
  void SetBlockingIO(bool on) override;
  void DeleteCommands() override;
  void ClearError() override;
  bool ClosePort() override;
  bool OpenPort(std::string& errorText) override;
  std::string DeviceRead(uint8_t count) override;
  bool DeviceWrite(const std::string& data) override;
  bool IsSameDevice(const TTavro_BaseDevice* other) const override;

  // ---- own operations ----
  // Up to count bytes from the port (the only place bytes come from it).
  std::string SerialReadAnsi(uint8_t count);
  // The only place bytes go to the port.
  bool SerialWrite(const std::string& data);
  void CheckPeer();
  bool SendStopCmd();
  void SetErrorDataTransferInterrupted();
  void ResetErrorDataTransferInterrupted();
  std::string GetPortName() const;
  bool IsPortClosed() const { return FHandle.load() == -1; }
  uint32_t GetBaud() const { return FBaud; }
  int32_t GetReadTimeout() const { return FReadTimeout.load(); }
  bool HasSerialThread() const;
  bool GetRecoverNeeded() const { return FRecoverNeeded.load(); }
  bool GetRecoverAfterReset() const { return FRecoverAfterReset.load(); }

  // ---- run by the serial thread ----
  // Reads and handles one frame of an ESP counter.
  void ESPRead();
  // Records a command that went out (Cmd without its length byte).
  void CommandWritten(const std::string& cmd);

 private:
  bool SerialOpen();
  bool SetupComm(SerialPort& port);
  bool ConfigDCB(SerialPort& port);
  bool SetTimeouts();
  bool CloseSerialPort();
  std::shared_ptr<SerialPort> Port() const;
  bool IsColdfire() const { return GetPeerType() == TTavro_PeerType::Coldfire; }
  bool IsESP() const { return GetPeerType() == TTavro_PeerType::ESP; }

  // Serial thread: StartThread joins a previous thread first; EndThread asks
  // the running one to stop (Thread := none) and writes the banner.
  void StartThread();
  void EndThread();
  std::unique_ptr<TTavro_SerialThread> TakeThread();
  void StopAndJoinThread();
  bool AddThreadCommand(const std::string& cmd);
  int32_t ThreadCommandCount() const;

  // Recovery helpers shared by the read and write paths.
  void ConnectionLostByError(bool onRead);
  void ReadNothingFromESP();
  void LogStream(const std::string& text, bool error = false);

  // ESP frame reading (Tavro_SerialThread.cpp).
  void ESPStartRecovery();
  void ESPRequestResume();
  void ESPDeliver(const std::string& frame, const TTavro_TransmitReport& report);
  void ESPMatchCmdResponse(uint16_t oldHeader, uint16_t header);
  void ESPTakeHardFeature(const std::string& payload);
  void AppendToReceiveBuffer(const std::string& bytes);

  const std::string FName = "TTavro_SerialDevice";
  const uint32_t FBaud;
  std::atomic<int> FHandle{-1};
  mutable std::mutex FPortLock;  // guards FSerial
  std::shared_ptr<SerialPort> FSerial;
  mutable std::mutex FThreadLock;  // guards FThread (the pointer, not the thread)
  std::unique_ptr<TTavro_SerialThread> FThread;

  std::atomic<bool> FStopCmdSent{false};
  std::atomic<uint64_t> FLastDataCheck{0};    // monotonic ms
  std::atomic<uint64_t> FLastReceiveTime{0};  // monotonic ms
  std::atomic<int32_t> FReadTimeout{0};
  std::atomic<bool> FOpenErrorLogged{false};
  std::atomic<bool> FReopenLogged{false};
  std::atomic<bool> FIgnoreEmptyReport{false};
  std::atomic<bool> FRecoverAfterReset{false};
  std::atomic<bool> FRecoverNeeded{false};
  std::atomic<bool> FResumptionRequested{false};
  std::atomic<uint32_t> FErrorAddr{0};
  std::string FremainingData;
  std::atomic<uint64_t> FWaitReopenStart{0};
  std::atomic<uint64_t> FWaitReopenMs{ReopenWaitMs};
  std::atomic<bool> FReadHardFeaturePending{false};
  std::atomic<bool> FReadConnectedUsersPending{false};
  std::atomic<bool> FIgnoreFirstVersionCmd{false};
  std::atomic<bool> FFirstReceive{true};
};

}  // namespace zrv
