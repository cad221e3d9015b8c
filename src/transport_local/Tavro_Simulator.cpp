#include "transport_local/Tavro_Simulator.h"

#include <fmt/format.h>

#include "device/Tavro_CommandMask.h"
#include "foundation/LogUnit.h"
#include "foundation/Tavro_Convert.h"

namespace zrv {
namespace {

constexpr uint8_t kRawDataMode = 6;
// A batch that grew this large (a late thread catching up) is handed over at once.
constexpr std::size_t kMaxPendingBytes = 16384;

}  // namespace

TTavro_SimulDevice::TTavro_SimulDevice(int32_t logId, int32_t sourceId, TTavro_Event* receiveEvent,
                                       bool resetEventWhenEmpty)
    : TTavro_BaseDevice(Tavro_Simul, logId, sourceId, receiveEvent, resetEventWhenEmpty),
      FInterpreter(logId),
      FFrames(
          FInterpreter,
          [this](std::string_view logName, const std::string& frame, bool valuesFrame) {
            SendFrame(logName, frame, valuesFrame);
          },
          SimulRandomSeed()),
      FPacer(std::make_shared<TTavro_ClockPacer>()) {
  SetDemoData(true);
  SetChannelCount(FFrames.GetChannelCount());
  SetSerialNumberValue(NextSimulSerialNumber());
}

TTavro_SimulDevice::~TTavro_SimulDevice() {
  StopThread();
}

void TTavro_SimulDevice::StopThread() {
  std::lock_guard lock(FPortLock);
  FThread.reset();  // joins
  SetPortOpened(false);
}

void TTavro_SimulDevice::SendFrame(std::string_view logName, const std::string& frame, bool valuesFrame) {
  if (GetLowLevelLog()) LogInfo(FLogId, std::string(logName) + " " + StrToHex(frame));
  const int32_t streamLog = StreamLogId();
  if (LogIsOpen(streamLog))
    LogInfo(streamLog, valuesFrame ? DemoRecordValuesToText(frame) : DemoRecordToText(frame));
  FPending += frame;
  FPendingEnds.push_back(FPending.size());
  if (FPending.size() >= kMaxPendingBytes) HandOverFrames();
}

void TTavro_SimulDevice::HandOverFrames() {
  // The frames' log lines first: a reader's lines about them come after.
  TLogBurst::Flush();
  if (FPending.empty()) return;
  struct TEmptied {
    TTavro_SimulDevice& Device;
    ~TEmptied() {
      Device.FPending.clear();
      Device.FPendingEnds.clear();
    }
  } emptied{*this};
  // The whole batch in one write when it fits; else frame by frame, each as
  // it would have gone on its own. After a clear, frame by frame as well: the
  // frames before the next time stamp are dropped.
  if (FResumeAtTimeStamp || !ReceiveBuffer().WriteAnsi(FPending)) {
    std::size_t begin = 0;
    for (const std::size_t end : FPendingEnds) {
      WriteFrame(std::string_view(FPending).substr(begin, end - begin));
      begin = end;
    }
  }
}

void TTavro_SimulDevice::WriteFrame(std::string_view frame) {
  TCircularBuffer& buffer = ReceiveBuffer();
  const bool timeStamp = IsSimulTimeStampFrame(frame);
  if (FResumeAtTimeStamp) {
    // After a clear the reader resumes on a time stamp: data frames before it
    // would get device times counted on from before the loss.
    if (!timeStamp) return;
    FResumeAtTimeStamp = false;
  }
  if (buffer.WriteAnsi(frame)) return;
  // Nobody reads fast enough: throw the old frames away and tell the reader
  // as every receiving device does, so that the loss reaches the operator.
  const uint32_t lost = buffer.GetAmount();
  LogError(FLogId,
           fmt::format("TTavro_SimulDevice.SendFrame: receive buffer full, cleared ({} bytes)", lost));
  SetError(Tavro_Err_ReceiveBufferOverflow, "SimulDevice: Receive buffer overflow, buffer cleared");
  buffer.ClearAfterOverflow();
  if (timeStamp) {
    buffer.WriteAnsi(frame);
  } else {
    FResumeAtTimeStamp = true;
  }
}

bool TTavro_SimulDevice::OpenPort(std::string& errorText) {
  errorText.clear();
  std::lock_guard lock(FPortLock);
  if (FThread) return true;
  FFrames.ResetPhases();
  FResumeAtTimeStamp = false;
  ResetStatistics();  // as a USB counter's connect: running since now
  LogInfo(FLogId, "TTavro_SimulDevice.OpenPort");
  FThread = std::make_unique<TTavro_SimulThread>(FFrames, FLogId, FPacer, [this] { HandOverFrames(); });
  SetPortOpened(true);
  return true;
}

bool TTavro_SimulDevice::ClosePort() {
  std::lock_guard lock(FPortLock);
  if (FThread) LogInfo(FLogId, "TTavro_SimulDevice.ClosePort");
  FThread.reset();  // waits for the running cycle
  SetPortOpened(false);
  return true;
}

bool TTavro_SimulDevice::CheckDeviceClosed() {
  if (GetPortOpened()) return false;
  SetError(Tavro_DeviceNotConnected, "SimulDevice closed");
  LogInfo(FLogId, "TTavro_SimulDevice.CheckDeviceClosed: SimulDevice closed");
  return true;
}

bool TTavro_SimulDevice::DeviceWrite(const std::string& data) {
  std::lock_guard lock(FPortLock);
  if (!FThread) {
    SetError(Tavro_DeviceNotConnected, "SimulDevice closed");
    LogError(FLogId, "TTavro_SimulDevice.DeviceWrite: no thread");
    return false;
  }
  const std::string hex = CommandToMaskedHex(data);  // a login's token never reaches a log
  LogInfo(FLogId, "TTavro_SimulDevice.DeviceWrite " + hex);
  if (!FInterpreter.CheckCommand(data)) {
    const std::string text = FInterpreter.GetErrorText();
    SetError(FInterpreter.GetErrorCode(), text);
    LogError(FLogId, "TTavro_SimulDevice.DeviceWrite: " + text);
    return false;
  }
  LogInfo(FLogId, "{" + hex + "}");
  LogInfo(StreamLogId(), "{" + hex + "}");

  uint32_t offset = 0, intervalMs = 0;
  std::string flashData;
  uint8_t value = 0;
  int32_t count = 0;
  if (FInterpreter.TakeFlashWriteRequest(offset, flashData)) {
    FFrames.WriteFlash(offset, flashData);
    return true;
  }
  if (FInterpreter.TakeUnsupportedRequest()) {
    SetError(Tavro_CmdIgnored, "Unsupported command " + hex);
    LogError(FLogId, "TTavro_SimulDevice.DeviceWrite: Unsupported command " + hex);
    return false;
  }
  if (FInterpreter.TakeRateRequest(value, intervalMs)) {
    FThread->SetRate(value);
    return true;
  }
  if (FInterpreter.TakeChannelRequest(count)) {
    uint8_t mode = 0, rate = 0;
    ModeRate(mode, rate);
    FFrames.SetChannelCount(count, mode, rate);
    SetChannelCount(FFrames.GetChannelCount());
    return true;
  }
  if (FInterpreter.TakeModeRequest(value)) {
    if (value == kRawDataMode) {
      SetError(Tavro_CmdIgnored, "Unsupported command mode raw data");
      LogError(FLogId, "TTavro_SimulDevice.DeviceWrite: Unsupported command mode raw data");
      return false;
    }
    FThread->SetMode(value);
    return true;
  }
  if (FInterpreter.TakeScramblerRequest(value)) {
    FFrames.SetScrambler(value);
    return true;
  }
  return true;  // version, 0x7901, 0x7902 and resync: answered on the next data tick
}

void TTavro_SimulDevice::ModeRate(uint8_t& mode, uint8_t& rate) const {
  mode = 0;
  rate = TTavro_SimulThread::kStartRate;
  if (FThread) FThread->GetModeRate(mode, rate);
}

void TTavro_SimulDevice::BuildFrames() {
  uint8_t mode = 0, rate = 0;
  {
    std::lock_guard lock(FPortLock);
    ModeRate(mode, rate);
  }
  FFrames.BuildFrames(mode, rate);
}

void TTavro_SimulDevice::ResetPhases() {
  FFrames.ResetPhases();
}

void TTavro_SimulDevice::SetPacer(std::shared_ptr<TTavro_SimulPacer> pacer) {
  std::lock_guard lock(FPortLock);
  if (pacer) FPacer = std::move(pacer);
}

void TTavro_SimulDevice::SetRandomSeed(uint64_t seed) {
  FFrames.SetRandomSeed(seed);
}

bool TTavro_SimulDevice::HasThread() const {
  std::lock_guard lock(FPortLock);
  return FThread != nullptr;
}

TSimulThreadState TTavro_SimulDevice::GetThreadState() const {
  std::lock_guard lock(FPortLock);
  return FThread ? FThread->GetState() : TSimulThreadState{};
}

}  // namespace zrv
