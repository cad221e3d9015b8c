// Construction and copy, stores, VKP channel tables, commands and the store
// notices of the counter session. Opening and closing: ZRV_SessionsOpen.cpp.
#include "sessions/ZRV_Sessions.h"

#include <utility>

#include "data/MultiSamplerLink.h"
#include "device/Tavro_CommandMask.h"
#include "foundation/Format.h"
#include "foundation/LogUnit.h"
#include "foundation/Tavro_Convert.h"
#include "sessions/ZRV_Sync.h"

namespace zrv {

namespace {

// IsRawMode() compares this value with HeaderMode(), whereas FMode itself can also hold 7 when the
// program averages the raw data.
constexpr uint8_t kRawMode = 6;
constexpr uint8_t kRawAvgMode = 7;
// Base of the header words the program makes up for raw mode. The interval index is added in bits
// 8 to 11, so index 9 (1000 ms) gives 0x6000 + 256 * 9 = 0x6900.
constexpr uint16_t kRawHeader = 0x6000;
constexpr uint8_t kPPICommand = 0x60;
// Bit 14 of the hard-feature word, 0x4000. CanChangeDuringMeasurement tests it.
constexpr uint16_t kHardFeatureChangeDuringMeasurement = 1u << 14;

// Only the first byte is tested, so a longer command that starts with 0x40..0x45 counts too. "F"
// (0x46) and "G" (0x47) lie just above the range and are recognised by IsRawModeCommand instead.
bool IsModeCommand(const std::string& command) {
  if (command.empty()) return false;
  const auto first = static_cast<uint8_t>(command[0]);
  return first >= 0x40 && first <= 0x45;
}

}  // namespace

std::string TTavroSessionItem::CounterLogName(uint32_t index) const {
  return "TTavroSessionItem[" + std::to_string(index) + "/" + BoolToStr(FIsCopy) + "]";
}

// ---- Construction and destruction ----

TTavroSessionItem::TTavroSessionItem(int32_t logId, uint32_t index, std::shared_ptr<TZRVSettings> settings,
                                     TSessionNotifyEvent onNotify, TSessionMessageEvent onMessage,
                                     std::shared_ptr<TTavro_SourceApi> api) {
  // A copy made later takes over this same mutex, so both sides of the partner link are guarded by
  // one lock. It therefore has to exist before CopyVKPPart can run.
  FPartnerLock = std::make_shared<std::mutex>();
  // No settings yet: the type is only stored (it is written with the
  // session's settings under its key prefix).
  SetSessionType(stCounter);
  // A log name or channel prefix that is already set is kept; the defaults only fill empty ones.
  if (GetLogName().empty()) SetLogName(CounterLogName(index));
  LogInfo(logId, GetLogName() + ".Create");
  if (GetChannelPrefix().empty()) SetChannelPrefix("QMJ_");
  // The handlers and the API pointer are moved away here, so the code below must not use these
  // parameters again and reaches the API through Api().
  TavroCreate(logId, index, settings, std::move(onNotify), std::move(onMessage), std::move(api));
  // -1 marks the factor as not read yet; GetCalibFactor fetches it on the first call.
  FCalibFactor.store(-1);
  const std::string letter(1, SessionLetter(static_cast<int32_t>(index)));
  {
    std::lock_guard lock(FCounterLock);
    FVKPChannelData.Init(ctkVKP);
    FVKPVirtualChannelData.Init(ctkVirtualVKP);
    for (int32_t n = 1; n <= kChannels; ++n) {
      FVKPChannelData.SetName(n, "VKP_" + letter + std::to_string(n));
      FVKPVirtualChannelData.SetName(n, "VVKP_" + letter + std::to_string(n));
    }
  }
  FScramblerState.store(kNoScrambler);
  FDemoChannels.store(4);
  FDemoMode.store(1);
  FDemoRate.store(9);
  FDemoLRT.store(true);
  FDemoVKP.store(true);
  // Both demo flags must hold their defaults before this call, because it passes their current
  // values on to the simulator.
  Api().Multi_SetSimulatorOptions(FDemoLRT.load(), FDemoVKP.load());
  FQMJOnly.store(false);
  FVKPOnly.store(false);
  FFHRSettings.Clear();
  Log(".Created: MultiID=" + std::to_string(GetMultiID()));
}

// Builds a VKP-only view on the stores of main. It creates no store and sets no store handlers:
// those set in CreateDatamanager captured main and keep reporting to main.
TTavroSessionItem::TTavroSessionItem(TCopyTag, TTavroSessionItem& main) {
  LogInfo(main.GetLogId(), main.GetLogName() + ".CopyVKPPart");
  TavroCreateCopy(main);
  SetLogName(CounterLogName(GetIndex()));
  FPartnerLock = main.FPartnerLock;
  {
    // The link is set in both directions under one lock, so another thread sees either no partner
    // or a complete pair. The block ends before the counter locks are taken, which keeps the
    // partner lock from being held longer than needed.
    std::lock_guard lock(*FPartnerLock);
    main.FPartner = this;
    FPartner = &main;
  }
  FQMJData = main.FQMJData;
  FVKPData = main.FVKPData;
  // Marks the shared VKP store as shown by a copy for as long as this session lives; the
  // destructor of the copy takes the mark back.
  if (FVKPData) FVKPData->BaseSetSessIsCopy(true);
  FSerialNumberRead.store(main.FSerialNumberRead.load());
  FHardFeature.store(main.FHardFeature.load());
  {
    // Both counter locks are taken in one step. std::scoped_lock avoids the deadlock that two
    // threads locking the same pair in opposite order could run into.
    std::scoped_lock lock(FCounterLock, main.FCounterLock);
    FVKPChannelData = main.FVKPChannelData;
    FVKPVirtualChannelData = main.FVKPVirtualChannelData;
    FVKPVirtualDescription = main.FVKPVirtualDescription;
  }
  FUseDeviceCalibration.store(main.FUseDeviceCalibration.load());
  FQMJOnly.store(false);
  FVKPOnly.store(true);
  // Taken straight from the store, because the channel count notice updates only the session whose
  // handler is registered, and that is main.
  FVKPChannelCount.store(FVKPData ? FVKPData->GetChannelCount() : 0);
  FIntervalMs.store(1000);
}

std::shared_ptr<TTavroSessionItem> TTavroSessionItem::CopyVKPPart(TTavroSessionItem& main) {
  return std::make_shared<TTavroSessionItem>(TCopyTag{}, main);
}

TTavroSessionItem::~TTavroSessionItem() {
  // Closes the device of a main session while every part is still there.
  BaseDestroy();
  Log(".Destroy: MultiID=" + std::to_string(GetMultiID()));
  if (FPartnerLock) {
    // WithPartner runs its function while holding this lock, so a call from the partner into this
    // session finishes before the link is cut, and later calls find a null pointer. Without this
    // the survivor would keep a dangling pointer.
    std::lock_guard lock(*FPartnerLock);
    if (FPartner) FPartner->FPartner = nullptr;
    FPartner = nullptr;
  }
  if (FIsCopy) {
    // The store stays with the main session (or goes with the last owner).
    if (FVKPData) FVKPData->BaseSetSessIsCopy(false);
  } else {
    Log(".Destroy: Free VKP_DM");
    // A living copy keeps both stores: their notices must not reach this
    // session any more.
    if (FVKPData) FVKPData->ClearNotices();
    if (FQMJData) {
      // The LRT count handler is reset separately from ClearNotices. It captures this session too,
      // so it must not outlive it in a store that a copy still holds.
      FQMJData->ClearNotices();
      FQMJData->SetOnLRTCount(nullptr);
    }
  }
  FVKPData.reset();
  FQMJData.reset();
}

// Creates both stores but returns only the QMJ store; the VKP store is reached through FVKPData.
// The handlers capture a raw pointer to this session, which is why the destructor clears them
// before it lets the stores go.
std::shared_ptr<TDataManagement> TTavroSessionItem::CreateDatamanager() {
  if (GetLogName().empty()) SetLogName(CounterLogName(GetIndex()));
  Log(".CreateDatamanager");
  const auto index = static_cast<int32_t>(GetIndex());
  FQMJData = std::make_shared<TQMJ_DataManagement>(GetLogId(), index, FIsCopy);
  FQMJData->SetSourceId(GetMultiID());
  FQMJData->SetSyncMarkDefault("0");
  FQMJData->SetOnError(
      [this](int32_t code, int32_t param, const std::string& text) { AddError(code, param, text); });
  FQMJData->SetOnWarning(
      [this](int32_t code, int32_t param, const std::string& text) { AddWarning(code, param, text); });
  FQMJData->SetOnReset([this](int32_t code, TDataManagement*) { NotifyDataReset(code); });
  FQMJData->SetOnChannelCount([this](int32_t code, int32_t value) { ChannelCountChanged(code, value); });
  FQMJData->SetOnLRTCount([this](int32_t code, int32_t count) { LRTCardsChanged(code, count); });

  FVKPData = std::make_shared<TVKP_DataManagement>(GetLogId(), index, FIsCopy);
  FVKPData->SetSourceId(GetMultiID());
  FVKPData->SetOnReset([this](int32_t code, TDataManagement* sender) { VKPDataReset(code, sender); });
  FVKPData->SetOnChannelCount([this](int32_t code, int32_t count) { SetVKPs(code, count); });
  return FQMJData;
}

// ---- Stores and state ----

std::shared_ptr<TDataManagement> TTavroSessionItem::GetDataManagement() const {
  if (FIsCopy) return FVKPData;
  return FQMJData;
}

// The flags outrank the stores: VKP-only gives false whatever the store holds, and QMJ-only gives
// true even while no channel has been reported. With neither flag set, the QMJ store needs at
// least one channel. HasVKP mirrors this rule.
bool TTavroSessionItem::HasQMJ() const {
  return !FVKPOnly.load() && (FQMJOnly.load() || (FQMJData && FQMJData->GetChannelCount() > 0));
}

bool TTavroSessionItem::HasVKP() const {
  return !FQMJOnly.load() && (FVKPOnly.load() || (FVKPData && FVKPData->GetChannelCount() > 0));
}

bool TTavroSessionItem::HasMultipleVKPChannels() const {
  return FVKPData && FVKPData->GetChannelCount() > 1;
}

bool TTavroSessionItem::HasPartner() const {
  if (!FPartnerLock) return false;
  std::lock_guard lock(*FPartnerLock);
  return FPartner != nullptr;
}

TTavroSessionItem* TTavroSessionItem::GetVKPSession() const {
  if (FIsCopy || FVKPOnly.load()) return const_cast<TTavroSessionItem*>(this);
  if (!FPartnerLock) return nullptr;
  std::lock_guard lock(*FPartnerLock);
  return FPartner;
}

bool TTavroSessionItem::IsRawMode() const {
  return HeaderMode() == kRawMode;
}

// Works on the stored FHardFeature, not on a fresh device read: 0x4000 allows changes, 0x2000
// alone does not unless FQMJ2 is set.
bool TTavroSessionItem::CanChangeDuringMeasurement() const {
  return FQMJ2.load() || (FHardFeature.load() & kHardFeatureChangeDuringMeasurement) != 0;
}

int32_t TTavroSessionItem::GetCalibFactor() {
  // The API is asked only while the stored value is -1. Should it answer -1 itself, nothing counts
  // as cached and the next call asks again.
  if (FCalibFactor.load() == -1) FCalibFactor.store(Api().Multi_GetCalibFactor(GetMultiID()));
  return FCalibFactor.load();
}

uint8_t TTavroSessionItem::GetDeviceUserID() {
  return Api().Multi_GetUserID(GetMultiID());
}

// Asks the API on each call and leaves the stored FHardFeature untouched, so the two can differ.
uint16_t TTavroSessionItem::GetHardFeature() {
  return Api().Multi_GetHardFeature(GetMultiID());
}

double TTavroSessionItem::GetQMJDateTime() {
  double value = TTavro_SessionItem::GetQMJDateTime();
  // The base value read above remains the result when no partner is left. The main session is not
  // a copy, so its own call does not enter WithPartner again; doing so would lock the
  // non-recursive partner mutex twice.
  if (FIsCopy) WithPartner([&](TTavroSessionItem& main) { value = main.GetQMJDateTime(); });
  return value;
}

double TTavroSessionItem::GetQMJDateTimeUTC() {
  double value = TTavro_SessionItem::GetQMJDateTimeUTC();
  if (FIsCopy) WithPartner([&](TTavroSessionItem& main) { value = main.GetQMJDateTimeUTC(); });
  return value;
}

void TTavroSessionItem::SetScaleFactor(int32_t kind, int32_t value) {
  if (FQMJData) FQMJData->BaseSetScaleFactor(kind, value);
  if (FVKPData) FVKPData->BaseSetScaleFactor(kind, value);
}

void TTavroSessionItem::SetLogId(int32_t logId) {
  TTavro_SessionItem::SetLogId(logId);
  if (FVKPData) FVKPData->SetLogId(GetLogId());
  LogSetExceptionLog(GetLogId(), true);
  const std::string folder = GetDebugPath();
  if (!folder.empty()) LogSetExceptionFolder(GetLogId(), folder);
}

std::string TTavroSessionItem::GetServerIPforPeer() const {
  std::lock_guard lock(FCounterLock);
  return FServerIPforPeer;
}

std::string TTavroSessionItem::GetDeviceVersionText() const {
  std::lock_guard lock(FCounterLock);
  return FDeviceVersionText;
}

// ---- VKP channel tables ----

TTavro_ChannelData TTavroSessionItem::GetVKPChannelData() const {
  std::lock_guard lock(FCounterLock);
  return FVKPChannelData;
}

TTavro_ChannelData TTavroSessionItem::GetVKPVirtualChannelData() const {
  std::lock_guard lock(FCounterLock);
  return FVKPVirtualChannelData;
}

std::string TTavroSessionItem::GetVKPVirtualDescription() const {
  std::lock_guard lock(FCounterLock);
  return FVKPVirtualDescription;
}

// Takes over colours and names only; the ids and the count of the session's table stay as they
// are. The table is copied under the lock and saved from that copy, so FCounterLock is not held
// while settings are written.
void TTavroSessionItem::SetVKPChannelData(const TTavro_ChannelData& table) {
  TTavro_ChannelData saved;
  {
    std::lock_guard lock(FCounterLock);
    for (int32_t n = 1; n <= kChannels; ++n) {
      FVKPChannelData.SetColor(n, table.GetColor(n));
      FVKPChannelData.SetName(n, table.GetName(n));
    }
    saved = FVKPChannelData;
  }
  if (CanWriteSettings()) saved.SaveSettings(*FSettings, GetKeyPrefix() + "VKP_");
}

void TTavroSessionItem::SetVKPVirtualChannelData(const TTavro_ChannelData& table) {
  auto take = [&table](TTavro_ChannelData& target) {
    for (int32_t n = 1; n <= kChannels; ++n) {
      target.SetId(n, table.GetId(n));
      target.SetColor(n, table.GetColor(n));
      target.SetName(n, table.GetName(n));
    }
    target.Count = table.Count;
  };
  TTavro_ChannelData saved;
  {
    std::lock_guard lock(FCounterLock);
    take(FVKPVirtualChannelData);
    saved = FVKPVirtualChannelData;
  }
  // The main session and its copy show the same virtual VKP channels.
  if (!FIsCopy && !FVKPOnly.load()) {
    // This session's FCounterLock is already released here, because the partner lock has to come
    // before any FCounterLock. Changes go from the main session to its copy only, not back.
    WithPartner([&](TTavroSessionItem& copy) {
      std::lock_guard lock(copy.FCounterLock);
      take(copy.FVKPVirtualChannelData);
    });
  }
  if (CanWriteSettings()) saved.SaveSettings(*FSettings, GetKeyPrefix() + "VVKP_");
}

void TTavroSessionItem::SetVKPVirtualDescription(const std::string& text) {
  {
    std::lock_guard lock(FCounterLock);
    // An unchanged text ends the call here, so neither the copy nor the settings are touched.
    if (text == FVKPVirtualDescription) return;
    FVKPVirtualDescription = text;
  }
  if (!FIsCopy && !FVKPOnly.load()) {
    WithPartner([&](TTavroSessionItem& copy) {
      std::lock_guard lock(copy.FCounterLock);
      copy.FVKPVirtualDescription = text;
    });
  }
  if (CanWriteSettings()) FSettings->WriteString(Key("VVKP_Description"), text);
}

int32_t TTavroSessionItem::GetVKPVirtualChannelCount() const {
  return FVKPData ? FVKPData->GetVirtualChannelCount() : 0;
}

TSessionItem::TFactorRow TTavroSessionItem::GetVKPVirtualChannelFactors(int32_t channel) const {
  return FVKPData ? FVKPData->GetVirtualChannelFactors(channel) : TFactorRow{};
}

void TTavroSessionItem::SetVKPVirtualChannelFactors(int32_t channel, const TFactorRow& factors) {
  if (FVKPData) FVKPData->SetVirtualChannelFactors(channel, factors);
}

// ---- Commands ----

bool TTavroSessionItem::IsIntervalCommand(const std::string& command) {
  if (command.size() != 1) return false;
  const auto byte = static_cast<uint8_t>(command[0]);
  return byte >= 0x20 && byte <= 0x2D;
}

bool TTavroSessionItem::IsRawModeCommand(const std::string& command) {
  return command == "F" || command == "G";
}

bool TTavroSessionItem::SendCommand(const std::string& command) {
  // The tools buffer holds 1023 bytes and a terminator; the API itself
  // refuses anything above 127 bytes, but only after the buffer was filled.
  if (command.size() > kMaxToolsText) {
    // Only the first 16 bytes are logged, so an oversized command cannot flood the log.
    Log(".SendCommand " + CommandToMaskedHex(command.substr(0, 16)) + "...");
    AddError(tmSendFailed, 0,
             "Command too long: " + std::to_string(command.size()) + " bytes, at most " +
                 std::to_string(kMaxToolsText));
    return false;
  }
  if (!TTavro_SessionItem::SendCommand(command)) return false;
  // Reached only after a successful send, so the flag records PPI commands that went out, and only
  // with FQMJ2 set.
  if (FQMJ2.load() && static_cast<uint8_t>(command[0]) == kPPICommand) {
    Log(".SendCommand  PPI cmd");
    FPPICommandSent.store(true);
  }
  return true;
}

// Commands take one of three roads: "F" and "G" switch to raw data, an interval command in raw
// mode is handled in the program alone, and everything else goes to the device. Leaving raw mode
// also restores the device's interval.
void TTavroSessionItem::SetCommand(const std::string& command, const std::string& caption) {
  const std::string info = "Cmd " + caption;
  if (IsRawModeCommand(command)) {
    const bool rawAvg = command == "G";
    // The device knows only "F": averaging the raw data is the program's own.
    if (!IsRawMode()) {
      Log(".SetCommand: switch mode to RawMode");
      // Stored before the command goes out: the device is sent "F" for both modes, so this flag is
      // the only record of whether averaging was chosen.
      FRawAvg.store(rawAvg);
      if (CanWriteSettings()) FSettings->WriteBool(Key("RawAvg"), rawAvg);
      if (!SendCommand("F")) return;
      AddInfo(tmSendingCommand, 0, info);
      Log(".SetCommand: switch interval to 1ms");
      // 0x20 is rate index 0, the 1 ms interval that the program's averaging starts from. It is
      // sent only after "F" was accepted.
      SendCommand(std::string(1, '\x20'));
    } else {
      Log(".SetCommand: switch mode to " + caption);
      FRawAvg.store(rawAvg);
      if (CanWriteSettings()) FSettings->WriteBool(Key("RawAvg"), rawAvg);
      if (!SendCommand("F")) return;
      AddInfo(tmSendingCommand, 0, info);
      // A replayed file sends no header back: the session switches itself.
      if (GetConnectionType() == ctFile) {
        // IsRawAvgMode reads FMode, so the mode has to distinguish 7 from 6 here, although "F" was
        // sent in both cases.
        FMode.store(rawAvg ? kRawAvgMode : kRawMode);
        if (FQMJData) FQMJData->SetRawSettings(GetIntervalMs(), rawAvg);
        AddSync(CSyncMode, FMode.load(), 0, this);
      }
    }
    return;
  }
  if (IsRawMode() && IsIntervalCommand(command)) {
    // In raw mode the interval is the program's averaging of the 1 ms data:
    // nothing goes to the device.
    const int32_t index = static_cast<uint8_t>(command[0]) & 0x0F;
    // IsIntervalCommand has limited the byte to 0x20..0x2D, so the index is 0..13 and stays inside
    // kIntervalMs. For example, 0x26 gives index 6 and an interval of 100 ms.
    FRateIndex.store(index);
    SetIntervalMs(kIntervalMs[index]);
    Log(".SetCommand: switch interval to " + caption + " FIntervalIndex=" + std::to_string(index) +
        " FIntervalMs=" + std::to_string(GetIntervalMs()));
    FRawIntervalIndex.store(index);
    if (CanWriteSettings()) FSettings->WriteInteger(Key("RawIntervalIndex"), index);
    AddInfo(tmSendingCommand, 0, info);
    if (FQMJData) FQMJData->SetRawSettings(GetIntervalMs(), FRawAvg.load());
    AddSync(CSyncRateIndex, index, GetIntervalMs(), this);
    // Nothing was sent, so no device header will announce the new interval. The store gets a
    // made-up header word instead; index 6 gives 0x6600.
    if (FQMJData) FQMJData->SetNewHeader(static_cast<uint16_t>(kRawHeader + 256 * index));
    return;
  }
  if (!SendCommand(command)) return;
  AddInfo(tmSendingCommand, 0, info);
  if (IsModeCommand(command) && IsRawMode()) {
    // The device still runs at 1 ms: it returns to the session's interval.
    const int32_t index = FRateIndex.load();
    // Only 0..13 form a valid interval command: 13 gives 0x2D, while 14 would send 0x2E, which is
    // not an interval. The mode command itself has already been sent at this point.
    if (index < 0 || index > 13) {
      LogErr(".SetCommand: no interval to switch back to, FIntervalIndex=" + std::to_string(index));
      return;
    }
    Log(".SetCommand: switch interval back to " + std::to_string(GetIntervalMs()) +
        "ms  FIntervalIndex=" + std::to_string(index));
    // FRateIndex still holds the interval chosen while in raw mode, which the device was never
    // told. With index 9 the byte sent is 0x29, for 1000 ms.
    SendCommand(std::string(1, static_cast<char>(0x20 + index)));
  }
}

// ---- Store notices ----

void TTavroSessionItem::NotifyDataReset(int32_t code) {
  // The card count is refreshed before the base handles the reset, so code reacting to that notice
  // reads the new number.
  if (FQMJData) FLRTCards.store(FQMJData->GetLRTCount());
  TTavro_SessionItem::NotifyDataReset(code);
}

// The rfind call with position 0 is a prefix test: only open strings that begin with "DemoData"
// store the count, so a real counter does not change the demo settings.
void TTavroSessionItem::ChannelCountChanged(int32_t code, int32_t value) {
  TTavro_SessionItem::ChannelCountChanged(code, value);
  // A data reset reports 0 channels; stored, it would read back as entry 0
  // ("all channels") and the next open would switch the simulator to 24.
  if (value > 0 && GetOpenString().rfind("DemoData", 0) == 0) {
    FDemoChannels.store(value);
    if (CanWriteSettings()) FSettings->WriteInteger(Key("DemoChannels"), value);
  }
}

void TTavroSessionItem::LRTCardsChanged(int32_t code, int32_t count) {
  FLRTCards.store(count);
  AddSync(CSyncLRTCards, code, count, this);
}

void TTavroSessionItem::VKPDataReset(int32_t code, TDataManagement* /*sender*/) {
  // The reset notice carries no channel count, so it is read from the store before the sync entry
  // is added.
  if (FVKPData) FVKPChannelCount.store(FVKPData->GetChannelCount());
  AddSync(CSyncDataResetVKP, code, 0, this);
  MultiSamplerLink()->UpdateSession(static_cast<int32_t>(GetIndex()), IsCopy(), seVKPCleared, "");
}

void TTavroSessionItem::SetVKPs(int32_t code, int32_t count) {
  Log(".SetVKPs " + std::to_string(count));
  FVKPChannelCount.store(count);
  AddSync(CSyncVKPChannels, code, count, this);
}

// ---- Waits of the report evaluation ----

void TTavroSessionItem::AfterWaitReset(const std::string& name) {
  // Called at the end of each wait, but the value strings start only when neither the buffer wait
  // nor the FHR wait is pending. If the FHR wait ends first, this returns, and the later
  // ResetWaitBufferCleared switches them on.
  if (FWaitBufferCleared.load() || FWaitFHRData.load() || !FQMJData) return;
  // Logged only on the change from off to on; switching it on again is silent.
  if (!FQMJData->GetAddLogStrings()) Log("." + name + " -> enable QMJ.AddLogStrings");
  FQMJData->SetAddLogStrings(true);
}

void TTavroSessionItem::ResetWaitBufferCleared() {
  Log(".ResetWaitBufferCleared");
  FWaitBufferCleared.store(false);
  AfterWaitReset("ResetWaitBufferCleared");
}

// This wait has no flag to clear here; the call only checks whether the other waits are over.
// ResetWait7F51 works the same way.
void TTavroSessionItem::ResetWaitExpectedHeader() {
  Log(".ResetWaitExpectedHeader");
  AfterWaitReset("ResetWaitExpectedHeader");
}

void TTavroSessionItem::ResetWaitFHRData() {
  Log(".ResetWaitFHRData");
  // The flag must be cleared before AfterWaitReset, which would otherwise still see this wait as
  // pending and return. Start time and repeat count go back to 0 so that the next FHR wait does
  // not inherit them.
  FWaitFHRData.store(false);
  FWaitFHRStart.store(0);
  FWaitFHRRepeat.store(0);
  AfterWaitReset("ResetWaitFHRData");
}

void TTavroSessionItem::ResetWait7F51() {
  Log(".ResetWait7F51");
  AfterWaitReset("ResetWait7F51");
}

}  // namespace zrv
