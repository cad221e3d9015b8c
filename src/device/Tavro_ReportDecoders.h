// Report decoders: turn the payload of one device report into a report line
// (report id as 4 hexadecimal digits, then the values as text) or into a
// report record, for every device generation (Coldfire 7-byte values, ESP
// 8-byte doubles, FPGA 16-byte phases, the simulator, text reports, VKP).
//
// The decoders are free functions. What spans reports (header word, phase
// wrap counters, packed slices, data and time-stamp counters) lives in a
// TDecoderState that the source object owns; the few services of the source,
// its device and its report device reach the decoders through IDecoderSource.
// They run on the thread that retrieves the source's reports, one retrieval
// per source at a time, and take no lock of their own.
//
// Every length and table index comes from the device and is checked: a short
// or unknown payload becomes an error report ("7FF0; ..." on the line path,
// an Error record on the record path), never an over-read.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/Format.h"

namespace zrv {

struct TTavro_ReportStruct;

inline constexpr int kDecoderChannels = 24;

// Header words that the decoders treat specially.
inline constexpr uint32_t kNoDataHeader = 0x10000;  // DataHeader / LastReportHeader before the first report
inline constexpr int32_t kVKPSyncErrorHeader = 0x7F90;
inline constexpr int32_t kDecodeErrorHeader = 0x7FF0;

// Peer types the decoders tell apart.
inline constexpr uint8_t kDecoderPeerColdfire = 1;
inline constexpr uint8_t kDecoderPeerESP = 2;

// Per-source decoder state; the source object owns one and keeps it for its
// whole life. The report checks of the source read and move the same fields.
struct TDecoderState {
  int32_t HeaderWord = 0;                     // header of the report being decoded; 0x7F90 = VKP sync error
  uint32_t LastReportHeader = kNoDataHeader;  // last data or time-stamp report
  uint32_t DataHeader = kNoDataHeader;        // HeaderWord and 0x7FFF of the last data report
  bool IsPacked = false;
  bool IsDataReport = false;
  bool ReSynced = false;
  bool Keep7016Timestamps = false;
  bool FirstTimestampReceived = false;
  uint32_t TimestampCounter = 0;
  bool DataCheckActive = false;
  std::string PackedData;  // slices of the current packed report not yet delivered (current one first)
  int32_t PackCount = 0;   // slices still to deliver
  int32_t PackedItemLen = 0;
  int32_t VKPMode = 0;  // 0 = by length, 1 = single 6-byte value, 2 = 7-byte items
  bool AllowMode6 = false;
  bool ReportLog = false;
  int32_t Divisor7901 = 1000;
  TFormatSettings FormatSettings;  // its decimal separator goes into every value text
  uint32_t IgnoreDataCounter = 0;
  uint32_t DataPerSecondCounter = 0;
  uint32_t LastDataPerSecond = 0;
  uint32_t IgnoreDataStart = 0;
  // Per channel (index 0 is channel 1).
  std::array<int64_t, kDecoderChannels> WrapCount{};
  std::array<double, kDecoderChannels> LastValue{};
  std::array<int32_t, kDecoderChannels> LastExponent{};
  std::array<int32_t, kDecoderChannels> LastTopBits{};
  std::array<uint8_t, kDecoderChannels> Decimals{};
  std::array<double, kDecoderChannels> LastESPValue{};
  std::array<double, kDecoderChannels> VKPValue{};

  // The channel part of the source's phase-data reset: wrap counts, last
  // values, exponents, top bits and ESP values back to 0.
  void ClearPhaseState();
};

// What the decoders need of the source object, its device and its report
// device. The source implements it; answers for "no device" are given.
class IDecoderSource {
 public:
  virtual ~IDecoderSource() = default;

  virtual TDecoderState& DecoderState() = 0;
  // The source's logger and log prefix ("TSourceItem[n]").
  virtual int32_t LogId() const = 0;
  virtual std::string Name() const = 0;

  // Source services.
  virtual void ResetTimestampDataCounter() = 0;
  virtual void ReSync() = 0;
  // The data-rate check at a time stamp; its error text, empty when fine.
  virtual std::string CheckDataPerSecondCounter(bool withPrefix) = 0;
  virtual void SetIsVKPonly(bool on) = 0;
  // Clearing also resets the source's phase data.
  virtual void SetReferenceClockError(bool on) = 0;
  // The report-data recording: writes the line followed by CR LF while it runs.
  virtual void RecordReportLine(const std::string& line) = 0;
  // Version text of the source layer (Multi_GetLibraryVersion).
  virtual std::string LibraryVersion() = 0;

  // Device and report device.
  virtual bool HasDevice() const = 0;
  virtual uint8_t PeerType() const = 0;     // 0 without device
  virtual uint8_t UserID() const = 0;       // 255 = none
  virtual int32_t ReceivedSec() const = 0;  // 0 without device
  virtual void SetReceivedSec(int32_t sec) = 0;
  virtual void AddTransmitBufferOverflow() = 0;
  // The device's text of a 16-byte user table (TTavro_BaseDevice.UsersToText),
  // with the own server address for a Remote connection.
  virtual std::string UsersToText(const std::string& data) = 0;
  // TTavro_BaseDevice.Check7902Report of a 0x7902 payload.
  virtual std::string Check7902Report(const std::string& data) = 0;
  // The report device's VKP-only test (false without device).
  virtual bool IsVKPOnly() const = 0;
};

// ---- Tables ------------------------------------------------------------------

// Decimals of a 7-byte value by its exponent e (1..16).
inline constexpr std::array<uint8_t, 17> ExponentDecimals = {11, 11, 11, 11, 10, 10, 10, 9, 9,
                                                             9,  8,  8,  8,  7,  7,  7,  7};
// Interval scaling of average modes by interval index i = 14 * bit 1 + rate index.
inline constexpr std::array<uint8_t, 21> IntervalShift = {0,  1,  3,  4, 5,  6,  7,  8,  9,  10, 11,
                                                          13, 14, 15, 8, 15, 15, 15, 15, 15, 15};
inline constexpr std::array<uint32_t, 21> IntervalDivisor = {1,   2,     5,     10,    20,    50,    100,
                                                             200, 500,   1000,  2000,  5000,  10000, 20000,
                                                             250, 25000, 25000, 25000, 31250, 31250, 31250};
// Decimals of an ESP value by its 4-bit code c.
inline constexpr std::array<uint8_t, 16> ESPDecimals = {11, 11, 11, 10, 10, 10, 10, 9,
                                                        9,  9,  8,  8,  8,  7,  7,  7};
// Wrap modulus of an ESP phase: 2^(18 + c) for c = 0..14, 0 for 15.
uint64_t ESPModulus(int code);

// ---- Header checks ---------------------------------------------------------------
// Each sets HeaderWord, IsPacked, IsDataReport and DataHeader and returns the
// payload after the header. A report too short for its header gives false,
// HeaderWord 0x7FF0, no data report and an empty payload.

// Binary header with packed reports (first byte 0xF0..0xFF), the lost-data
// flag and the channel limit. wide selects 8-byte values (the simulator); ESP
// peers always use 8.
bool CheckHeader(std::string& rest, IDecoderSource& source, std::string_view data, bool wide);
// 2-byte header of ESP reports.
bool CheckESPHeader(std::string& rest, IDecoderSource& source, std::string_view data);
// "hhhh;" header of a text report; the rest is trimmed. Throws
// std::invalid_argument when the text does not begin with 4 hexadecimal digits.
void CheckASCIIHeader(std::string& rest, IDecoderSource& source, std::string_view text);

// ---- Line path ----------------------------------------------------------------------
// Each returns the report line through its first argument; empty means that
// there is nothing to report.

// Coldfire and ESP binary report with its header (USB, serial, recordings).
void ProcessBinReport(std::string& line, IDecoderSource& source, std::string_view data);
// FPGA report with its 2-byte header.
void ProcessFPGAReport(std::string& line, IDecoderSource& source, std::string_view data);
// Simulator report with its 2-byte header, or a "7902" text.
void ProcessDemoReport(std::string& line, IDecoderSource& source, std::string_view data);
// Next slice of a packed report; called while PackCount is not 0.
void ProcessPackedReport(std::string& line, IDecoderSource& source);
// Tracking for a report that arrived as text; the line is not changed.
void ProcessTxtReport(IDecoderSource& source, std::string_view line);
// Payload after the header, by mode and id (Coldfire and ESP).
void ProcessBinData(std::string& line, IDecoderSource& source, std::string_view data);
void ProcessESPBinData(std::string& line, IDecoderSource& source, std::string_view data);

// ---- Value decoders and text builders --------------------------------------------------
// The header word is the source's HeaderWord; counts are the payload length
// divided by the value size, at most 24.

int DecodeQMJPhases(IDecoderSource& source, std::string_view data);
void QMJPhasesToText(IDecoderSource& source, std::string_view data, std::string& line);
int DecodeFrequencies(IDecoderSource& source, std::string_view data);
void FrequenciesToText(IDecoderSource& source, std::string_view data, std::string& line);
int DecodeSignedValues(IDecoderSource& source, std::string_view data);
void SignedValuesToText(IDecoderSource& source, std::string_view data, std::string& line);
void RawWordsToText(IDecoderSource& source, std::string_view data, std::string& line);
void ESPRawWordsToText(std::string& text, IDecoderSource& source, std::string_view data);
void ReadESPPhase(std::string& text, IDecoderSource& source, std::string_view data);
void ReadESPValues(std::string& text, IDecoderSource& source, std::string_view data);
void ReadESPFrequencies(IDecoderSource& source, std::string_view data, std::string& line);
// Value of a 7-byte VKP item at position p (the last item of a report is 1);
// NaN for an item that fails its validity test.
double DecodeVKPItem(std::string_view item, int position);
// VKP payload of the record path into VKPValue; the number of values.
int ReadVKP(IDecoderSource& source, std::string_view data);
void DemoValuesToText(IDecoderSource& source, std::string_view data, std::string& line);
// FPGA phase report from its bytes (2 header bytes, then 16-byte phases).
void ConvertFPGAPhaseReport(std::string& line, std::string_view data, uint32_t header,
                            const TFormatSettings& formatSettings);

// ---- Record path ----------------------------------------------------------------------------
// Text reports after CheckASCIIHeader; a number that does not convert throws
// std::invalid_argument, which the caller handles.
void ConvertAsciiQMJMeasurmentReport(TTavro_ReportStruct& record, IDecoderSource& source,
                                     std::string_view text);
void ConvertAsciiVKPMeasurmentReport(TTavro_ReportStruct& record, IDecoderSource& source,
                                     std::string_view text);
void ConvertAsciiMessageReport(TTavro_ReportStruct& record, IDecoderSource& source, std::string_view text);
void ConvertAscii7EFFReport(TTavro_ReportStruct& record, IDecoderSource& source, std::string_view text);
// Coldfire binary payloads after CheckHeader.
void ConvertBinMeasurementReport(TTavro_ReportStruct& record, IDecoderSource& source, std::string_view data);
void ConvertBinVKPReport(TTavro_ReportStruct& record, IDecoderSource& source, std::string_view data);
void ConvertBinMessageReport(TTavro_ReportStruct& record, IDecoderSource& source, std::string_view data);
// Rework of records built by the report device; records they do not handle
// are copied unchanged.
void ProcessESPreport(TTavro_ReportStruct& out, IDecoderSource& source, const TTavro_ReportStruct& in);
void ProcessESP_VKPreport(TTavro_ReportStruct& out, IDecoderSource& source, const TTavro_ReportStruct& in);
void ProcessESPUsersReport(TTavro_ReportStruct& out, IDecoderSource& source, const TTavro_ReportStruct& in);
void ProcessYDWReport(TTavro_ReportStruct& out, IDecoderSource& source, const TTavro_ReportStruct& in);

}  // namespace zrv
