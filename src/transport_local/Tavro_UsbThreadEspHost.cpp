// The CDC service thread as the ESP frame reader's host: the thread makes its
// reader here, and the reader's needs go one to one to the thread's services
// for its stream readers.
#include <memory>

#include "transport_local/Tavro_UsbThread.h"
#include "transport_local/Tavro_UsbThreadEsp.h"

namespace zrv {
namespace {

// One object plays both parts: the thread calls the three public reads, and FReader calls back
// through the private overrides. IUsbEspHost is a private base, so *this converts to it only
// inside this class and a holder of the reader interface cannot reach the thread's services.
class TThreadEspReader final : public IUsbThreadEspReader, private IUsbEspHost {
 public:
  // The reader only keeps the host; it calls nothing while this is built.
  explicit TThreadEspReader(TTavro_UsbThread& thread) : FThread(thread), FReader(*this) {}

  void ReadESP() override { FReader.ReadESP(); }
  bool ReadESPOneReport() override { return FReader.ReadESPOneReport(); }
  void ConnectionOpened() override { FReader.ConnectionOpened(); }

 private:
  TTavro_UsbDevice* Owner() const override { return FThread.Owner(); }
  int32_t LoggerID() const override { return FThread.LoggerID(); }
  void TerminateWithBanner() override { FThread.TerminateWithBanner(); }
  TUsbEspRead CdcRead(uint8_t* buffer, int len) override { return FThread.CdcRead(buffer, len); }
  // The lock object is passed on by value; what it holds is released when the reader lets it go,
  // so its scope there decides how long users stay locked.
  std::unique_lock<std::recursive_mutex> LockUsers() override { return FThread.LockUsers(); }
  void SetStreamError(int32_t code, const std::string& text) override { FThread.SetStreamError(code, text); }
  int32_t StreamError() const override { return FThread.StreamError(); }
  std::string StreamErrorText() const override { return FThread.StreamErrorText(); }
  int IncTimeoutCount() override { return FThread.IncTimeoutCount(); }
  void ResetTimeoutCount() override { FThread.ResetTimeoutCount(); }
  int TimeoutCountLimit() const override { return FThread.TimeoutCountLimit(); }
  bool CloseRequested() const override { return FThread.CloseRequested(); }
  bool StopSent() const override { return FThread.StopSent(); }
  bool StartPhase() const override { return FThread.StartPhase(); }
  bool ThreadReconnected() const override { return FThread.ThreadReconnected(); }
  void ClearThreadReconnected() override { FThread.ClearThreadReconnected(); }
  bool TakeReadConnectedUsers() override { return FThread.TakeReadConnectedUsers(); }
  bool HardFeatureRequested() const override { return FThread.HardFeatureRequested(); }
  void ClearHardFeatureRequested() override { FThread.ClearHardFeatureRequested(); }
  bool TakeSimulateDataLoss() override { return FThread.TakeSimulateDataLoss(); }
  uint64_t RepeatAddrTick() const override { return FThread.RepeatAddrTick(); }
  // The thread's FLock is released again before the pointer arrives here, so the pointer alone
  // does not keep the user from leaving. RemoveDevice waits for FUseLock, not for holders of such
  // pointers.
  TTavro_UsbDevice* Slot(int userId) const override { return FThread.Slot(userId); }
  std::vector<TTavro_UsbDevice*> SlotUsers() const override { return FThread.SlotUsers(); }
  std::vector<TTavro_UsbDevice*> NewDevices() const override { return FThread.NewDevices(); }
  bool BindSlot(int userId, TTavro_UsbDevice* user) override { return FThread.BindSlot(userId, user); }
  void SetCurrentDevice(TTavro_UsbDevice* user) override { FThread.SetCurrentDevice(user); }
  void LogLists() const override { FThread.LogLists(); }
  bool HasMissingDisconnect(int userId) const override { return FThread.HasMissingDisconnect(userId); }
  bool AddMissingDisconnect(int userId) override { return FThread.AddMissingDisconnect(userId); }
  int RemoveMissingDisconnect(int userId) override { return FThread.RemoveMissingDisconnect(userId); }
  std::vector<std::string> MissingDisconnects() const override { return FThread.MissingDisconnects(); }
  // Unlike MissingDisconnects, which copies, this empties the thread's list, so the entries exist
  // only in the result afterwards.
  std::vector<std::string> TakeMissingDisconnects() override { return FThread.TakeMissingDisconnects(); }
  // Bit userId - 1 stands for a user id: id 3 is 0x04.
  uint8_t ClosedDevices() const override { return FThread.ClosedDevices(); }
  void ClearClosedDevice(int userId) override { FThread.ClearClosedDevice(userId); }
  int PendingCommandCount() override { return FThread.PendingCommandCount(); }
  // Matches only queued entries without a target, and by their exact text.
  bool HasDisconnectQueued(const std::string& entry) const override {
    return FThread.HasDisconnectQueued(entry);
  }
  void AddCommand(const std::string& entry, TTavro_UsbDevice* target) override {
    FThread.AddCommand(entry, target);
  }

  // A plain reference: the thread must outlive this object. It stands before FReader so that it is
  // bound before the reader gets *this, and stays usable until the reader is destroyed.
  TTavro_UsbThread& FThread;
  TTavro_UsbThreadEsp FReader;
};

}  // namespace

// The caller owns the reader and must destroy it before the thread it was made for.
std::unique_ptr<IUsbThreadEspReader> CreateUsbThreadEspReader(TTavro_UsbThread& thread) {
  return std::make_unique<TThreadEspReader>(thread);
}

}  // namespace zrv
