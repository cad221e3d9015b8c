// The built-in simulator: a device of the base-device family that needs no
// hardware ("DemoData"). While its port is open a thread of its own writes
// simulated counter frames into the receive buffer at the pace of the chosen
// measurement interval (Tavro_SimulThread.h, Tavro_SimulFrames.h) and answers
// the commands that the command interpreter accepts (Tavro_Commands.h).
//
// Threads: OpenPort, ClosePort and DeviceWrite run on the caller's thread
// (the source or the report thread) and are serialised by FPortLock, which the
// simulator thread never takes; ClosePort joins the thread under it, so a
// command never reaches a thread that is going away. Lock order: FPortLock,
// the thread's lock, the frames' lock, then the ring buffer and the loggers.
// The frames of one batch of cycles (see Tavro_SimulThread.h) wait in
// FPending, which only the simulator thread touches, and reach the receive
// buffer in one write.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "device/Tavro_BaseDevice.h"
#include "transport_local/Tavro_Commands.h"
#include "transport_local/Tavro_SimulFrames.h"
#include "transport_local/Tavro_SimulThread.h"

namespace zrv {

class TTavro_SimulDevice : public TTavro_BaseDevice {
 public:
  TTavro_SimulDevice(int32_t logId, int32_t sourceId, TTavro_Event* receiveEvent, bool resetEventWhenEmpty);
  ~TTavro_SimulDevice() override;

  bool CheckDeviceClosed() override;
  bool ClosePort() override;
  bool OpenPort(std::string& errorText) override;
  bool DeviceWrite(const std::string& data) override;

  // Rebuilds the frames for the channel count, scrambler and the thread's mode
  // and rate (mode 0, rate 9 without a thread).
  void BuildFrames();
  void ResetPhases();

  // The pace of the next thread (default: the monotonic clock) and the seed of
  // the noise (default: from the system). Tests set both.
  void SetPacer(std::shared_ptr<TTavro_SimulPacer> pacer);
  void SetRandomSeed(uint64_t seed);

  bool HasThread() const;
  // The running thread's settings and counters; all default while none runs.
  TSimulThreadState GetThreadState() const;
  uint8_t GetScrambler() const { return FFrames.GetScrambler(); }
  uint32_t GetTimestampCount() const { return FFrames.GetTimestampCount(); }

 private:
  void SendFrame(std::string_view logName, const std::string& frame, bool valuesFrame);
  // The batch's frames into the receive buffer (simulator thread).
  void HandOverFrames();
  void WriteFrame(std::string_view frame);
  void StopThread();
  void ModeRate(uint8_t& mode, uint8_t& rate) const;
  int32_t StreamLogId() const { return FLogId >= 0 ? FLogId + 1 : -1; }

  TTavro_CommandInterpreter FInterpreter;
  TTavro_SimulFrames FFrames;

  mutable std::mutex FPortLock;  // guards FPacer and FThread
  std::shared_ptr<TTavro_SimulPacer> FPacer;
  std::unique_ptr<TTavro_SimulThread> FThread;  // while the port is open

  // Simulator thread only: frames sent since the last hand-over and where
  // each ends.
  std::string FPending;
  std::vector<std::size_t> FPendingEnds;
  // After an overflow, frames are dropped up to the next time stamp. Used by
  // the generator thread only, and by OpenPort before it starts one.
  bool FResumeAtTimeStamp = false;
};

}  // namespace zrv
