/*
 * Builds, copies and tears down the state common to the sessions, and keeps that state in step
 * with the data store and the settings. BaseCreate or BaseCreateCopy must run before the rest is
 * of use, since until then the store, the symbol and the settings are null, which the setters test
 * for. Setters change the field or the store and write the value under Key(), so the key prefix
 * has to be set before them. Texts pass through FTextLock, which is not recursive and so is
 * released before a callback or another text getter of the same session runs.
 */
#include "sessions/App_Sessions.h"

#include <utility>

#include "foundation/CdcBlockHeader.h"
#include "foundation/Format.h"
#include "foundation/LogUnit.h"
#include "foundation/ZRV_Common.h"

namespace zrv {

namespace {

// The cast keeps the bit pattern: the initial serial number 0xFFFFFFFF is passed on as -1.
std::string Hex8(uint32_t value) {
  return IntToHexText(static_cast<int32_t>(value), 8);
}

}  // namespace

char SessionLetter(int32_t index) {
  return SourceLetter(index);
}

std::string SessionToString(const TSessionItem* session) {
  return session ? session->ToString() : "nil";
}

// The version goes up last, so a reader that sees the new number also finds colours and a letter
// at least that recent.
void TSessionSymbol::Update(TColor color, char letter) {
  color_.store(color);
  letter_.store(letter);
  textColor_.store(ContrastFontColor(color));
  version_.fetch_add(1);
}

// ---- Construction and destruction ----

void TSessionItem::BaseCreate(int32_t logId, uint32_t index, std::shared_ptr<TZRVSettings> settings) {
  // The log id comes first because Log drops its lines while the id is negative.
  FLogId.store(logId);
  FIndex.store(index);
  FSettings = std::move(settings);
  FColor.store(kDefaultColor);
  // A name set earlier by the subclass is kept; otherwise session 0 becomes
  // "TSessionItem[0/False]", where False marks a session that is not a copy.
  if (GetLogName().empty()) SetLogName("TSessionItem[" + std::to_string(index) + "/False]");
  Log(".BaseCreate");
  // A virtual call during construction: it reaches the override of the class whose constructor is
  // running, and that override can already use log id, index, settings and log name.
  FDataManagement = CreateDatamanager();
  // Index 1 gives the letter B, hence "Channel_B1" to "Channel_B24"; channel numbers start at 1.
  const std::string letter(1, SessionLetter(static_cast<int32_t>(index)));
  FChannelData.Init(ctkChannels);
  FVirtualChannelData.Init(ctkVirtual);
  for (int32_t n = 1; n <= kChannels; ++n) {
    FChannelData.SetName(n, "Channel_" + letter + std::to_string(n));
    FVirtualChannelData.SetName(n, "VChannel_" + letter + std::to_string(n));
  }
  FConnectionType.store(-1);
  FIntervalMs.store(kDefaultIntervalMs);
  FRateIndexFirst = 0;
  FRateIndexLast = 13;
  FSymbol = std::make_shared<TSessionSymbol>();
  FSymbol->Update(GetColor(), letter[0]);
  FSerialNumber.store(0xFFFFFFFFu);
}

// Store, symbol and settings are shared pointers, so a change to them through either session shows
// in both, while the channel tables and plain values are taken over as they are now. Key prefix,
// checked state, debug log mode and sampler log types are not taken over.
void TSessionItem::BaseCreateCopy(TSessionItem& session) {
  FLogId.store(session.GetLogId());
  LogInfo(GetLogId(), session.GetLogName() + ".BaseCreateCopy aSession=" +
                          std::to_string(session.GetIndex()) + "/" + BoolToStr(session.IsCopy()));
  FIsCopy = true;
  FIndex.store(session.GetIndex());
  FSessionType.store(session.GetSessionType());
  FSettings = session.FSettings;
  FChannelData = session.FChannelData;
  FVirtualChannelData = session.FVirtualChannelData;
  FDataManagement = session.FDataManagement;
  SetLogName("TSessionItem[" + std::to_string(GetIndex()) + "/True]");
  FDebugReport.store(session.GetDebugReport());
  FDebugLowLevel.store(session.GetDebugLowLevel());
  SetOpenParamFields(session.GetOpenString(), session.GetConnectionType(), session.GetColor(),
                     session.GetFriendlyName());
  {
    std::lock_guard lock(FTextLock);
    FVirtualDescription = session.GetVirtualDescription();
  }
  FIntervalMs.store(session.GetIntervalMs());
  FRateIndexFirst = session.FRateIndexFirst;
  FRateIndexLast = session.FRateIndexLast;
  FSerialNumber.store(session.GetSerialNumber());
  FSymbol = session.FSymbol;
  Log(".BaseCreateCopy SerialNumber=" + Hex8(FSerialNumber.load()));
}

void TSessionItem::BaseDestroy() {
  // The exchange lets just one caller through, so the calls from base class destructors further
  // down the chain return here.
  if (FDestroyed.exchange(true)) return;
  // An exception leaving a destructor would end the program; catching it here also makes sure that
  // ReleaseParts still runs.
  try {
    Log(".BaseDestroy");
    if (!FIsCopy) CloseDevice(true);
  } catch (const std::exception& e) {
    LogExc(".BaseDestroy", e);
  } catch (...) {
    LogErr(".BaseDestroy: unknown exception");
  }
  ReleaseParts();
}

TSessionItem::~TSessionItem() {
  // A session class that did not call BaseDestroy cannot close its device
  // from here any more; the parts are still released safely.
  if (!FDestroyed.exchange(true)) {
    Log(".BaseDestroy");
    ReleaseParts();
  }
}

void TSessionItem::ReleaseParts() {
  // The store may outlive this session (its copy shares it): its notices
  // must no longer reach this object.
  if (FDataManagement && !FIsCopy) FDataManagement->ClearNotices();
  // A copy drops only its own reference and leaves the notices in place, because the session it
  // was made from may still depend on them.
  FDataManagement.reset();
  FSymbol.reset();
  std::lock_guard lock(FTextLock);
  FAction = nullptr;
}

// ---- Texts ----

std::string TSessionItem::GetVirtualDescription() const {
  // The returned copy is made before the lock is released, so a writer on another thread cannot
  // change the text halfway through.
  std::lock_guard lock(FTextLock);
  return FVirtualDescription;
}

std::string TSessionItem::GetFriendlyName() const {
  std::lock_guard lock(FTextLock);
  return FFriendlyName;
}

std::string TSessionItem::GetOpenString() const {
  std::lock_guard lock(FTextLock);
  return FOpenString;
}

std::string TSessionItem::GetKeyPrefix() const {
  std::lock_guard lock(FTextLock);
  return FKeyPrefix;
}

std::string TSessionItem::GetLogName() const {
  std::lock_guard lock(FTextLock);
  return FLogName;
}

std::string TSessionItem::GetDebugPath() const {
  std::lock_guard lock(FTextLock);
  return FDebugPath;
}

std::string TSessionItem::GetDebugOpenError() const {
  std::lock_guard lock(FTextLock);
  return FDebugOpenError;
}

void TSessionItem::SetLogName(const std::string& name) {
  std::lock_guard lock(FTextLock);
  FLogName = name;
}

void TSessionItem::SetDebugPathValue(const std::string& path) {
  std::lock_guard lock(FTextLock);
  FDebugPath = path;
}

void TSessionItem::SetDebugOpenError(const std::string& text) {
  std::lock_guard lock(FTextLock);
  FDebugOpenError = text;
}

std::string TSessionItem::GetSettingsError() const {
  std::lock_guard lock(FTextLock);
  return FSettingsError;
}

// Texts accumulate: "a" followed by "b" reads "a; b", with no separator before the first.
void TSessionItem::AddSettingsError(const std::string& text) {
  std::lock_guard lock(FTextLock);
  if (!FSettingsError.empty()) FSettingsError += "; ";
  FSettingsError += text;
}

void TSessionItem::SetKeyPrefix(const std::string& prefix) {
  std::lock_guard lock(FTextLock);
  FKeyPrefix = prefix;
}

void TSessionItem::SetOpenParamFields(const std::string& openString, int32_t connectionType, TColor color,
                                      const std::string& friendlyName) {
  {
    std::lock_guard lock(FTextLock);
    FOpenString = openString;
    FFriendlyName = friendlyName;
  }
  FConnectionType.store(connectionType);
  FColor.store(color);
}

// With the prefix "Session_0_", "Interval" becomes "Session_0_Interval"; with no prefix set the
// bare name is the key.
std::string TSessionItem::Key(const std::string& name) const {
  return GetKeyPrefix() + name;
}

void TSessionItem::Log(const std::string& text) const {
  if (GetLogId() < 0) return;
  LogInfo(GetLogId(), GetLogName() + text);
}

void TSessionItem::LogErr(const std::string& text) const {
  if (GetLogId() < 0) return;
  LogError(GetLogId(), GetLogName() + text);
}

void TSessionItem::LogExc(const std::string& text, const std::exception& e) const {
  if (GetLogId() < 0) return;
  LogException(GetLogId(), GetLogName() + text, e);
}

// Both getters take FTextLock themselves, so this must not be called while holding it.
std::string TSessionItem::ToString() const {
  std::string text = GetLogName() + ", " + GetOpenString();
  const std::string friendly = GetFriendlyName();
  if (!friendly.empty()) text += ", " + friendly;
  return text;
}

// ---- Simple operations ----

void TSessionItem::SetLogId(int32_t logId) {
  if (logId == GetLogId()) return;
  // Written before the switch, so the old log shows where the session went; the line after the
  // switch lands in the new log.
  Log(".BaseSetLogId change LogId to " + std::to_string(logId));
  FLogId.store(logId);
  if (FDataManagement) FDataManagement->SetLogId(logId);
  Log(".BaseSetLogId LogId changed");
}

void TSessionItem::SetAction(TSessionCheckedAction action) {
  {
    std::lock_guard lock(FTextLock);
    FAction = action;
  }
  // Called outside the lock so that the action may use the session's text getters without
  // deadlocking.
  if (action) action(FChecked.load());
}

void TSessionItem::SetChecked(bool checked) {
  // Stored before the action is fetched, whereas SetAction stores the action before reading the
  // state; when the two run at once, the new action still learns the new state. An unchanged state
  // is reported too.
  FChecked.store(checked);
  TSessionCheckedAction action;
  {
    std::lock_guard lock(FTextLock);
    action = FAction;
  }
  if (action) action(checked);
}

void TSessionItem::UpdateBitmap() {
  if (FSymbol) FSymbol->Update(GetColor(), SessionLetter(static_cast<int32_t>(GetIndex())));
}

// Changes the number alone. After a move from 2 to 1 the symbol keeps C until UpdateBitmap runs,
// and log name and channel names keep their old text.
void TSessionItem::BaseUpdateIndex(uint32_t newIndex) {
  Log(".BaseUpdateIndex old=" + std::to_string(GetIndex()) + ", new=" + std::to_string(newIndex));
  FIndex.store(newIndex);
}

int32_t TSessionItem::GetScaleFactor(int32_t kind) const {
  return FDataManagement ? FDataManagement->GetScaleFactor(kind) : 1;
}

void TSessionItem::SetScaleFactor(int32_t kind, int32_t value) {
  // The store must take the factor first, because SaveHorizontalScale reads both factors back from
  // it.
  if (FDataManagement) FDataManagement->BaseSetScaleFactor(kind, value);
  SaveHorizontalScale();
}

void TSessionItem::SetIntervalMs(int32_t ms) {
  // An unchanged interval causes no settings write; SaveInterval writes regardless.
  if (ms == FIntervalMs.load()) return;
  FIntervalMs.store(ms);
  if (FSettings) FSettings->WriteInteger(Key("Interval"), ms);
}

void TSessionItem::BaseSetSerialNumber(uint32_t serial) {
  if (!FIsCopy) return;
  Log(".BaseSetSerialNumber=" + Hex8(serial));
  FSerialNumber.store(serial);
}

int32_t TSessionItem::GetVirtualChannelCount() const {
  return FDataManagement ? FDataManagement->GetVirtualChannelCount() : 0;
}

TSessionItem::TFactorRow TSessionItem::GetVirtualChannelFactors(int32_t row) const {
  return FDataManagement ? FDataManagement->GetVirtualChannelFactors(row) : TFactorRow{};
}

void TSessionItem::AddSamplerLogTypes(uint32_t mask) {
  // fetch_or returns the mask from before the call, so the new bits are added again: 1 with mask 4
  // returns 1 and gives 5. Bits only accumulate until BaseResetSamplerLogTypes.
  const uint32_t types = FSamplerLogTypes.fetch_or(mask) | mask;
  Log(".AddSamplerLogTypes " + Hex8(mask) + " -> " + Hex8(types));
  if (FDataManagement) FDataManagement->SetSamplerLogTypes(types);
}

void TSessionItem::BaseResetSamplerLogTypes() {
  Log(".BaseResetSamplerLogTypes");
  FSamplerLogTypes.store(0);
  if (FDataManagement) FDataManagement->SetSamplerLogTypes(0);
}

// Saves and remembers the mode only; no log is opened or closed here.
void TSessionItem::SetDebugLog(int32_t mode) {
  if (FSettings) FSettings->WriteInteger(Key("Debug_Log"), mode);
  FDebugLog.store(mode);
}

void TSessionItem::SetDebugReport(bool flag) {
  if (FSettings) FSettings->WriteBool(Key("Debug_Report"), flag);
  FDebugReport.store(flag);
}

void TSessionItem::SetDebugLowLevel(bool flag) {
  if (FSettings) FSettings->WriteBool(Key("Debug_LowLevel"), flag);
  FDebugLowLevel.store(flag);
}

void TSessionItem::SetSessionType(int32_t type) {
  if (FSettings) FSettings->WriteInteger(Key("SessionType"), type);
  FSessionType.store(type);
}

void TSessionItem::SetVirtualDescription(const std::string& text) {
  {
    std::lock_guard lock(FTextLock);
    if (text == FVirtualDescription) return;
    FVirtualDescription = text;
  }
  // Must stay outside the locked block: Key() takes FTextLock through GetKeyPrefix and would
  // deadlock inside it.
  if (FSettings) FSettings->WriteString(Key("V_Description"), text);
}

void TSessionItem::SaveHorizontalScale() {
  if (!FSettings) return;
  // Short factor first, then long: 5 and 10 are saved as "5;10", and a session without a store
  // saves "1;1".
  FSettings->WriteString(Key("HorizontalScale"), std::to_string(GetScaleFactor(hsShort)) + ";" +
                                                     std::to_string(GetScaleFactor(hsLong)));
}

void TSessionItem::SaveInterval() {
  if (FSettings) FSettings->WriteInteger(Key("Interval"), FIntervalMs.load());
}

}  // namespace zrv
