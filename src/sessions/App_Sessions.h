// Base of every session. A session stands for one configured source (an
// instrument or a sensor); its number is its position in SessionList and its
// letter (SessionLetter) names it in captions, channel names, file names and
// messages. The base keeps what all sessions share: identity, the open
// parameters of the connection dialog, the channel and virtual-channel
// tables, the data store, the diagnostic switches, the measurement interval
// and the horizontal scale factors, the session's symbol, and the
// persistence of all of it under a key prefix ("Session_" + number + "_") in
// the application settings. Device access is declared here and supplied by
// the subclasses (instrument, counter, YDW and sensor sessions).
//
// A counter session can have a copy (BaseCreateCopy): a second session object
// that shows another part of the same source in its own windows. It shares
// the store and the symbol (shared ownership, so the two may die in any
// order) and never touches the device.
//
// Qt-free: the symbol is a colour and a letter that the views draw; the menu
// action whose checked state follows FChecked is a callback the main window
// sets (SetAction); the subclasses take OnNotify and OnMessage as
// std::function values (TSessionNotifyEvent, TSessionMessageEvent).
//
// Construction and destruction, because C++ constructors and destructors
// cannot reach overrides:
// - A subclass constructor sets what must exist first (FLogName, its own
//   parts), then calls BaseCreate (which calls CreateDatamanager) or, for a
//   copy, BaseCreateCopy.
// - Every session class calls BaseDestroy() first in its destructor; the
//   first call (in the most derived class) closes the device unless the
//   session is a copy, and lets the store go. Later calls do nothing.
//
// Threads: used from the main thread (menus, dialogs, settings, display
// timer) and from the report thread (GetReport and what it calls: messages,
// SetIntervalMs, the store). Scalars that both threads touch are atomics;
// texts sit behind a leaf lock and are handed out by value. The channel
// tables and the action are main-thread only. The base takes no other lock;
// settings writes go to the settings store, which locks itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "data/App_DataManagement.h"
#include "data/Tavro_ChannelData.h"
#include "foundation/ZRV_Settings.h"

namespace zrv {

class TSessionItem;
// Subclasses built in their own units; the lookups reach them through the
// As...() hooks below, which each of them overrides.
class TTavro_SessionItem;  // instrument session (sessions/Tavro_Sessions.h)
class TTavroSessionItem;   // counter session (sessions/ZRV_Sessions.h)
class TSensorSessionItem;  // sensor sessions (sessions/ZRV_SensorSession.h)

// Values of FSessionType, saved as "SessionType".
enum TSessionType : int32_t {
  stCounter = 0,  // counter (QMJ or VKP device), TTavroSessionItem
  stTCW122B = 1,  // TCW122B-CM sensor (SNMP), TSensorSessionItem
  stLabJack = 2,  // LabJack T4 sensor, TLabJackSessionItem
  stRawQMJ = 3,   // raw QMJ data: no session class, never polled
  stYDW = 4,      // YDW device (closed library), TYDW_SessionItem
};

// Values of FConnectionType, saved as "ConnectionType"; -1 = none.
enum TConnectionType : int32_t {
  ctUSB = 0,
  ctSerial = 1,
  ctNetwork = 2,    // counter behind its network module
  ctTCPServer = 3,  // fed by another instance's TCP data service
  ctFile = 4,       // replay of a recorded file
  ctCAN = 5,
  ctArchive = 6,
  ctBlueTooth = 7,
  ctDemoNone = 8,
};

// Kinds of a message (TSessionMessageEvent).
enum TSessionMessageKind : int32_t { smkError = 0, smkWarning = 1, smkInfo = 2 };

// Sender = the session when its open string, colour or friendly name
// changed; nullptr when a device was closed (may run on the report thread).
using TSessionNotifyEvent = std::function<void(TSessionItem* sender)>;
// One message for the main window's message list; callable from any thread.
using TSessionMessageEvent = std::function<void(int32_t sessionIndex, int32_t code, int32_t param,
                                                const std::string& text, int32_t kind, bool fromThread)>;
// The checked state of the session's menu action. May be called on the
// report thread (a device closed after a report error stops the local
// server): the receiver hands GUI work to the main thread.
using TSessionCheckedAction = std::function<void(bool checked)>;

// 'A' + index, the character code taken modulo 256 ('[' for 26).
char SessionLetter(int32_t index);
// session->ToString(), or "nil" for no session.
std::string SessionToString(const TSessionItem* session);

// The session's 16x16 symbol: its colour with its letter in the contrasting
// text colour, drawn by the views. Version changes on every update, so views
// know when to redraw.
class TSessionSymbol {
 public:
  void Update(TColor color, char letter);
  TColor Color() const { return color_.load(); }
  char Letter() const { return letter_.load(); }
  TColor TextColor() const { return textColor_.load(); }
  uint32_t Version() const { return version_.load(); }

 private:
  std::atomic<TColor> color_{0xFFFF00};
  std::atomic<char> letter_{'A'};
  std::atomic<TColor> textColor_{0};
  std::atomic<uint32_t> version_{0};
};

class TSessionItem {
 public:
  static constexpr TColor kDefaultColor = 0xFFFF00;  // 16776960
  static constexpr int32_t kDefaultIntervalMs = 1000;
  static constexpr int32_t kChannels = 24;
  using TFactorRow = TDataManagement::TFactorRow;

  virtual ~TSessionItem();
  TSessionItem(const TSessionItem&) = delete;
  TSessionItem& operator=(const TSessionItem&) = delete;

  // ---- Virtual operations ----
  virtual void SetChannelData(const TTavro_ChannelData& table) = 0;
  // Takes ids, colours, names and count into the virtual table and saves it
  // under prefix + "V_".
  virtual void SetVirtualChannelData(const TTavro_ChannelData& table);
  // The store's row and the key "V_" + row + "_Factors" (rows 1..24).
  virtual void SetVirtualChannelFactors(int32_t row, const TFactorRow& factors);
  virtual std::shared_ptr<TDataManagement> CreateDatamanager() = 0;
  virtual std::shared_ptr<TDataManagement> GetDataManagement() const { return FDataManagement; }
  // The store's factor (kind 1 short, 2 long) and the key "HorizontalScale".
  virtual void SetScaleFactor(int32_t kind, int32_t value);
  virtual int32_t GetIntervalMs() const { return FIntervalMs.load(); }
  virtual void SetLogId(int32_t logId);
  // Remembers the action and sets its checked state to FChecked.
  virtual void SetAction(TSessionCheckedAction action);
  virtual void SetChecked(bool checked);
  virtual uint32_t GetSerialNumber() { return FSerialNumber.load(); }
  virtual void AddError(int32_t code, int32_t param, const std::string& text) = 0;
  virtual void AddInfo(int32_t code, int32_t param, const std::string& text) = 0;
  virtual void AddWarning(int32_t code, int32_t param, const std::string& text) = 0;
  // Brings the symbol in line with colour and letter.
  virtual void UpdateBitmap();
  virtual void UpdateOptions(int32_t flags) = 0;
  virtual void SetCommand(const std::string& command, const std::string& text) = 0;
  // Opens or closes the source's diagnostic log (mode 0 off, 1 error log,
  // 2 full); the error text, empty on success.
  virtual std::string Debug(int32_t mode) = 0;
  virtual void DebugFlags(bool report, bool lowLevel) = 0;
  // Folder of the source's diagnostic and data files; the error text, empty
  // on success (the folder is then created and writable).
  virtual std::string SetDebugPath(const std::string& path);
  virtual void SetOpenParams(const std::string& openString, int32_t connectionType, TColor color,
                             const std::string& friendlyName);
  // The error text, empty on success.
  virtual std::string OpenDevice() = 0;
  virtual void CloseDevice(bool stopServer) = 0;
  // Reads and evaluates one report; true when there was one. Report thread.
  virtual bool GetReport() = 0;
  virtual void ReadSettings(const std::string& prefix);
  virtual void SaveSettings(const std::string& prefix);
  // FLogName + ", " + open string [+ ", " + friendly name].
  virtual std::string ToString() const;
  // The counter session's QMJ2 flag (its device reported "VERSION QMJ2");
  // false for every other session. Read from any thread.
  virtual bool IsQMJ2() const { return false; }

  // Class hooks of the lookups: each session class returns itself from its
  // own hook (and keeps those of its bases).
  virtual TTavro_SessionItem* AsTavro_SessionItem() { return nullptr; }
  virtual TTavroSessionItem* AsTavroSessionItem() { return nullptr; }
  virtual TSensorSessionItem* AsSensorSessionItem() { return nullptr; }

  // ---- Operations used by the other layers ----
  void BaseUpdateIndex(uint32_t newIndex);
  // The store's factor of kind (1 short, 2 long).
  int32_t GetScaleFactor(int32_t kind) const;
  // Sets a changed interval and writes "Interval".
  void SetIntervalMs(int32_t ms);
  // Only on a copy (the counter session pushes its serial number with it).
  void BaseSetSerialNumber(uint32_t serial);
  int32_t GetVirtualChannelCount() const;
  TFactorRow GetVirtualChannelFactors(int32_t row) const;
  void AddSamplerLogTypes(uint32_t mask);
  void BaseResetSamplerLogTypes();
  void SetDebugLog(int32_t mode);
  void SetDebugReport(bool flag);
  void SetDebugLowLevel(bool flag);
  void SetSessionType(int32_t type);
  void SetVirtualDescription(const std::string& text);
  void SaveHorizontalScale();
  void SaveInterval();
  int32_t ReadDebugLogSetting();

  // ---- Readers ----
  int32_t GetSessionType() const { return FSessionType.load(); }
  bool IsCopy() const { return FIsCopy; }
  uint32_t GetIndex() const { return FIndex.load(); }
  int32_t GetLogId() const { return FLogId.load(); }
  char GetLetter() const { return SessionLetter(static_cast<int32_t>(GetIndex())); }
  TTavro_ChannelData GetChannelData() const { return FChannelData; }
  TTavro_ChannelData GetVirtualChannelData() const { return FVirtualChannelData; }
  int32_t GetDebugLog() const { return FDebugLog.load(); }
  bool GetDebugReport() const { return FDebugReport.load(); }
  bool GetDebugLowLevel() const { return FDebugLowLevel.load(); }
  TColor GetColor() const { return FColor.load(); }
  int32_t GetConnectionType() const { return FConnectionType.load(); }
  std::shared_ptr<const TSessionSymbol> GetSymbol() const { return FSymbol; }
  bool GetChecked() const { return FChecked.load(); }
  std::shared_ptr<TZRVSettings> GetSettings() const { return FSettings; }
  bool IsOpened() const { return FOpened.load(); }
  bool IntervalFromIni() const { return FIntervalFromIni.load(); }
  int32_t GetRateIndexFirst() const { return FRateIndexFirst; }
  int32_t GetRateIndexLast() const { return FRateIndexLast; }
  uint32_t GetSamplerLogTypes() const { return FSamplerLogTypes.load(); }
  std::string GetVirtualDescription() const;
  std::string GetFriendlyName() const;
  std::string GetOpenString() const;
  std::string GetKeyPrefix() const;
  std::string GetLogName() const;
  std::string GetDebugPath() const;
  std::string GetDebugOpenError() const;
  // What ReadSettings could not take from the settings (joined by "; "),
  // empty when everything was read; the main window reports it (code 61).
  std::string GetSettingsError() const;

 protected:
  TSessionItem() = default;

  // Base constructor: logger, number and settings; the log name (unless a
  // subclass set one), the store (CreateDatamanager), the channel tables
  // with names "Channel_" / "VChannel_" + letter + n, interval 1000, rate
  // indices 0..13, the symbol.
  void BaseCreate(int32_t logId, uint32_t index, std::shared_ptr<TZRVSettings> settings);
  // Base constructor of a copy of session: shares its store and symbol.
  void BaseCreateCopy(TSessionItem& session);
  // First call in every session class's destructor (see above).
  void BaseDestroy();

  void SetLogName(const std::string& name);
  void SetDebugPathValue(const std::string& path);
  void SetDebugOpenError(const std::string& text);
  void AddSettingsError(const std::string& text);
  void SetKeyPrefix(const std::string& prefix);
  // Fields of the open parameters, without saving or notifying.
  void SetOpenParamFields(const std::string& openString, int32_t connectionType, TColor color,
                          const std::string& friendlyName);
  // FKeyPrefix + name.
  std::string Key(const std::string& name) const;
  // Lines on the session's logger, beginning with FLogName.
  void Log(const std::string& text) const;
  void LogErr(const std::string& text) const;
  void LogExc(const std::string& text, const std::exception& e) const;
  // The row written as 24 numbers, each followed by ";".
  std::string FactorRowText(const TFactorRow& factors) const;
  // Steps of ReadSettings; each value out of range takes its default.
  void ReadVirtualFactorRows();
  void ReadHorizontalScale();
  void ReadInterval();

  std::atomic<int32_t> FSessionType{stCounter};
  bool FIsCopy = false;
  std::atomic<uint32_t> FIndex{0};
  std::atomic<int32_t> FLogId{-1};
  TTavro_ChannelData FChannelData;         // main thread
  TTavro_ChannelData FVirtualChannelData;  // main thread
  std::shared_ptr<TDataManagement> FDataManagement;
  std::atomic<int32_t> FDebugLog{0};
  std::atomic<bool> FDebugReport{false};
  std::atomic<bool> FDebugLowLevel{false};
  std::atomic<TColor> FColor{kDefaultColor};
  std::atomic<int32_t> FConnectionType{-1};
  std::shared_ptr<TSessionSymbol> FSymbol;
  std::atomic<bool> FChecked{false};
  TSessionCheckedAction FAction;  // under FTextLock; called outside it
  std::shared_ptr<TZRVSettings> FSettings;
  std::atomic<bool> FOpened{false};
  std::atomic<int32_t> FIntervalMs{kDefaultIntervalMs};
  std::atomic<bool> FIntervalFromIni{false};
  int32_t FRateIndexFirst = 0;
  int32_t FRateIndexLast = 13;
  std::atomic<uint32_t> FSerialNumber{0xFFFFFFFFu};
  std::atomic<uint32_t> FSamplerLogTypes{0};

 private:
  // Releases what the session holds; without closing the device.
  void ReleaseParts();

  mutable std::mutex FTextLock;  // leaf lock over the texts below and FAction
  std::string FVirtualDescription;
  std::string FFriendlyName;
  std::string FOpenString;
  std::string FKeyPrefix;
  std::string FLogName;
  std::string FDebugPath;
  std::string FDebugOpenError;
  std::string FSettingsError;
  std::atomic<bool> FDestroyed{false};
};

}  // namespace zrv
