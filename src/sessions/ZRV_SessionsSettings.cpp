// Settings of the counter session, the signal names of its digital-input
// cards and its direct requests to the device (tools data, connected users,
// reset, statistics, a simulated data loss).
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Format.h"
#include "foundation/Tavro_Convert.h"
#include "sessions/ZRV_Sessions.h"

namespace zrv {

namespace {

// Compared at position 0 of the open string, with case counting. Only an open string that starts
// with this text has its Demo keys read and written; for others those keys are left alone.
constexpr const char* kDemoData = "DemoData";
// Written after each name, the last one included. SetLRTSignalName keeps this pair of characters
// out of the names, since a name holding it would split into two and shift the names behind it.
constexpr const char* kNameSeparator = ", ";
// From this settings version on, the names of a card are one list.
constexpr int32_t kSignalListVersion = 2;

std::string ListKey(int32_t card) {
  return "LRT" + std::to_string(card) + "_SigNames";
}

std::string SignalKey(int32_t card, int32_t signal) {
  return "LRT" + std::to_string(card) + "_SigName" + std::to_string(signal);
}

// Card and signal both count from 1. The callers check here before they subtract 1 for the table
// index, as a 0 would wrap to a huge std::size_t.
bool ValidSignal(int32_t card, int32_t signal) {
  return card >= 1 && card <= TTavroSessionItem::kLRTCards && signal >= 1 &&
         signal <= TTavroSessionItem::kLRTSignals;
}

}  // namespace

// ---- Signal names ----

std::string TTavroSessionItem::DefaultLRTSignalName(int32_t card, int32_t signal) {
  // Signals count from 1 but the bits in the default name from 0: card 2, signal 1 gives
  // "LRT2_Bit0".
  return "LRT" + std::to_string(card) + "_Bit" + std::to_string(signal - 1);
}

std::string TTavroSessionItem::GetLRTSignalName(int32_t card, int32_t signal) const {
  // A card or signal out of range gives an empty name, not the default one.
  if (!ValidSignal(card, signal)) return {};
  std::lock_guard lock(FCounterLock);
  return FLRTSignalNames[static_cast<std::size_t>(card - 1)][static_cast<std::size_t>(signal - 1)];
}

void TTavroSessionItem::SetLRTSignalName(int32_t card, int32_t signal, const std::string& name) {
  if (!ValidSignal(card, signal)) return;
  std::string clean = name;
  // Erasing the blank and keeping the comma turns "A, B" into "A,B". The search starts again each
  // time because "A,  B" with two blanks still holds the separator after the first pass; each pass
  // shortens the text by one, so the loop ends.
  for (std::size_t pos = clean.find(kNameSeparator); pos != std::string::npos;
       pos = clean.find(kNameSeparator))
    clean.erase(pos + 1, 1);
  std::lock_guard lock(FCounterLock);
  FLRTSignalNames[static_cast<std::size_t>(card - 1)][static_cast<std::size_t>(signal - 1)] = clean;
}

TLRTData TTavroSessionItem::GetLRTData(int32_t card) const {
  TLRTData data;
  if (card < 1 || card > kLRTCards) return data;
  const auto c = static_cast<std::size_t>(card - 1);
  // Mask and names are copied under one lock, so the result does not mix two states of the card.
  std::lock_guard lock(FCounterLock);
  data.Inactive = FLRTInactive[c];
  for (std::size_t b = 0; b < data.SigNames.size(); ++b) data.SigNames[b] = FLRTSignalNames[c][b];
  return data;
}

void TTavroSessionItem::SetLRTInactive(int32_t card, uint32_t mask) {
  if (card < 1 || card > kLRTCards) return;
  std::lock_guard lock(FCounterLock);
  FLRTInactive[static_cast<std::size_t>(card - 1)] = mask;
}

void TTavroSessionItem::SaveLRTSignalNames() {
  if (!CanWriteSettings()) return;
  TLRTSignalNameTable names;
  {
    // The table is copied first so that FCounterLock is not held while the settings are written.
    std::lock_guard lock(FCounterLock);
    names = FLRTSignalNames;
  }
  TAppSettingsUpdate bracket(*FSettings);
  // ReadSettings picks the key layout by this version. Without the raise, it would go on looking
  // for the per-signal keys and miss the lists written below.
  FSettings->RaiseIniVersion(kSignalListVersion);
  for (int32_t card = 1; card <= kLRTCards; ++card) {
    std::string list;
    for (const std::string& name : names[static_cast<std::size_t>(card - 1)]) list += name + kNameSeparator;
    FSettings->WriteString(Key(ListKey(card)), list);
  }
}

// ---- Settings ----

void TTavroSessionItem::ReadSettings(const std::string& prefix) {
  if (!FSettings) return;
  TAppSettings& settings = *FSettings;
  // The bracket spans the whole read because reading can also write: out-of-range values are
  // replaced in the settings further down.
  TAppSettingsUpdate bracket(settings);
  TTavro_SessionItem::ReadSettings(prefix);
  Log(".ReadSettings");
  FClearBuffer.store(settings.ReadBool(Key("ClearBuffer"), true));

  if (GetOpenString().rfind(kDemoData, 0) == 0) {
    FDemoChannels.store(settings.ReadInteger(Key("DemoChannels"), FDemoChannels.load()));
    // Read as int32_t and checked before the cast: 256 cast to uint8_t first would become 0 and
    // pass as a valid mode. A value out of range leaves the mode as it was.
    const int32_t mode = settings.ReadInteger(Key("DemoMode"), FDemoMode.load());
    // The mode goes to the simulator as one command byte 0x40 + mode.
    FDemoMode.store(mode >= 0 && mode <= 7 ? static_cast<uint8_t>(mode) : FDemoMode.load());
    const int32_t rate = settings.ReadInteger(Key("DemoRate"), FDemoRate.load());
    // The rate goes as one command byte 0x20 + rate index (0..13).
    FDemoRate.store(rate >= 0 && rate <= 13 ? rate : FDemoRate.load());
    FDemoLRT.store(settings.ReadBool(Key("DemoLRT"), FDemoLRT.load()));
    FDemoVKP.store(settings.ReadBool(Key("DemoVKP"), FDemoVKP.load()));
    Log(".ReadSettings Demo: Channels=" + std::to_string(FDemoChannels.load()) +
        " Mode=" + std::to_string(FDemoMode.load()) + " Rate=" + std::to_string(FDemoRate.load()) +
        " LRT=" + BoolToStr(FDemoLRT.load()) + " VKP=" + BoolToStr(FDemoVKP.load()));
    Api().Multi_SetSimulatorOptions(FDemoLRT.load(), FDemoVKP.load());
  }

  // Starting from the defaults means that a missing key or a list that is too short leaves usable
  // names.
  TLRTSignalNameTable names = DefaultLRTSignalNameTable();
  const bool perSignalKeys = settings.GetIniVersion() < kSignalListVersion;
  for (int32_t card = 1; card <= kLRTCards; ++card) {
    auto& cardNames = names[static_cast<std::size_t>(card - 1)];
    if (perSignalKeys) {
      for (int32_t signal = 1; signal <= kLRTSignals; ++signal) {
        auto& name = cardNames[static_cast<std::size_t>(signal - 1)];
        // The default already in the table is handed in as the fallback, so each missing key costs
        // only its own name.
        name = settings.ReadString(Key(SignalKey(card, signal)), name);
      }
      continue;
    }
    std::vector<std::string> parts;
    // A list with fewer parts than signals is dropped as a whole, unlike the single keys of older
    // settings, where each name stands alone.
    SplitString(settings.ReadString(Key(ListKey(card)), ""), kNameSeparator, parts);
    if (parts.size() < static_cast<std::size_t>(kLRTSignals)) continue;  // all defaults
    // Parts beyond the card's signals are not looked at, such as an empty one left by the
    // separator after the last name.
    for (std::size_t b = 0; b < cardNames.size(); ++b) cardNames[b] = parts[b];
  }
  {
    std::lock_guard lock(FCounterLock);
    FLRTSignalNames = names;
  }

  // The settings are read into a copy without the lock, and the finished table is put in place in
  // one step under it.
  TTavro_ChannelData vkpTable = GetVKPChannelData();
  vkpTable.ReadSettings(settings, Key("VKP_"));
  {
    std::lock_guard lock(FCounterLock);
    FVKPChannelData = vkpTable;
  }
  // This goes through the setter and not a plain store, because the partner session has to get the
  // flag and the VKP store the matching calibration.
  SetUseDeviceCalibration(settings.ReadBool(Key("UseDeviceCalibration"), FUseDeviceCalibration.load()));
  const std::string description = settings.ReadString(Key("VVKP_Description"), "");
  TTavro_ChannelData vkpVirtualTable = GetVKPVirtualChannelData();
  vkpVirtualTable.ReadSettings(settings, Key("VVKP_"));
  {
    std::lock_guard lock(FCounterLock);
    FVKPVirtualChannelData = vkpVirtualTable;
    FVKPVirtualDescription = description;
  }
  ReadVKPVirtualChannelFactors();
  // Asked for only after the factor rows have been read. The result then replaces the Count that
  // came with the table from the settings.
  const int32_t virtualCount = GetVKPVirtualChannelCount();
  FVKPVirtualCountRead.store(virtualCount);
  {
    std::lock_guard lock(FCounterLock);
    FVKPVirtualChannelData.Count = virtualCount;
  }
  Log(".ReadSettings VirtualVKPChannelCount=" + std::to_string(virtualCount));

  int32_t rawIndex = -1;
  // Needed beside rawIndex: after a failed conversion rawIndex still holds -1, which is a valid
  // value, and the unreadable text would stay in the settings.
  bool rawIndexRead = true;
  try {
    rawIndex = settings.ReadInteger(Key("RawIntervalIndex"), -1);
  } catch (const ESettingsConvertError&) {
    rawIndexRead = false;  // a hand-edited text: not set
  }
  if (!rawIndexRead || rawIndex < -1 || rawIndex > 13) {
    // An index past the rate table would select no interval at all.
    LogErr(".ReadSettings RawIntervalIndex=" + std::to_string(rawIndex) + " out of range -> -1");
    rawIndex = -1;
    // The corrected value is written back, so 14 becomes -1 in the settings too and is not
    // reported again at the next read.
    settings.WriteInteger(Key("RawIntervalIndex"), rawIndex);
  }
  FRawIntervalIndex.store(rawIndex);
  FRawAvg.store(settings.ReadBool(Key("RawAvg"), false));
  Log(".ReadSettings RawIntervalIndex=" + std::to_string(rawIndex) + ", RawAvg=" + BoolToStr(FRawAvg.load()));
  SetRef20MHz(settings.ReadBool(Key("Ref20MHz"), false));
  // Without a stored key the option follows the expert mode. GetReport tests both, so a stored
  // true has no effect while that mode is off.
  FReportStruct.store(settings.ReadBool(Key("ReportStruct"), settings.ProfiMode()));
  // kNoUserID is both the default and the upper limit. The range is checked before the cast to
  // uint8_t, which would turn 256 into user 0.
  int32_t userID = settings.ReadInteger(Key("UserID"), kNoUserID);
  if (userID < 0 || userID > kNoUserID) {
    LogErr(".ReadSettings UserID=" + std::to_string(userID) + " out of range -> " +
           std::to_string(kNoUserID));
    userID = kNoUserID;
    settings.WriteInteger(Key("UserID"), userID);
  }
  FUserID.store(static_cast<uint8_t>(userID));
  Log(".ReadSettings END");
}

void TTavroSessionItem::SaveSettings(const std::string& prefix) {
  if (!FSettings) return;
  TAppSettings& settings = *FSettings;
  // SaveLRTSignalNames and SaveVKPVirtualChannels open brackets of their own inside this one, so
  // brackets have to nest.
  TAppSettingsUpdate bracket(settings);
  TTavro_SessionItem::SaveSettings(prefix);
  Log(".SaveSettings");
  settings.WriteBool(Key("ClearBuffer"), FClearBuffer.load());
  if (GetOpenString().rfind(kDemoData, 0) == 0) {
    // A store without channels (reset, no data yet) leaves the last count.
    const int32_t channels = FQMJData ? FQMJData->GetChannelCount() : 0;
    settings.WriteInteger(Key("DemoChannels"), channels > 0 ? channels : FDemoChannels.load());
    std::optional<TTavroHeader> header;
    {
      // One copy under the lock makes mode and rate come from the same header, and the lock is
      // free again before the writes.
      std::lock_guard lock(FStateLock);
      header = FHeader;
    }
    // Before the first header (a close while the simulator has not answered
    // yet) the values read or set stand: the settings file is written anew
    // and would otherwise lose the operator's rate.
    settings.WriteInteger(Key("DemoMode"), header ? header->Mode() : FDemoMode.load());
    settings.WriteInteger(Key("DemoRate"), header ? header->RateIndex() : FDemoRate.load());
    settings.WriteBool(Key("DemoLRT"), FDemoLRT.load());
    settings.WriteBool(Key("DemoVKP"), FDemoVKP.load());
  }
  SaveLRTSignalNames();
  GetVKPChannelData().SaveSettings(settings, Key("VKP_"));
  settings.WriteBool(Key("UseDeviceCalibration"), FUseDeviceCalibration.load());
  settings.WriteString(Key("VVKP_Description"), GetVKPVirtualDescription());
  // Has to follow the description: with no virtual channels it deletes the keys that start with
  // VVKP_, the description just written among them.
  SaveVKPVirtualChannels();
  settings.WriteInteger(Key("RawIntervalIndex"), FRawIntervalIndex.load());
  settings.WriteBool(Key("RawAvg"), FRawAvg.load());
  settings.WriteBool(Key("Ref20MHz"), FRef20MHz.load());
  settings.WriteBool(Key("ReportStruct"), FReportStruct.load());
  settings.WriteInteger(Key("UserID"), FUserID.load());
}

void TTavroSessionItem::SetRef20MHz(bool value) {
  // Setting and comparing are one step. An unchanged value ends here, with no write, no log line
  // and no call to the data store.
  if (FRef20MHz.exchange(value) == value) return;
  if (CanWriteSettings()) FSettings->WriteBool(Key("Ref20MHz"), value);
  Log(std::string(".SetRef20MHz ") + BoolToStr(value));
  if (FQMJData) FQMJData->SetRef20MHz(value);
}

// ---- Tool requests ----

void TTavroSessionItem::ReadToolsData(std::string& text, uint8_t count, int32_t& len) {
  std::string buffer;
  // A negative length stays in len as the sign of failure, with text left empty.
  len = Api().Multi_ReadToolsData(GetMultiID(), count, buffer);
  text.clear();
  if (len < 0) {
    LogErr(".ReadToolsData(" + std::to_string(count) + ") failed: " + BufferToString(buffer));
    return;
  }
  // Never more than asked for, nor more than the API handed back.
  if (len > count) len = count;
  // With count 64, an API result of 80 and a buffer of 50 bytes, len goes from 80 to 64 and then
  // to 50, so text and len agree.
  if (static_cast<std::size_t>(len) > buffer.size()) len = static_cast<int32_t>(buffer.size());
  text = buffer.substr(0, static_cast<std::size_t>(len));
}

void TTavroSessionItem::ReadToolsString(std::string& text, int32_t& result, int32_t& len) {
  std::string buffer;
  result = Api().Multi_GetToolsData(GetMultiID(), buffer);
  text = BufferToString(buffer);
  // Taken from the raw buffer and capped, so it need not equal the length of text. Callers have to
  // test result first: a failure clears text but not len.
  len = static_cast<int32_t>(std::min(buffer.size(), kMaxToolsText));
  if (result != mrOk) {
    LogErr(".ReadToolsString failed: " + text);
    text.clear();
    return;
  }
  if (len > 0) Log(".ReadToolsString len=" + std::to_string(len) + ": " + text);
}

bool TTavroSessionItem::RequestConnectedUser() {
  const TMultiResultCode result = Api().Multi_RequestConnectedUser(GetMultiID());
  if (result == mrOk) return true;
  LogErr(".RequestConnectedUser failed=" + std::to_string(result));
  return false;
}

bool TTavroSessionItem::ResetDevice() {
  const TMultiResultCode result = Api().Multi_ResetDevice(GetMultiID());
  if (result == mrOk) return true;
  LogErr(".ResetDevice failed=" + std::to_string(result));
  return false;
}

void TTavroSessionItem::GetStatistics(TTavro_Statistics& statistics) {
  Api().Multi_GetStatistics(statistics, GetMultiID());
}

void TTavroSessionItem::TestSimulateDataLoss() {
  Log(".TestSimulateDataLoss");
  Api().Multi_SimulateDataLoss(GetMultiID());
}

}  // namespace zrv
