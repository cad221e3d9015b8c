// Replay of a recorded file as a device: the report device reads it exactly
// as it reads a live transport, so a recorded session can be evaluated, shown
// and logged again. The file is poured into the receive buffer in chunks that
// never exceed the buffer's free space; a report text recording is also handed
// out line by line. Replay stops at the end of the file or starts over
// (Loop), and can be slowed down by pauses the source sets (SetWaitMs).
//
// The kind of recording comes from the file name and is stored as the
// connection type: report text (Tavro_TxtFile), raw bytes (Tavro_RawFile) or
// the recorder's binary bytes (Tavro_BinFile, also any other name).
//
// Threads: there is no thread of its own. Reads run on the report thread;
// open, close and reset may come from the caller's thread under the source's
// lock. FStreamLock guards the file and the line buffer and is never held
// while sleeping or while calling the base device's reads (which call
// CheckDeviceClosed back); FWaitLock guards the pause; both are leaves below
// the receive buffer's own lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "device/Tavro_BaseDevice.h"
#include "device/Tavro_Report.h"

namespace zrv {

class TTavro_FileDeviceItem : public TTavro_BaseDevice, public ITavro_TimestampReceiver {
 public:
  // The file is read in chunks of at most this many bytes.
  static constexpr uint32_t ChunkBytes = 10240;
  // A text line is assembled from refills of at most this many bytes.
  static constexpr uint32_t RefillBytes = 700;
  // A text line longer than this (a damaged or misnamed file) is cut here.
  static constexpr size_t MaxLineBytes = 65536;
  // A blocking read sleeps at most this much of a pause per call, so that a
  // close or reset waiting for the source is never held up by a long pause.
  static constexpr uint32_t MaxPauseSleepMs = 1000;

  // The kind of recording a file name stands for; the first match wins.
  static TTavro_ConnectionType KindFromFileName(const std::string& fileName);

  // Opens the file for reading, exclusively. Throws std::runtime_error, with
  // the reason as its message, when the file cannot be opened.
  TTavro_FileDeviceItem(int32_t logId, int32_t sourceId, TTavro_Event* receiveEvent, bool resetEventWhenEmpty,
                        const std::string& fileName);
  ~TTavro_FileDeviceItem() override;

  // ---- overrides of the base device ----
  std::string ToString() const override;
  // Text files: closed once the end of the file was reached. Byte files:
  // refills the receive buffer; closed when nothing is left.
  bool CheckDeviceClosed() override;
  void DeleteCommands() override;
  // Starts the replay again from the beginning of the file.
  void ResetDevice() override;
  bool ClosePort() override;
  // Fills the receive buffer for the first time; a closed replay cannot be
  // opened again (a new device is made instead).
  bool OpenPort(std::string& errorText) override;
  // Text files: the next line, whatever count is; empty when none (yet).
  // Byte files: count bytes of the receive buffer, or none.
  std::string DeviceRead(uint8_t count) override;
  // A replay takes every command and sends nothing.
  bool DeviceWrite(const std::string& data) override;
  // Peeks and confirms serve the bytes of the receive buffer for every kind.
  bool ConfirmPeekedData(uint32_t count) override;
  std::string PeekData(uint32_t count) override;
  bool PeekChar(uint8_t& ch) override;

  // ---- pacing, set by the source ----
  // Nothing is delivered for the next ms milliseconds (0: no pause).
  void SetWaitMs(uint32_t ms);
  // What is left of the pause; 0 when none runs (and a finished pause ends).
  uint32_t GetRemainingWaitMs();
  // A time-stamp report was replayed (kept once set).
  void SetTimestampReceived(bool on) override;
  bool GetTimestampReceived() const { return FTimestampReceived.load(); }
  // Start over at the end of the file (" LOOP_FOR_EVER").
  void SetLoop(bool on);
  bool GetLoop() const { return FLoop.load(); }

  // ---- the replay's own steps ----
  const std::string& GetFileName() const { return FFileName; }
  // Pours the next part of the file into the receive buffer, as much as it
  // can take. False at the end of the file (without Loop) or on a failure.
  bool ReadFileIntoBuffer();
  // The end of the file is reached; true when the replay should stop.
  bool SetEOF();
  // Text files: the next line without its CR LF; the rest of the file when
  // no CR LF is left; empty at the end.
  std::string ReadLine();

 private:
  // True when a read may go on now; name is the operation in log lines.
  bool PauseOver(const char* name);
  bool IsText() const { return GetConnectionType() == Tavro_TxtFile; }
  bool HasStream() const;
  // Text peeks and confirms: fewer than count bytes buffered means the end.
  bool TextBufferHolds(uint32_t count, const char* name);

  // Callers hold FStreamLock.
  bool ReadFileIntoBufferLocked();
  bool SetEOFLocked();
  void EndOfFileLocked();
  size_t ReadRawLineLocked();
  std::string ReadLineLocked();
  bool ClosePortLocked();
  bool OpenPortLocked(std::string& errorText);
  void CloseStreamLocked();
  bool SeekLocked(int64_t position);

  const std::string FFileName;
  std::atomic<bool> FLoop{false};
  std::atomic<bool> FTimestampReceived{false};

  mutable std::mutex FStreamLock;
  int FStream = -1;  // file descriptor, -1 once closed
  std::string FLineBuffer;

  mutable std::mutex FWaitLock;
  uint64_t FWaitStart = 0;  // monotonic ms
  uint32_t FWaitMs = 0;
};

}  // namespace zrv
