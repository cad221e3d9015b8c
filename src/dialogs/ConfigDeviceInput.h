// What the device configuration dialog and the remote login decide without a
// screen, free of Qt so that tables of cases test it: the change mask, the
// checks of Apply, the record built from the inputs, the key filters, the
// user list read from the counter and the login token.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "sessions/Tavro_FlashVariables.h"

namespace zrv {

// ---- Change mask ----
inline constexpr uint32_t kCfgMaskIP = 0x0004;
inline constexpr uint32_t kCfgMaskSubnet = 0x0008;
inline constexpr uint32_t kCfgMaskGateway = 0x0010;
inline constexpr uint32_t kCfgMaskHard = 0x0020;
inline constexpr uint32_t kCfgMaskCANRx = 0x0040;
inline constexpr uint32_t kCfgMaskCANTx = 0x0080;
inline constexpr uint32_t kCfgMaskName = 0x0100;
inline constexpr uint32_t kCfgMaskBaud = 0x0800;
inline constexpr uint32_t kCfgMaskPPI = 0x2000;

// Which groups the dialog shows (generation and firmware decide).
struct TConfigGroups {
  bool CFIP = false;
  bool CFNickName = false;
  bool ESPIP = false;
  bool ESPHard = false;
  bool ESPSerial = false;
  bool ESPPPI = false;
  bool CAN = false;
};
// CF: IP, nick name and CAN; ESP: IP and serial, the start condition from
// firmware 109 on, the PPI output from 114 on. CAN and serial of an ESP
// device follow its hardware word after the read.
TConfigGroups ConfigGroupsFor(bool isESP, int32_t firmwareVersion);

// The red marks of the inputs.
struct TConfigMarks {
  bool IP = false, Subnet = false, Gateway = false;
  bool DynamicIP = false, StaticIP = false;
  bool HardDefault = false, HardUser = false, HardMode = false, HardInterval = false;
  bool CANRx = false, CANRxExt = false, CANTx = false, CANTxExt = false;
  bool Name = false;  // host name (ESP) or nick name (CF)
  bool BaudRate = false;
  bool PPIInterval = false, PPIOffset = false, PPIUser = false;
};
uint32_t ConfigChangeMask(const TConfigGroups& groups, const TConfigMarks& marks);

// The inputs as typed or chosen.
struct TConfigInputs {
  std::string IP, Subnet, Gateway;  // the active address edits
  bool DynamicIP = true;
  bool HardUser = false;
  int32_t HardMode = -1;  // combo index, -1 none
  int32_t HardInterval = -1;
  std::string CANRx, CANTx;
  bool CANRxExt = false, CANTxExt = false;
  std::string Name;
  std::string BaudRate;
  bool PPIUser = false;
  int32_t PPIInterval = -1;
  std::string PPIOffset = "0";
};

// Which input failed first (the dialog focuses it).
enum class TConfigField : uint8_t { None, IP, Subnet, Gateway, CANRx, CANTx, Name, BaudRate, PPIOffset };

// The checks of Apply in the dialog's order, ", " between messages; empty
// when all pass. Names must be 1..40 ASCII letters, digits or '-' (pasting
// bypasses the key filter).
std::string CheckConfigInputs(const TConfigGroups& groups, const TConfigInputs& in,
                              TConfigField& firstFailing);

// Milliseconds of a PPI interval index (0 "no PPI" gives 1).
uint32_t PPIIntervalMs(int32_t index);
// The 1..40 character name rule.
bool IsValidDeviceName(const std::string& name);
// A hexadecimal CAN id of 1..8 digits.
bool ParseCANId(const std::string& text, uint32_t& value);

// The hardware-feature word of the inputs (start condition in the top byte).
uint32_t HardFeatureInput(const TTavro_FlashVariables& config, const TConfigGroups& groups,
                          const TConfigInputs& in);

// The record to write: config with the inputs (checked before) and the mask
// in Flags.
TTavro_FlashVariables GetConfigFromInputs(const TTavro_FlashVariables& config, const TConfigGroups& groups,
                                          const TConfigInputs& in, uint32_t mask);

// The inputs as the record shows them (what Esc restores).
TConfigInputs ConfigToInputs(const TTavro_FlashVariables& config, bool isESP);
// "0000ABCD": id without bit 31.
std::string CANIdText(uint32_t id);

// ---- Key filters: the character that enters, or 0 (dropped) ----
inline constexpr char kKeyCtrlC = 3;
inline constexpr char kKeyBackspace = 8;
inline constexpr char kKeyCtrlV = 22;
inline constexpr char kKeyEsc = 27;
// Digits, '.', Ctrl+C, Backspace, Ctrl+V; ',' becomes '.'.
char IpKeyFilter(char key);
// Digits, A-F, a-f and the three control keys.
char HexKeyFilter(char key);
// A-Z, a-z, digits, '-' and the three control keys.
char NameKeyFilter(char key);
// Digits and the three control keys.
char BaudKeyFilter(char key);

// ---- Users connected to the counter ----
struct TConnectedUsers {
  bool Valid = false;         // a full 16-byte reply
  int32_t Count = 0;          // slots in use
  std::string MessageLine;    // "Connected users:   1: usb (me)  2: ---..."
  std::string QuestionLines;  // "\r\n          1:  usb (me)..."
};
// reply: the 16 bytes of the four slots; connectionType of this session
// (0 USB, 1 serial, 2 network, 5 CAN); serverAddress: the data server of a
// network source. The significant byte of a slot is the last on the CF
// generation, the first on ESP. A shorter reply is not valid.
TConnectedUsers ParseConnectedUsers(const std::string& reply, bool isESP, int32_t connectionType,
                                    const std::string& serverAddress);

// ---- Remote login ----
inline constexpr uint32_t kLoginKey = 0x3C7D24B1;
// The 8 token bytes of number and random (0..2147483646): r3 r2 a2 a1 r1 a0
// r0 a3 with a = number xor key.
std::string BuildLoginToken(uint32_t number, uint32_t random);
// $85 $12 + token.
std::string LoginCommand(const std::string& token);
// A random half from a generator seeded once per process.
uint32_t LoginRandom();
// The password text as a hexadecimal number: empty -> "Password input
// missing"; more than 8 digits or others -> an error text. Empty on success.
std::string ParseLoginNumber(const std::string& text, uint32_t& number);

// ---- Open strings after a configuration write ----
// Rest of an open string from its first ':' (else first blank); empty when
// that is the first character or there is none.
std::string OpenStringRest(const std::string& open);
// Port ":" baud + options of a serial open string.
std::string SerialOpenStringWithBaud(const std::string& open, const std::string& baud);

}  // namespace zrv
