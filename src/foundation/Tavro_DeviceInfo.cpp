/*
 * Holds device records, buffer and connection statistics, FHR channel settings and the text forms
 * of per-channel values. A device's MAC is derived data: the setters for serial number, peer type
 * and firmware versions rebuild it. TTavro_DeviceInfoList guards its entries with one lock and
 * hands out copies, so a stored entry is changed through Update. FHR settings are first read with
 * FromText and then need UpdateFactors, which computes the factors and counts the enabled
 * channels.
 */
#include "foundation/Tavro_DeviceInfo.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "foundation/App_CommonTypes.h"

namespace zrv {
namespace {

// The maker's 36-bit MAC block (IEEE MA-S); the low 12 bits of a device's
// address are the low 12 bits of its serial number.
constexpr std::string_view kMakerMacBlock = "70:B3:D5:1A:7";
// ESP modules before firmware 130 keep the address of their radio module.
constexpr std::string_view kEspMacPrefix = "24:0A:C4";
constexpr std::string_view kUnknownMac = "xx:xx:xx:xx:xx:xx";
constexpr int kFirstEspFirmwareWithMakerMac = 130;

bool ValidUserIndex(int index) {
  return index >= 1 && index <= 4;
}
bool ValidChannel(int index) {
  return index >= 1 && index <= ChannelCount;
}

// Parts between separators; consecutive separators give empty parts, a
// separator at the end no empty last part, an empty text no part.
std::vector<std::string_view> SplitParts(std::string_view text, char sep) {
  // The parts are views into text, so text must outlive them. "1;;2;" gives "1", "" and "2".
  std::vector<std::string_view> parts;
  while (!text.empty()) {
    const auto pos = text.find(sep);
    if (pos == std::string_view::npos) {
      parts.push_back(text);
      break;
    }
    parts.push_back(text.substr(0, pos));
    text.remove_prefix(pos + 1);
  }
  return parts;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

double ReadNumber(std::string_view part, const TFormatSettings& fs) {
  double value = 0;
  if (!TryStrToFloat(std::string(part), value, fs)) {
    throw std::invalid_argument(fmt::format("'{}' is not a valid floating point value", part));
  }
  return value;
}

// Either "." or "," is taken as the decimal separator.
double ReadEitherSeparator(std::string_view part) {
  // Stored text thus reads the same under either convention: "1,5" and "1.5" both give 1.5.
  std::string text(part);
  for (char& c : text) {
    if (c == ',') c = '.';
  }
  TFormatSettings dot;
  dot.DecimalSeparator = '.';
  double value = 0;
  if (!TryStrToFloat(text, value, dot)) {
    throw std::invalid_argument(fmt::format("'{}' is not a valid floating point value", part));
  }
  return value;
}

std::string JoinNames(const std::array<std::string, 4>& names) {
  return names[0] + ";" + names[1] + ";" + names[2] + ";" + names[3];
}

}  // namespace

std::string PeerTypeToStr(TTavro_PeerType PeerType) {
  switch (PeerType) {
    case TTavro_PeerType::Unknown:
      return "unknown";
    case TTavro_PeerType::Coldfire:
      return "Coldfire";
    case TTavro_PeerType::ESP:
      return "ESP";
    default:
      return {};
  }
}

std::string FpgaVendorToStr(uint8_t Vendor) {
  static constexpr const char* kNames[] = {"unknown", "cleared", "Altera", "MicroSemi"};
  return Vendor < 4 ? kNames[Vendor] : "";
}

bool IsDeviceSessionKind(TTavro_SessionKind Kind) {
  return Kind == TTavro_SessionKind::Counter || Kind == TTavro_SessionKind::YDW;
}

bool IsSensorSessionKind(TTavro_SessionKind Kind) {
  return Kind == TTavro_SessionKind::TCW122B_CM || Kind == TTavro_SessionKind::LabJackT4;
}

// ---- TTavro_DeviceInfo ----

TTavro_DeviceInfo::TTavro_DeviceInfo()
    : StartTime(std::numeric_limits<double>::quiet_NaN()),
      StartUTC(std::numeric_limits<double>::quiet_NaN()),
      MAC(kUnknownMac) {
  // The start times begin as NaN, meaning not known; ToString tests StartUTC for it before
  // formatting a date.
  User.fill("unknown");
  UserU2.fill("unknown");
}

// Index runs from 1 to 4, one above the array position. Another index reads as an empty name, and
// SetUser ignores it.
std::string TTavro_DeviceInfo::GetUser(int Index) const {
  return ValidUserIndex(Index) ? User[Index - 1] : "";
}

void TTavro_DeviceInfo::SetUser(int Index, const std::string& Name) {
  if (ValidUserIndex(Index)) User[Index - 1] = Name;
}

std::string TTavro_DeviceInfo::GetUserU2(int Index) const {
  return ValidUserIndex(Index) ? UserU2[Index - 1] : "";
}

void TTavro_DeviceInfo::SetUserU2(int Index, const std::string& Name) {
  if (ValidUserIndex(Index)) UserU2[Index - 1] = Name;
}

// MAC depends on this field, so the setter rebuilds it; assigning the field alone would leave MAC
// stale.
void TTavro_DeviceInfo::SetFirmwareVersion(int32_t V) {
  FirmwareVersion = V;
  RebuildMAC();
}

void TTavro_DeviceInfo::SetFirmwareVersionU2(int32_t V) {
  FirmwareVersionU2 = V;
  RebuildMAC();
}

void TTavro_DeviceInfo::SetPeerType(TTavro_PeerType P) {
  PeerType = P;
  RebuildMAC();
}

void TTavro_DeviceInfo::SetSerialNumber(int32_t S) {
  SerialNumber = S;
  RebuildMAC();
}

void TTavro_DeviceInfo::RebuildMAC() {
  const auto makerMac = [this] {
    std::string low = "x:xx";
    // -1 stands for no serial number and leaves the last three digits as x. Otherwise the low 12
    // bits supply them: serial 0x1234ABC ends in A:BC. The block constant already holds the first
    // digit of the fifth byte.
    if (SerialNumber != -1) {
      const unsigned bits = static_cast<uint32_t>(SerialNumber) & 0xFFF;
      low = fmt::format("{:X}:{:02X}", bits >> 8, bits & 0xFF);
    }
    return std::string(kMakerMacBlock) + low;
  };
  if (PeerType == TTavro_PeerType::Coldfire) {
    MAC = makerMac();
  } else if (PeerType == TTavro_PeerType::ESP) {
    // The first positive version counts, FirmwareVersion before FirmwareVersionU2; without one, 0
    // stays below the limit. With -1 and 132 the version is 132, and the MAC is built from the
    // serial number.
    const int32_t version =
        FirmwareVersion > 0 ? FirmwareVersion : (FirmwareVersionU2 > 0 ? FirmwareVersionU2 : 0);
    MAC = version >= kFirstEspFirmwareWithMakerMac ? makerMac() : std::string(kEspMacPrefix) + ":xx:xx:xx";
  } else {
    MAC = kUnknownMac;
  }
}

double TTavro_DeviceInfo::GetNomFreq(int Index) const {
  return ValidChannel(Index) ? NomFreq[Index - 1] : 0.0;
}

void TTavro_DeviceInfo::SetNomFreq(int Index, double Value) {
  if (ValidChannel(Index)) NomFreq[Index - 1] = Value;
}

std::string TTavro_DeviceInfo::NomFreqsToText() const {
  std::string s;
  for (double v : NomFreq) s += FloatToStrGeneral(v) + ";";
  return s;
}

std::string TTavro_DeviceInfo::ToString() const {
  return fmt::format(
      "{}: #{:08X} Peer={} IsGPL={}: User={} UserU2={} FirmwareVersion={}, U2={} StartUTC={} "
      "HardFeature={:08X} "
      "IP={} Mask={} MAC={}",
      Index, static_cast<uint32_t>(SerialNumber), PeerTypeToStr(PeerType), BoolToStr(IsGPL), JoinNames(User),
      JoinNames(UserU2), FirmwareVersion, FirmwareVersionU2,
      std::isnan(StartUTC) ? "NaN" : DateTimeToStr(StartUTC), HardFeature, IP, Mask, MAC);
}

// ---- TTavro_DeviceInfoList ----

std::optional<TTavro_DeviceInfo> TTavro_DeviceInfoList::FindBySerial(int32_t Serial) const {
  // The result is a copy made under the lock, so changing it does not change the list.
  std::lock_guard lock(Lock);
  for (std::size_t i = 0; i < Items.size(); ++i) {
    if (Items[i].SerialNumber == Serial) return Items[i];
  }
  return std::nullopt;
}

// A serial number already in the list returns the index of its entry, which stays as it is; Info
// is not merged into it. A new entry gets its position as Index, 0 for the first. Entries without
// a serial number (-1) are refused.
int32_t TTavro_DeviceInfoList::AddInfo(const TTavro_DeviceInfo& Info) {
  if (Info.SerialNumber == -1) return -1;
  std::lock_guard lock(Lock);
  for (const auto& item : Items) {
    if (item.SerialNumber == Info.SerialNumber) return item.Index;
  }
  Items.push_back(Info);
  Items.back().Index = static_cast<int32_t>(Items.size() - 1);
  return Items.back().Index;
}

// Change works on the stored entry while the lock is held, so other threads wait for it to finish.
// False means that the serial number is not in the list and Change was not called.
bool TTavro_DeviceInfoList::Update(int32_t Serial, const std::function<void(TTavro_DeviceInfo&)>& Change) {
  std::lock_guard lock(Lock);
  for (auto& item : Items) {
    if (item.SerialNumber != Serial) continue;
    // Saved because Change may overwrite it. A changed serial number is put back through its
    // setter, which rebuilds MAC as well.
    const int32_t index = item.Index;
    Change(item);
    // The key and the position belong to the list.
    if (item.SerialNumber != Serial) item.SetSerialNumber(Serial);
    item.Index = index;
    return true;
  }
  return false;
}

int32_t TTavro_DeviceInfoList::Count() const {
  std::lock_guard lock(Lock);
  return static_cast<int32_t>(Items.size());
}

std::vector<TTavro_DeviceInfo> TTavro_DeviceInfoList::Snapshot() const {
  // The copy is complete before the lock is released, so the caller can walk through it without
  // locking.
  std::lock_guard lock(Lock);
  return Items;
}

// ---- statistics ----

void TTavro_BufferStatistics::SetAmount(uint32_t N) {
  Amount = N;
  // High is the peak since the amount was last 0, AllTimeHigh the peak across such rounds. Amounts
  // 5, 9, 3, 0, 4 give High 5, 9, 9, 0, 4, while AllTimeHigh stays at 9 from the second call on.
  if (N == 0 || N > High) High = N;
  if (High > AllTimeHigh) {
    AllTimeHigh = High;
    AllTimeHighDate = Now();
    Changed = true;
  }
}

void TTavro_BufferStatistics::AddOverflow() {
  ++Overflows;
  OverflowDate = Now();
  // An overflow starts the all-time peak afresh. High is kept, so the next amount above 0 records
  // a peak again with a new date.
  AllTimeHigh = 0;
  AllTimeHighDate = 0;
  Changed = true;
}

// Reading clears the flag, so a change is reported once; ToText prints the flag without clearing
// it.
bool TTavro_BufferStatistics::TakeChanged() {
  const bool changed = Changed;
  Changed = false;
  return changed;
}

std::string TTavro_BufferStatistics::ToText() const {
  return fmt::format("Amount={}, High={}, AllTimeHigh={}, Date={}, AllChanged={}, Overflows={}, Date={}",
                     UIntToGroupedStr(Amount, '.'), UIntToGroupedStr(High, '.'),
                     UIntToGroupedStr(AllTimeHigh, '.'), DateTimeToStr(AllTimeHighDate), BoolToStr(Changed),
                     Overflows, DateTimeToStr(OverflowDate));
}

void TTavro_Statistics::Clear() {
  *this = TTavro_Statistics{};
}

void TTavro_Statistics::Reset() {
  // Clear sets ServerRunning back to its default too, so the value is carried across the call.
  const bool serverRunning = ServerRunning;
  Clear();
  RunningSince = Now();
  ServerRunning = serverRunning;
}

void TTavro_Statistics::AddReSync() {
  ++ReSyncs;
  ReSyncDate = Now();
}

void TTavro_Statistics::SetFirstDeviceMs(int64_t Ms) {
  // -1 means that no time has been stored yet; later calls leave the first one in place.
  if (DeviceMs == -1) DeviceMs = Ms;
}

std::string TTavro_Statistics::ToText() const {
  return fmt::format(
      "ReceiveBuffer: {}, TotalBytes={} TransmitBuffer: {} ReSyncs={} at {} RunningSince {} DeviceMs={}",
      ReceiveBuffer.ToText(), IntToGroupedStr(TotalBytes, '.'), TransmitBuffer.ToText(), ReSyncs,
      DateTimeToStr(ReSyncDate), DateTimeToStr(RunningSince), IntToGroupedStr(DeviceMs, '.'));
}

// ---- FHR settings ----

void TFHRChannel::CalcFactor() {
  // Factor is 1e7 divided by the difference F1 - F2: 10000010 and 10000000 give 1e7 / 10 = 1e6. A
  // zero or two equal values give the neutral factor 1, which also avoids a division by zero.
  if (F1 != 0 && F2 != 0 && F1 != F2) {
    Factor = 1e7L / (static_cast<long double>(F1) - F2);
  } else {
    Factor = 1.0L;
  }
}

std::string TFHRChannel::ToText(const TFormatSettings& FormatSettings) const {
  const auto number = [&](double v) {
    return v == 0 ? std::string("0") : FloatToStrFixed(v, 22, 12, FormatSettings);
  };
  return number(F1) + ";" + number(F2) + ";" + (Enabled ? "1" : "0");
}

bool TFHRChannel::FromText(std::string_view Text, const TFormatSettings& /*FormatSettings*/) {
  // Clearing first keeps old values from surviving a failed call. When the second number throws,
  // F1 has already been set.
  Clear();
  const auto parts = SplitParts(Text, ';');
  if (parts.size() < 3) return false;
  F1 = ReadEitherSeparator(parts[0]);
  F2 = ReadEitherSeparator(parts[1]);
  // A channel needs two non-zero numbers to be enabled, whatever its third part says. Given those,
  // a third part other than "0" enables it.
  Enabled = F1 != 0 && F2 != 0 && Trim(parts[2]) != "0";
  return true;
}

bool TFHRChannel::IsEqual(const TFHRChannel& Other) const {
  return F1 == Other.F1 && F2 == Other.F2 && Enabled == Other.Enabled;
}

void TFHRSettings::Clear() {
  Changed = false;
  for (auto& channel : Channel) channel.Clear();
}

std::string TFHRSettings::ToText() const {
  std::string s;
  for (int i = 0; i < ChannelCount; ++i) {
    if (i > 0) s += "/";
    s += Channel[i].ToText(FormatSettings);
  }
  return s;
}

bool TFHRSettings::FromText(std::string_view Text) {
  Clear();
  ErrorText.clear();
  if (Text.empty()) return true;
  const auto parts = SplitParts(Text, '/');
  try {
    // Missing parts leave their channels cleared, and surplus parts are ignored. On an error the
    // channels read before it keep their new values.
    for (std::size_t i = 0; i < parts.size() && i < Channel.size(); ++i) {
      if (!Channel[i].FromText(parts[i], FormatSettings)) {
        ErrorText = "Format error";
        return false;
      }
    }
  } catch (const std::invalid_argument& e) {
    ErrorText = e.what();
    return false;
  }
  return true;
}

bool TFHRSettings::IsEqual(const TFHRSettings& Other) const {
  // Factor, Changed and ErrorText do not take part in the comparison.
  for (int i = 0; i < ChannelCount; ++i) {
    if (!Channel[i].IsEqual(Other.Channel[i])) return false;
  }
  return true;
}

void TFHRSettings::UpdateFactors() {
  EnabledCount = 0;
  for (auto& channel : Channel) {
    channel.CalcFactor();
    if (channel.Enabled) ++EnabledCount;
  }
}

// ---- 24-channel vectors ----

void ClearChannelValues(TChannelValues& Values) {
  Values.fill(0.0);
}

std::string ChannelValuesToSpacedText(const TChannelValues& Values) {
  std::string s;
  for (double v : Values) s += FloatToStrGeneral(v) + " ";
  return s;
}

std::string ChannelValuesToText(const TChannelValues& Values, int Count) {
  // A Count out of range stands for the whole vector; 0 is in range and gives "[]".
  if (Count < 0 || Count > ChannelCount) Count = ChannelCount;
  std::string s = "[";
  for (int i = 0; i < Count; ++i) {
    if (i > 0) s += ";";
    s += FloatToStrGeneral(Values[i]);
  }
  return s + "]";
}

void TextToChannelValues(TChannelValues& Values, std::string_view Text,
                         const TFormatSettings& FormatSettings) {
  const auto parts = SplitParts(Text, ';');
  // Values is not cleared first: entries without a part keep their old numbers, and an exception
  // leaves those already read in place.
  for (std::size_t i = 0; i < parts.size() && i < Values.size(); ++i) {
    Values[i] = ReadNumber(Trim(parts[i]), FormatSettings);
  }
}

void BEInt32BytesToChannelValues(TChannelValues& Values, std::string_view Data, double Divisor) {
  ClearChannelValues(Values);
  if (Data.empty()) return;
  // Data made up wholly of 0x00 or of 0xFF bytes leaves the vector at zero.
  if (Data.find_first_not_of('\0') == std::string_view::npos) return;
  if (Data.find_first_not_of('\xFF') == std::string_view::npos) return;
  // An incomplete last group is ignored: 10 bytes give 10 / 4 = 2 values.
  const std::size_t groups = std::min<std::size_t>(Data.size() / 4, ChannelCount);
  for (std::size_t i = 0; i < groups; ++i) {
    const auto* b = reinterpret_cast<const uint8_t*>(Data.data() + 4 * i);
    const auto v =
        static_cast<int32_t>((static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
                             (static_cast<uint32_t>(b[2]) << 8) | b[3]);
    // A group of four 0xFF bytes is -1 and reads as 0.0. With Divisor 1000, 00 00 27 10 is 10000
    // and gives 10.0, while FF FF FF FE is -2 and gives -0.002.
    Values[i] = v == -1 ? 0.0 : v / Divisor;
  }
}

}  // namespace zrv
