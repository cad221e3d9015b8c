// The ESP frame reader of the CDC thread on any bytes. The pure scanner must
// take every byte exactly once (a frame, a drop of at least one byte, or a
// wait for more) and never look past its input; the reader, driven by a
// scripted thread with real users, must stay inside its buffers, keep its
// rest bounded and, in the main loop, deliver the same frames to the same
// users however the transfers cut the stream.
//
// Input: one byte of flags (the thread's and the users' state), one byte
// that picks how the stream is cut, then the stream.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "foundation/Tavro_TransmitReport.h"
#include "transport_local/Tavro_LibUsbClasses.h"
#include "transport_local/Tavro_UsbDevice.h"
#include "transport_local/Tavro_UsbThreadEsp.h"

using namespace zrv;
using zrv::fuzzing::Check;

namespace {

// ---- the scanner alone: the reader's top-up loop ----

void ScanStream(std::string_view stream) {
  // Each stream byte is either still in rest or counted in taken, and pos marks how far the stream
  // has been handed over. The final check relies on this split.
  std::string rest;
  size_t pos = 0;
  size_t taken = 0;
  for (;;) {
    const TUsbEspScan s = UsbEspScanFrame(rest);
    if (s.Kind == TUsbEspScanKind::NeedMore) {
      Check(s.Size > rest.size() && s.Size <= static_cast<size_t>(TTavro_TransmitReport::MaxSize()));
      if (pos == stream.size()) break;
      // Size is the whole length the scanner wants, not the missing part: with 10 bytes held and
      // 16 asked for, 6 are added, or fewer at the end of the stream.
      const size_t n = std::min(s.Size - rest.size(), stream.size() - pos);
      rest.append(stream.substr(pos, n));
      pos += n;
      continue;
    }
    if (s.Kind == TUsbEspScanKind::Frame) {
      Check(s.Size >= 16 && s.Size <= rest.size());
      TTavro_TransmitReport r;
      Check(r.ReadFrom(std::string_view(rest).substr(0, s.Size), false));
      // Type 0xFF marks an empty record, which has no bytes of its own.
      Check(r.IsEmpty() || r.ToBytes() == rest.substr(0, s.Size));
      // A magic among the values has its own verdict, MagicInValues, so a record accepted as a
      // frame must report index 0.
      Check(r.MagicValueIndex() == 0);
      rest.erase(0, s.Size);
      taken += s.Size;
      continue;
    }
    Check(IsUsbEspHeaderFailure(s.Kind) || s.Kind == TUsbEspScanKind::MagicInValues);
    // A drop of at least one byte is what makes the loop end on garbage, and the upper limit keeps
    // taken honest.
    Check(s.Drop >= 1 && s.Drop <= rest.size());
    rest.erase(0, s.Drop);
    taken += s.Drop;
  }
  Check(taken + rest.size() == stream.size());
}

// ---- the reader with a scripted thread ----

struct Flags {
  // Each member takes one bit of the first input byte, lowest bit first, so 0x21 sets StartPhase
  // and OwnerBound.
  bool StartPhase, Reconnected, Tools, HardFeature, ConnectedUsers, OwnerBound, SecondWaits, Closed3;
  explicit Flags(uint8_t f)
      : StartPhase(f & 0x01),
        Reconnected(f & 0x02),
        Tools(f & 0x04),
        HardFeature(f & 0x08),
        ConnectedUsers(f & 0x10),
        OwnerBound(f & 0x20),
        SecondWaits(f & 0x40),
        Closed3(f & 0x80) {}
};

TTavro_UsbInfo EspInfo() {
  TTavro_UsbInfo info;
  info.ConnectionType = Tavro_CDC;
  info.VendorId = kEspCdcIds.VendorId;
  info.ProductId = kEspCdcIds.ProductId;
  info.SerialNumber = "0001";
  return info;
}

// Users are kept between inputs (their buffers are large) and set back to
// their start each time; one told "too many users" is made anew.
std::unique_ptr<TTavro_UsbDevice>& UserSlot(int i) {
  static std::array<std::unique_ptr<TTavro_UsbDevice>, 2> users;
  return users[static_cast<size_t>(i)];
}

// The returned user belongs to UserSlot, and a later call for the same slot resets or replaces it.
// Hosts keep plain pointers to these users, so one host must be finished before the next is built.
TTavro_UsbDevice& FreshUser(int i, uint8_t requested, const Flags& f) {
  auto& u = UserSlot(i);
  if (!u || u->GetTooManyUsers()) u = std::make_unique<TTavro_UsbDevice>(-1, 1, nullptr, false, EspInfo());
  u->ReceiveBuffer().Clear();
  u->ReceiveBuffer().TakeBufferCleared();
  (void)u->GetToolsData();
  u->SetUserID(requested);
  u->SetCFUserID(TTavro_BaseDevice::NoUserID);
  u->SetLoginState(TavroLogin::waitBufferCleared);
  // An owner that is not yet bound is left waiting for a Login response. A bound owner and the
  // second user are past that and wait for an interval response.
  u->SetCmdResponse(i == 0 && !f.OwnerBound ? TTavro_CommandKind::Login : TTavro_CommandKind::interval);
  u->SetLastCommand(std::string(1, '\x25'));
  u->SetResumeAddress(0);
  u->SetHardFeature32(0);
  u->SetQMJReportHeader(0xFFFF);
  u->SetChannelCount(0);
  u->SetDataLoss(false);
  u->ClearError();
  u->SetContextTool(f.Tools);
  // The two users differ in firmware number and in Opt7019, so one stream meets both settings.
  u->SetFirmwareVersionNumber(i == 0 ? 108 : 112);
  u->SetOpt7019(i == 1);
  u->SetNewFormat(0);
  return *u;
}

// Plays the thread for the reader: it serves the scripted reads, keeps the slots and waiting users
// in memory, and checks the IDs it is given. Nothing here depends on real time or a device, so two
// runs can be compared.
class FuzzHost : public IUsbEspHost {
 public:
  FuzzHost(const Flags& f, std::deque<std::string> reads) : flags_(f), reads_(std::move(reads)) {
    owner_ = &FreshUser(0, 255, f);
    TTavro_UsbDevice& second = FreshUser(1, 2, f);
    if (f.OwnerBound) {
      slots_[1] = owner_;
      owner_->SetCFUserID(1);
      owner_->SetLoginState(TavroLogin::registered);
    } else {
      newDevices_.push_back(owner_);
    }
    // Without this flag the second user is in no list the reader can see, yet Outcome still
    // reports it, so any data reaching it in just one run shows up.
    if (f.SecondWaits) newDevices_.push_back(&second);
    // Bit id - 1 stands for user id, so 0x04 is user 3, matching ClearClosedDevice.
    closed_ = f.Closed3 ? 0x04 : 0;
    reconnected_ = f.Reconnected;
    readConnectedUsers_ = f.ConnectedUsers;
    hardFeature_ = f.HardFeature;
  }

  bool Done() const { return terminated_ || reads_.empty(); }
  bool Terminated() const { return terminated_; }

  TTavro_UsbDevice* Owner() const override { return owner_; }
  int32_t LoggerID() const override { return -1; }
  void TerminateWithBanner() override { terminated_ = true; }
  TUsbEspRead CdcRead(uint8_t* buffer, int len) override {
    // Reads made by Cut hold at most 64 bytes and therefore fit into any permitted buffer. Only
    // the uncut stream can be longer and be spread over several calls.
    Check(len >= 64 && len <= TTavro_UsbThreadEsp::ReadBufferSize);
    TUsbEspRead r;
    r.Status = TUsbEspRead::TStatus::Ok;
    if (reads_.empty()) return r;
    std::string& next = reads_.front();
    const size_t n = std::min(next.size(), static_cast<size_t>(len));
    std::copy_n(next.data(), n, buffer);
    r.Count = static_cast<int>(n);
    if (n < next.size()) {
      next.erase(0, n);  // the rest of a long transfer comes with the next read
    } else {
      reads_.pop_front();
    }
    return r;
  }
  // The mutex is recursive, so the reader may ask for the lock again while the same thread already
  // holds it.
  std::unique_lock<std::recursive_mutex> LockUsers() override {
    return std::unique_lock<std::recursive_mutex>(usersLock_);
  }
  void SetStreamError(int32_t code, const std::string& text) override {
    error_ = code;
    errorText_ = text;
  }
  int32_t StreamError() const override { return error_; }
  std::string StreamErrorText() const override { return errorText_; }
  int IncTimeoutCount() override { return ++timeouts_; }
  void ResetTimeoutCount() override { timeouts_ = 0; }
  // Set far above what a short script of reads should reach, so that timeouts don't end a run
  // early.
  int TimeoutCountLimit() const override { return 1000000; }
  bool CloseRequested() const override { return false; }
  bool StopSent() const override { return false; }
  bool StartPhase() const override { return flags_.StartPhase; }
  bool ThreadReconnected() const override { return reconnected_; }
  void ClearThreadReconnected() override { reconnected_ = false; }
  // Reading the flag also clears it, so the request is seen once per host.
  bool TakeReadConnectedUsers() override { return std::exchange(readConnectedUsers_, false); }
  bool HardFeatureRequested() const override { return hardFeature_; }
  void ClearHardFeatureRequested() override { hardFeature_ = false; }
  // An artificial loss could strike at different places in the two runs and spoil their
  // comparison.
  bool TakeSimulateDataLoss() override { return false; }
  uint64_t RepeatAddrTick() const override { return 0; }
  TTavro_UsbDevice* Slot(int id) const override {
    Check(id >= 1 && id <= 4);
    return slots_[static_cast<size_t>(id)];
  }
  std::vector<TTavro_UsbDevice*> SlotUsers() const override {
    std::vector<TTavro_UsbDevice*> v;
    for (int i = 1; i <= 4; ++i)
      if (slots_[static_cast<size_t>(i)]) v.push_back(slots_[static_cast<size_t>(i)]);
    return v;
  }
  std::vector<TTavro_UsbDevice*> NewDevices() const override { return newDevices_; }
  // Moves a waiting user into its slot. A user that was not waiting is simply placed, an earlier
  // occupant is overwritten, and binding is never refused.
  bool BindSlot(int id, TTavro_UsbDevice* user) override {
    Check(id >= 1 && id <= 4 && user);
    slots_[static_cast<size_t>(id)] = user;
    newDevices_.erase(std::remove(newDevices_.begin(), newDevices_.end(), user), newDevices_.end());
    return true;
  }
  void SetCurrentDevice(TTavro_UsbDevice*) override {}
  void LogLists() const override {}
  bool HasMissingDisconnect(int id) const override {
    return std::find(missing_.begin(), missing_.end(), Entry(id)) != missing_.end();
  }
  bool AddMissingDisconnect(int id) override {
    Check(id >= 1 && id <= 4);
    if (HasMissingDisconnect(id)) return false;
    missing_.push_back(Entry(id));
    return true;
  }
  // Returns how many entries went away, which is 0 or 1 because AddMissingDisconnect refuses
  // duplicates.
  int RemoveMissingDisconnect(int id) override {
    const auto n = std::count(missing_.begin(), missing_.end(), Entry(id));
    missing_.erase(std::remove(missing_.begin(), missing_.end(), Entry(id)), missing_.end());
    return static_cast<int>(n);
  }
  std::vector<std::string> MissingDisconnects() const override { return missing_; }
  std::vector<std::string> TakeMissingDisconnects() override { return std::exchange(missing_, {}); }
  uint8_t ClosedDevices() const override { return closed_; }
  void ClearClosedDevice(int id) override {
    Check(id >= 1 && id <= 4);
    // For id 3 the mask is ~0x04, so the other users' bits stay as they are.
    closed_ &= static_cast<uint8_t>(~(1u << (id - 1)));
  }
  // Commands are recorded but not carried out, so none is reported as pending even after
  // AddCommand.
  int PendingCommandCount() override { return 0; }
  bool HasDisconnectQueued(const std::string& entry) const override {
    return std::find(commands_.begin(), commands_.end(), entry) != commands_.end();
  }
  void AddCommand(const std::string& entry, TTavro_UsbDevice* target) override {
    Check(target == nullptr);
    commands_.push_back(entry);
  }

  // What each user received, for comparing two runs.
  std::vector<std::string> Outcome() const {
    // Reads the shared users, not copies, so it has to run before another FuzzHost sets them back
    // to their start.
    std::vector<std::string> v;
    for (int i = 0; i < 2; ++i) {
      TTavro_UsbDevice& u = *UserSlot(i);
      u.ReceiveBuffer().TakeBufferCleared();
      std::string data;
      u.ReceiveBuffer().PeekAnsiString(data, u.ReceiveBuffer().GetAmount());
      v.push_back(data);
      v.push_back(u.GetToolsData());
      v.push_back(std::to_string(u.GetCFUserID()) + "/" + std::to_string(u.GetHardFeature32()) + "/" +
                  std::to_string(u.GetDataLoss()));
    }
    v.push_back(terminated_ ? "ended" : "running");
    return v;
  }

 private:
  static std::string Entry(int id) { return "UserID=" + std::to_string(id); }

  Flags flags_;
  std::recursive_mutex usersLock_;
  std::deque<std::string> reads_;
  TTavro_UsbDevice* owner_ = nullptr;
  // Index 0 stays unused so that user IDs 1 to 4 can serve directly as indexes.
  std::array<TTavro_UsbDevice*, 5> slots_{};
  std::vector<TTavro_UsbDevice*> newDevices_;
  std::vector<std::string> missing_;
  std::vector<std::string> commands_;
  uint8_t closed_ = 0;
  bool reconnected_ = false;
  bool readConnectedUsers_ = false;
  bool hardFeature_ = false;
  bool terminated_ = false;
  int32_t error_ = 0;
  std::string errorText_;
  int timeouts_ = 0;
};

// Cuts the stream into reads of 1..64 bytes chosen by seed; none is empty.
std::deque<std::string> Cut(std::string_view stream, uint8_t seed) {
  std::deque<std::string> reads;
  uint32_t state = seed * 2654435761u + 1;
  for (size_t pos = 0; pos < stream.size();) {
    state = state * 1103515245u + 12345u;
    // The upper bits of the generator are used because its low bits repeat after short periods.
    // Seed 0 gives 16838 after the shift, 6 modulo 64, and so a first read of 7 bytes.
    const size_t n = std::min<size_t>(1 + (state >> 16) % 64, stream.size() - pos);
    reads.emplace_back(stream.substr(pos, n));
    pos += n;
  }
  return reads;
}

// Room for one frame of the largest size plus one further tools read, the most the reader may hold
// between calls.
constexpr size_t kRestBound = 16 + 8 * TTavro_TransmitReport::MaxValues + TTavro_UsbThreadEsp::ToolsReadSize;

// The host is built before the reader that refers to it and so outlives it. The outcome is copied
// out while the users still hold this run's data.
std::vector<std::string> RunMainLoop(const Flags& f, std::deque<std::string> reads) {
  FuzzHost host(f, std::move(reads));
  TTavro_UsbThreadEsp reader(host);
  while (!host.Done()) {
    reader.ReadESP();
    Check(reader.RemainingData().size() <= kRestBound);
  }
  return host.Outcome();
}

void RunToolsContext(const Flags& f, std::deque<std::string> reads) {
  FuzzHost host(f, std::move(reads));
  TTavro_UsbThreadEsp reader(host);
  // Reads until the stream is used up and two reads in a row deliver nothing.
  for (int idle = 0; !host.Terminated() && idle < 2;) {
    const bool delivered = reader.ReadESPOneReport();
    Check(reader.RemainingData().size() <= kRestBound);
    // Idle calls count only once the script is used up. A delivered report starts the count again,
    // since the reader's rest may hold further frames after the last read.
    idle = delivered || !host.Done() ? 0 : idle + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const Flags flags(data[0]);
  const uint8_t seed = data[1];
  const std::string_view stream(reinterpret_cast<const char*>(data) + 2, size - 2);
  ScanStream(stream);

  Flags main = flags;
  // The comparison covers the main loop alone, so the tools context is switched off for both runs
  // and exercised separately below.
  main.Tools = false;
  std::deque<std::string> whole;
  // An empty stream gives no read at all, just as Cut does, so both runs start from the same
  // script.
  if (!stream.empty()) whole.emplace_back(stream);
  const std::vector<std::string> once = RunMainLoop(main, whole);
  const std::vector<std::string> cut = RunMainLoop(main, Cut(stream, seed));
  Check(once == cut);

  // This run has no counterpart to compare with; it tests the bound on the rest and the checks
  // inside the host.
  if (flags.Tools) RunToolsContext(flags, Cut(stream, seed));
  return 0;
}
