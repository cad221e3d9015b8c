/*
 * Builds the byte frames of a simulated counter and hands each one to a sink. The frames are laid
 * out once for a given channel count and then patched in place, so a tick only overwrites header
 * and payload bytes. A data tick first sends the answers that are due, from requests the
 * interpreter collected and from flash writes, and then the measured values. Generator state
 * belongs to one object and is guarded by its FLock; the flash image, the two switches and the
 * serial number are shared by the whole process.
 */
#include "transport_local/Tavro_SimulFrames.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>

namespace zrv {
namespace {

constexpr uint8_t kValuesSync = 0xFB;
constexpr uint8_t kMessageSync = 0xFC;
constexpr size_t kHeadSize = 7;  // sync (4), id (2), count or length (1)
constexpr size_t kValueSize = 8;

// The one id here that goes out in a values frame; the others mark message frames. Data frames
// carry mode, rate and scrambler in these two bytes instead.
constexpr uint16_t kIdVKP = 0x7900;
constexpr uint16_t kIdTimestamp = 0x7016;
constexpr uint16_t kIdHeader = 0x7020;
constexpr uint16_t kIdVersion = 0x7001;
constexpr uint16_t kIdReSync = 0x7F51;
constexpr uint16_t kIdLRT = 0x7100;
constexpr uint16_t kId7901 = 0x7901;
constexpr uint16_t kId7902 = 0x7902;

constexpr std::string_view kVersionText = "VERSION Simulator: 5.0 240826";
constexpr std::string_view kVersionTextVKP = "VERSION Simulator VKP: 5.0 240826";
constexpr std::string_view kReSyncText = "Measurement re-synchronized";

// These names reach the sink with each frame. Version, resync and flash answers carry the
// GenerateData name, while an LRT frame sent in the same tick keeps its own.
constexpr std::string_view kGenerateData = "TTavro_SimulDevice.GenerateData";
constexpr std::string_view kGenerateTimeStamp = "TTavro_SimulDevice.GenerateTimeStamp";
constexpr std::string_view kGenerate7020 = "TTavro_SimulDevice.Generate7020";
constexpr std::string_view kGenerateLRT = "TTavro_SimulDevice.GenerateLRT";
constexpr std::string_view kGenerateVKP = "TTavro_SimulDevice.GenerateVKP";

std::atomic<bool> g_simulateLRT{true};
// Read again at each time stamp, so VKP frames follow a change at once; the version text changes
// only when the frames are next rebuilt.
std::atomic<bool> g_simulateVKP{true};
std::atomic<int32_t> g_lastSerialNumber{0x10000000};

// Taken while a device's FLock is already held, so code under this lock must not take an FLock.
std::mutex g_flashLock;
std::array<uint8_t, kSimulFlashSize> g_flash{};

uint8_t HeaderByte(uint8_t mode, uint8_t rate) {
  return static_cast<uint8_t>((mode << 4) | (rate & 0x0F));
}

std::string Frame(uint8_t sync, uint16_t id, size_t payloadSize, uint8_t countByte) {
  std::string f(kHeadSize + payloadSize, '\0');
  f[0] = f[1] = f[2] = static_cast<char>(kValuesSync);
  f[3] = static_cast<char>(sync);
  f[4] = static_cast<char>(id >> 8);
  f[5] = static_cast<char>(id & 0xFF);
  f[6] = static_cast<char>(countByte);
  return f;
}

// The length byte holds at most 255; the longest payload built here is a flash slice of 128 bytes,
// sent as 0x80.
std::string MessageFrame(uint16_t id, std::string_view payload) {
  std::string f = Frame(kMessageSync, id, payload.size(), static_cast<uint8_t>(payload.size()));
  std::copy(payload.begin(), payload.end(), f.begin() + kHeadSize);
  return f;
}

// The simulator's values are little-endian whatever the host.
void PutDouble(std::string& frame, size_t index, double value) {
  // 1.0 has the bits 0x3FF0000000000000, so the payload gets six 00 bytes, then F0, then 3F.
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  char* p = frame.data() + kHeadSize + index * kValueSize;
  for (size_t i = 0; i < kValueSize; ++i) p[i] = static_cast<char>(bits >> (8 * i));
}

void PutFlashSlice(std::string& frame, uint32_t offset) {
  const std::string slice = ReadSimulFlash(offset, kSimulFlashSliceSize);
  std::copy(slice.begin(), slice.end(), frame.begin() + kHeadSize);
}

}  // namespace

void SetSimulatorOptions(bool simulateLRT, bool simulateVKP) {
  g_simulateLRT.store(simulateLRT);
  g_simulateVKP.store(simulateVKP);
}

bool GetSimulateLRT() {
  return g_simulateLRT.load();
}
bool GetSimulateVKP() {
  return g_simulateVKP.load();
}

std::string ReadSimulFlash(uint32_t offset, uint32_t count) {
  std::lock_guard lock(g_flashLock);
  // Must come before the subtraction below, which would wrap for an offset past the end. Reading
  // 128 bytes at 600 returns the last 40 of the 640.
  if (offset >= g_flash.size()) return {};
  count = std::min<uint32_t>(count, static_cast<uint32_t>(g_flash.size()) - offset);
  return std::string(g_flash.begin() + offset, g_flash.begin() + offset + count);
}

void WriteSimulFlash(uint32_t offset, std::string_view data) {
  std::lock_guard lock(g_flashLock);
  if (offset >= g_flash.size()) return;
  const size_t count = std::min<size_t>(data.size(), g_flash.size() - offset);
  std::copy_n(data.begin(), count, g_flash.begin() + offset);
}

int32_t NextSimulSerialNumber() {
  // fetch_add returns the value before the addition, so adding 1 gives the number this call
  // reserved; two threads cannot get the same one.
  return g_lastSerialNumber.fetch_add(1) + 1;
}

// ---- TSimulRandom ------------------------------------------------------------------

void TSimulRandom::Seed(uint64_t seed) {
  FEngine.seed(seed);
  // A spare left from the old sequence would be the first number after seeding, and equal seeds
  // would no longer give equal values.
  FHasSpare = false;
}

double TSimulRandom::Uniform() {
  // The top 53 bits fill a double's mantissa exactly, so the largest result is 1 - 2^-53 and never
  // rounds up to 1.
  return static_cast<double>(FEngine() >> 11) * 0x1.0p-53;
}

double TSimulRandom::Gauss(double deviation) {
  // The spare is stored unscaled, because the next call may come from another channel with another
  // deviation.
  if (FHasSpare) {
    FHasSpare = false;
    return FSpare * deviation;
  }
  double u = 0.0, v = 0.0, s = 0.0;
  // Draws points until one lies inside the unit circle; s == 0 is refused because of the logarithm
  // and the division. For u = v = 0.5, s is 0.5 and m about 1.665, so the pair is 0.833 and 0.833
  // before scaling.
  do {
    u = 2.0 * Uniform() - 1.0;
    v = 2.0 * Uniform() - 1.0;
    s = u * u + v * v;
  } while (s >= 1.0 || s == 0.0);
  const double m = std::sqrt(-2.0 * std::log(s) / s);
  FSpare = v * m;
  FHasSpare = true;
  return u * m * deviation;
}

uint64_t SimulRandomSeed() {
  std::random_device rd;
  return (static_cast<uint64_t>(rd()) << 32) ^ rd();
}

bool IsSimulTimeStampFrame(std::string_view frame) {
  // The size test makes the byte accesses below valid and asks for at least one payload byte.
  return frame.size() > kHeadSize && static_cast<uint8_t>(frame[3]) == kMessageSync &&
         static_cast<uint8_t>(frame[4]) == (kIdTimestamp >> 8) &&
         static_cast<uint8_t>(frame[5]) == (kIdTimestamp & 0xFF);
}

// ---- TTavro_SimulFrames ------------------------------------------------------------

TTavro_SimulFrames::TTavro_SimulFrames(TTavro_CommandInterpreter& interpreter, TSimulFrameSink sink,
                                       uint64_t seed)
    : FInterpreter(interpreter), FSink(std::move(sink)), FRandom(seed) {
  BuildFramesLocked(0, 9);  // no thread yet: mode 0, rate 9
}

void TTavro_SimulFrames::Send(std::string_view logName, const std::string& frame, bool valuesFrame) {
  if (FSink) FSink(logName, frame, valuesFrame);
}

void TTavro_SimulFrames::BuildFrames(uint8_t mode, uint8_t rate) {
  std::lock_guard lock(FLock);
  BuildFramesLocked(mode, rate);
}

// Fixes the size of every frame: with 4 channels a values frame has 7 + 4 * 8 = 39 bytes. The
// generators write into these strings without resizing them, so a new channel count must pass
// through here. The caller holds FLock.
void TTavro_SimulFrames::BuildFramesLocked(uint8_t mode, uint8_t rate) {
  const size_t valuesSize = static_cast<size_t>(FChannelCount) * kValueSize;
  const auto count = static_cast<uint8_t>(FChannelCount);
  FDataFrame = Frame(kValuesSync, static_cast<uint16_t>((HeaderByte(mode, rate) << 8) | (FScrambler << 4)),
                     valuesSize, count);
  FVKPFrame = Frame(kValuesSync, kIdVKP, valuesSize, count);
  FTimestampFrame = MessageFrame(kIdTimestamp, std::string(4, '\0'));
  FHeaderFrame = MessageFrame(kIdHeader, std::string(2, '\0'));
  FVersionFrame = MessageFrame(kIdVersion, GetSimulateVKP() ? kVersionTextVKP : kVersionText);
  FReSyncFrame = MessageFrame(kIdReSync, kReSyncText);
  FLRTFrame = MessageFrame(kIdLRT, std::string(9, ' '));
  FFrame7901 = MessageFrame(kId7901, std::string(kSimulFlashSliceSize, '\0'));
  FFrame7902 = MessageFrame(kId7902, std::string(kSimulFlashSliceSize, '\0'));
}

void TTavro_SimulFrames::GenerateData(uint8_t mode, uint8_t rate, uint32_t intervalMs) {
  std::lock_guard lock(FLock);
  if (FInterpreter.TakeVersionRequest()) Send(kGenerateData, FVersionFrame, false);
  if (FInterpreter.TakeResyncRequest()) Send(kGenerateData, FReSyncFrame, false);
  // The request is taken first, so it is consumed even when a flash write has set FSend7901; both
  // are then answered by one frame.
  if (FInterpreter.Take7901Request() || FSend7901) {
    PutFlashSlice(FFrame7901, 0);
    Send(kGenerateData, FFrame7901, false);
    FSend7901 = false;
  }
  Send7902Locked(FInterpreter.Take7902Request());
  if (GetSimulateLRT()) GenerateLRTLocked();

  // Patched on each tick because mode and rate are the caller's and SetScrambler does not rebuild.
  // Mode 2 with rate 9 gives 0x29, scrambler 3 gives 0x30.
  FDataFrame[4] = static_cast<char>(HeaderByte(mode, rate));
  FDataFrame[5] = static_cast<char>(FScrambler << 4);
  FDataFrame[6] = static_cast<char>(FChannelCount);
  const double intervalS = intervalMs / 1000.0;
  for (int k = 0; k < FChannelCount; ++k) {
    const TSimulChannelParams& p = FChannelParams[k];
    double value = 0.0;
    // Modes 0 and 1 send a phase that grows from tick to tick, 2 and 3 a fresh value around
    // Nominal / 1000 (10000 by default). In other modes the first channel is exactly 0 and the
    // rest are noise around 0.
    switch (mode) {
      case 0:
      case 1: {
        // Whole periods and the fraction apart: the noise of one interval
        // (about 1e-6 periods at 1 ms) stays in the sum however long it runs.
        const TTavro_Phase nominal = PhaseFromDouble(intervalMs * p.Nominal / 1000.0);
        const TTavro_Phase noise = PhaseFromDouble(intervalS * FRandom.Gauss(p.Deviation));
        FPhase[k] = PhaseAdd(PhaseAdd(FPhase[k], nominal), noise);
        ++FPhaseCount[k];
        value = PhaseToDouble(FPhase[k]);
        break;
      }
      case 2:
      case 3:
        value = (p.Nominal + FRandom.Gauss(p.Deviation)) / 1000.0;
        break;
      default:
        value = k == 0 ? 0.0 : FRandom.Gauss(p.Deviation);
        break;
    }
    PutDouble(FDataFrame, static_cast<size_t>(k), value);
  }
  Send(kGenerateData, FDataFrame, true);
}

void TTavro_SimulFrames::Send7902Locked(uint16_t requested) {
  // A requested slice joins the slices due after flash writes, so that none of
  // them is lost when both arrive within one tick; one slice goes per tick.
  FPending7902 |= static_cast<uint16_t>(requested & 0x0F);
  if (FPending7902 == 0) return;
  // The lowest due slice goes first. With 0b1010 pending, bit 1 is cleared and the slice at 128 *
  // 2 = 256 is sent; the next tick sends bit 3 from 512. Zero had to be ruled out above, since it
  // would yield bit 16.
  const int bit = std::countr_zero(FPending7902);
  FPending7902 &= static_cast<uint16_t>(~(1u << bit));
  PutFlashSlice(FFrame7902, kSimulFlashSliceSize * static_cast<uint32_t>(bit + 1));
  Send(kGenerateData, FFrame7902, false);
}

void TTavro_SimulFrames::GenerateTimeStamp() {
  std::lock_guard lock(FLock);
  // The thread's SwitchDue reads this count as simulated time in steps of 100 ms, so a new setting
  // resets the phases but not the count. The first stamp sent is 1.
  ++FTimestampCount;
  // Most significant byte first, unlike the values: 258 is sent as 00 00 01 02.
  for (int i = 0; i < 4; ++i)
    FTimestampFrame[kHeadSize + i] = static_cast<char>(FTimestampCount >> (24 - 8 * i));
  Send(kGenerateTimeStamp, FTimestampFrame, false);
  if (GetSimulateVKP() && FTimestampCount % 10 == 5) GenerateVKPLocked();
}

void TTavro_SimulFrames::Generate7020(uint8_t mode, uint8_t rate) {
  std::lock_guard lock(FLock);
  FHeaderFrame[kHeadSize] = static_cast<char>(HeaderByte(mode, rate));
  FHeaderFrame[kHeadSize + 1] = static_cast<char>(FScrambler << 4);
  Send(kGenerate7020, FHeaderFrame, false);
  // Done under the same lock as the send, so no data frame with old phases can follow the header
  // frame.
  ResetPhasesLocked();
}

void TTavro_SimulFrames::GenerateLRT() {
  std::lock_guard lock(FLock);
  GenerateLRTLocked();
}

void TTavro_SimulFrames::GenerateLRTLocked() {
  ++FLRTCounter;
  // Bit 0 flips on each call, bit 2 on every second and bit 5 on every fifth. From FFFFFFFF the
  // first call gives FFFFFFFE, the second FFFFFFFB.
  FLRTState ^= 0x01;
  if (FLRTCounter % 2 == 0) FLRTState ^= 0x04;
  if (FLRTCounter % 5 == 0) FLRTState ^= 0x20;
  // One space and eight digits make the nine bytes reserved in FLRTFrame; a longer text would be
  // copied past its end.
  const std::string text = fmt::format(" {:08X}", FLRTState);
  std::copy(text.begin(), text.end(), FLRTFrame.begin() + kHeadSize);
  Send(kGenerateLRT, FLRTFrame, false);
}

void TTavro_SimulFrames::GenerateVKP() {
  std::lock_guard lock(FLock);
  GenerateVKPLocked();
}

void TTavro_SimulFrames::GenerateVKPLocked() {
  FVKPFrame[6] = static_cast<char>(FChannelCount);
  for (int k = 0; k < FChannelCount; ++k) {
    const TSimulChannelParams& p = FChannelParams[k];
    // Draws from the same generator as the data noise, so with a fixed seed, switching VKP on or
    // off changes the data values that follow.
    PutDouble(FVKPFrame, static_cast<size_t>(k), p.VKPNominal + FRandom.Gauss(p.VKPDeviation));
  }
  Send(kGenerateVKP, FVKPFrame, true);
}

void TTavro_SimulFrames::ResetPhases() {
  std::lock_guard lock(FLock);
  ResetPhasesLocked();
}

void TTavro_SimulFrames::ResetPhasesLocked() {
  FPhase.fill(TTavro_Phase{});
  FPhaseCount.fill(0);
}

void TTavro_SimulFrames::SetChannelCount(int32_t count, uint8_t mode, uint8_t rate) {
  std::lock_guard lock(FLock);
  // The clamp keeps the channel loops inside the arrays: 0 becomes 1, 30 becomes 24. Count and
  // frames change under one lock, or a tick could write values past the end of a shorter frame.
  FChannelCount = std::clamp<int32_t>(count, 1, kMaxChannels);
  BuildFramesLocked(mode, rate);
}

void TTavro_SimulFrames::SetScrambler(uint8_t scrambler) {
  std::lock_guard lock(FLock);
  FScrambler = scrambler;
}

void TTavro_SimulFrames::WriteFlash(uint32_t offset, std::string_view data) {
  std::lock_guard lock(FLock);
  WriteSimulFlash(offset, data);
  if (offset % kSimulFlashSliceSize != 0) return;  // stored, but no slice answers it
  // Offset 256 is slice 2 and sets bit 1, which Send7902Locked turns back into 256. Only the slice
  // at the start of the write is marked, even if the data runs into the next one. The bytes are
  // read when the frame is sent, so two writes before a tick give one frame with the later
  // content.
  const uint32_t slice = offset / kSimulFlashSliceSize;
  if (slice == 0)
    FSend7901 = true;
  else if (slice <= 4)
    FPending7902 |= static_cast<uint16_t>(1u << (slice - 1));
}

void TTavro_SimulFrames::SetRandomSeed(uint64_t seed) {
  std::lock_guard lock(FLock);
  FRandom.Seed(seed);
}

int32_t TTavro_SimulFrames::GetChannelCount() const {
  std::lock_guard lock(FLock);
  return FChannelCount;
}

uint8_t TTavro_SimulFrames::GetScrambler() const {
  std::lock_guard lock(FLock);
  return FScrambler;
}

uint32_t TTavro_SimulFrames::GetTimestampCount() const {
  // The simulator thread calls this with its own lock held, so the order is that lock first, then
  // this one.
  std::lock_guard lock(FLock);
  return FTimestampCount;
}

uint32_t TTavro_SimulFrames::GetLRTState() const {
  std::lock_guard lock(FLock);
  return FLRTState;
}

int32_t TTavro_SimulFrames::GetLRTCounter() const {
  std::lock_guard lock(FLock);
  return FLRTCounter;
}

TTavro_Phase TTavro_SimulFrames::GetPhase(int k) const {
  std::lock_guard lock(FLock);
  // Channels count from 1 here and from 0 in the array; a number out of range yields a zero phase.
  return k >= 1 && k <= kMaxChannels ? FPhase[k - 1] : TTavro_Phase{};
}

int64_t TTavro_SimulFrames::GetPhaseCount(int k) const {
  std::lock_guard lock(FLock);
  return k >= 1 && k <= kMaxChannels ? FPhaseCount[k - 1] : 0;
}

}  // namespace zrv
