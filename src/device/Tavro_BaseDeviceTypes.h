// Small vocabulary of the device objects: how a device is connected, which
// start state it reported, and their names in log lines and windows.
#pragma once

#include <cstdint>
#include <string>

namespace zrv {

// Connection type of a device, set by each transport when it constructs its
// base. Stored as a byte: 13 (closed-library device) has no name.
enum TTavro_ConnectionType : uint8_t {
  Tavro_Serial = 0,
  Tavro_HID = 1,
  Tavro_CDC = 2,
  Tavro_Remote = 3,
  Tavro_BinFile = 4,
  Tavro_TxtFile = 5,
  Tavro_RawFile = 6,
  Tavro_CAN_Redir = 7,
  Tavro_TCP_Device = 8,
  Tavro_TCP_Archive = 9,
  Tavro_Simul = 10,
  Tavro_FPGAUSB = 11,
  Tavro_FPGANet = 12,
  // Device driven through the maker's closed library; its text is "13".
  Tavro_ClosedLib = 13,
};

// Replay of a recorded byte stream: binary and raw recordings are poured into
// the receive buffer alike and framed by the same parsers.
inline bool IsByteStreamReplay(uint8_t type) {
  return type == Tavro_BinFile || type == Tavro_RawFile;
}

// Name of a connection type ("Tavro_CDC"); values above 12 give their number.
std::string TavroConnectionTypeToStr(uint8_t connectionType);

// Start state a device reported in its first time stamp.
enum TTavro_DeviceStartState : uint8_t {
  DeviceStart_Unknown = 0,
  DeviceStart_ColdStart = 1,
  DeviceStart_WarmStart = 2,
};

// "unknown", "ColdStart", "WarmStart"; any other value gives an empty text.
std::string DeviceStartStateToStr(uint8_t state);

// The peer (processor) type is TTavro_PeerType of foundation/Tavro_DeviceInfo.h.

// FPGA vendor codes (texts: FpgaVendorToStr).
namespace TavroFpga {
inline constexpr uint8_t Unknown = 0;
inline constexpr uint8_t Cleared = 1;
inline constexpr uint8_t Altera = 2;
inline constexpr uint8_t MicroSemi = 3;
}  // namespace TavroFpga

}  // namespace zrv
