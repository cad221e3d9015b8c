// What the program knows about one physical device (one entry per serial
// number in a process-wide list), the statistics a device keeps about its
// buffers, the high-resolution (FHR) channel settings of a counter, the small
// name tables of the device layer and the helpers for 24-channel vectors.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Format.h"

namespace zrv {

inline constexpr int ChannelCount = 24;
// A vector of 24 channel values (nominal frequencies, calibration values, ...).
using TChannelValues = std::array<double, ChannelCount>;

// Processor of a device. Stored as a byte; other values can arrive.
enum class TTavro_PeerType : uint8_t { Unknown = 0, Coldfire = 1, ESP = 2, YDW = 3 };
std::string PeerTypeToStr(TTavro_PeerType PeerType);

// FPGA vendor code: 0 unknown, 1 cleared, 2 Altera, 3 MicroSemi.
std::string FpgaVendorToStr(uint8_t Vendor);

enum class TTavro_SessionKind : uint8_t { Counter = 0, TCW122B_CM = 1, LabJackT4 = 2, RawQMJ = 3, YDW = 4 };
bool IsDeviceSessionKind(TTavro_SessionKind Kind);
bool IsSensorSessionKind(TTavro_SessionKind Kind);

// Identity of one device. A plain value: the list hands out copies.
class TTavro_DeviceInfo {
 public:
  TTavro_DeviceInfo();

  std::string GetUser(int Index) const;  // 1..4; empty outside
  void SetUser(int Index, const std::string& Name);
  std::string GetUserU2(int Index) const;
  void SetUserU2(int Index, const std::string& Name);

  int32_t GetFirmwareVersion() const { return FirmwareVersion; }
  int32_t GetFirmwareVersionU2() const { return FirmwareVersionU2; }
  TTavro_PeerType GetPeerType() const { return PeerType; }
  int32_t GetSerialNumber() const { return SerialNumber; }
  bool GetIsGPL() const { return IsGPL; }
  const std::string& GetMAC() const { return MAC; }
  int32_t GetIndex() const { return Index; }

  // Each rebuilds the MAC text.
  void SetFirmwareVersion(int32_t V);
  void SetFirmwareVersionU2(int32_t V);
  void SetPeerType(TTavro_PeerType P);
  void SetSerialNumber(int32_t S);
  void SetIsGPL(bool B) { IsGPL = B; }

  double GetNomFreq(int Index) const;  // 1..24; 0 outside
  void SetNomFreq(int Index, double Value);
  void GetNomFreqs(TChannelValues& Values) const { Values = NomFreq; }
  std::string NomFreqsToText() const;

  std::string ToString() const;

  // Read and written directly by their users.
  double StartTime;  // local start of the device's ms clock; NaN until known
  double StartUTC;   // the same in UTC
  uint32_t HardFeature = 0;
  std::string IP;
  std::string Mask;

 private:
  friend class TTavro_DeviceInfoList;
  void RebuildMAC();

  std::array<std::string, 4> User;
  std::array<std::string, 4> UserU2;
  int32_t FirmwareVersion = 0;
  int32_t FirmwareVersionU2 = 0;
  int32_t Index = 0;
  bool IsGPL = false;
  std::string MAC;
  TChannelValues NomFreq{};
  TTavro_PeerType PeerType = TTavro_PeerType::Unknown;
  int32_t SerialNumber = -1;
};

// The process-wide list of device infos, keyed by serial number. Device
// threads fill it while sessions and dialogs read it: every operation takes
// the list's lock, readers get copies, and writers change an entry in place
// through Update. Entries are never removed, so an index stays valid.
class TTavro_DeviceInfoList {
 public:
  // A copy of the entry with that serial number (its Index set); none when unknown.
  std::optional<TTavro_DeviceInfo> FindBySerial(int32_t Serial) const;
  // -1 for serial number -1; the index of the entry already listed for that
  // serial number (Info is not added); else Info is appended and its index returned.
  int32_t AddInfo(const TTavro_DeviceInfo& Info);
  // Runs Change on the listed entry under the lock; false when there is none.
  // Change must not call back into the list. Serial number and index stay.
  bool Update(int32_t Serial, const std::function<void(TTavro_DeviceInfo&)>& Change);
  int32_t Count() const;
  std::vector<TTavro_DeviceInfo> Snapshot() const;

 private:
  mutable std::mutex Lock;
  std::vector<TTavro_DeviceInfo> Items;
};

// ---- buffer and device statistics ----

struct TTavro_BufferStatistics {
  uint32_t Amount = 0;
  uint32_t High = 0;  // highest fill since the buffer was last empty
  uint32_t AllTimeHigh = 0;
  double AllTimeHighDate = 0;
  bool Changed = false;  // AllTimeHigh or Overflows changed
  int32_t Overflows = 0;
  double OverflowDate = 0;

  void Clear() { *this = TTavro_BufferStatistics{}; }
  void SetAmount(uint32_t N);
  void AddOverflow();
  bool TakeChanged();
  void Assign(const TTavro_BufferStatistics& Other) { *this = Other; }
  std::string ToText() const;
};

struct TTavro_Statistics {
  TTavro_BufferStatistics ReceiveBuffer;
  int64_t TotalBytes = 0;
  TTavro_BufferStatistics TransmitBuffer;  // the device's own buffer
  int32_t ReSyncs = 0;
  double ReSyncDate = 0;
  double RunningSince = 0;
  int64_t DeviceMs = -1;  // first device time in ms; -1 until known
  bool ServerRunning = false;
  int32_t ServerClientCount = 0;
  std::string ServerDataPerClient;

  void Clear();
  void Reset();  // Clear, running since now; ServerRunning stays
  void AddTotalBytes(int64_t N) { TotalBytes += N; }
  void AddReSync();
  void SetFirstDeviceMs(int64_t Ms);
  std::string ToText() const;
};

// ---- FHR settings ----

struct TFHRChannel {
  double F1 = 0;
  double F2 = 0;
  long double Factor = 1.0L;  // 1e7 / (F1 - F2), or 1
  bool Enabled = false;

  void Clear() { *this = TFHRChannel{}; }
  void CalcFactor();
  std::string ToText(const TFormatSettings& FormatSettings) const;
  // False with fewer than three fields; throws std::invalid_argument (with
  // the conversion error's message) for a number that cannot be read.
  bool FromText(std::string_view Text, const TFormatSettings& FormatSettings);
  bool IsEqual(const TFHRChannel& Other) const;
};

struct TFHRSettings {
  std::string ErrorText;
  std::array<TFHRChannel, ChannelCount> Channel{};  // channel i at Channel[i - 1]
  int32_t EnabledCount = 0;
  TFormatSettings FormatSettings;
  bool Changed = false;

  void Clear();
  std::string ToText() const;
  // False with ErrorText "Format error" or the conversion error's message;
  // channels read before the failure keep their values.
  bool FromText(std::string_view Text);
  bool IsEqual(const TFHRSettings& Other) const;
  void UpdateFactors();
};

// ---- 24-channel vectors ----

void ClearChannelValues(TChannelValues& Values);
std::string ChannelValuesToSpacedText(const TChannelValues& Values);
// "[" + the first Count values joined by ";" + "]"; all 24 when Count is negative or above 24.
std::string ChannelValuesToText(const TChannelValues& Values, int Count);
// Reads the first parts (at most 24) of Text split at ";"; later values stay.
// Throws std::invalid_argument for a part that is no number.
void TextToChannelValues(TChannelValues& Values, std::string_view Text,
                         const TFormatSettings& FormatSettings);
// Groups of 4 bytes, big-endian signed, divided by Divisor; -1 gives 0, and
// data made only of 0x00 or only of 0xFF bytes gives zeros.
void BEInt32BytesToChannelValues(TChannelValues& Values, std::string_view Data, double Divisor);

}  // namespace zrv
