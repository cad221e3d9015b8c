/*
 * Turns command bytes into hexadecimal log text while hiding what follows the two code bytes of a
 * login command. The whole-command, length-prefixed and single-byte forms all rest on one
 * recognition test, so a login command is masked alike however it is logged.
 */
#include "device/Tavro_CommandMask.h"

#include <algorithm>
#include <cstdint>

#include "foundation/Tavro_Convert.h"

namespace zrv {

namespace {

constexpr uint8_t kToolsCode = 0x05;  // 0x85 with bit 7 dropped
constexpr uint8_t kLoginTool = 0x12;
constexpr const char* kMaskedByte = "**";

uint8_t ByteAt(std::string_view s, std::size_t i) {
  return static_cast<uint8_t>(s[i]);
}

}  // namespace

bool IsLoginCommand(std::string_view cmd) {
  // The size test comes first because both bytes are read; dropping bit 7 makes 0x85 and 0x05
  // equal.
  return cmd.size() >= 2 && (ByteAt(cmd, 0) & 0x7F) == kToolsCode && ByteAt(cmd, 1) == kLoginTool;
}

bool IsSecretCommandByte(std::string_view cmd, std::size_t index) {
  return index >= 2 && index < cmd.size() && IsLoginCommand(cmd);
}

std::string CommandToMaskedHex(std::string_view cmd) {
  if (!IsLoginCommand(cmd)) return StrToHex(cmd);
  std::string text = StrToHex(cmd.substr(0, 2));
  for (std::size_t i = 2; i < cmd.size(); ++i) text += kMaskedByte;
  return text;
}

std::string LengthPrefixedToMaskedHex(std::string_view unit) {
  if (unit.empty()) return {};
  // Clamped to the bytes present: for 05 85 12 AA, n is min(5, 3) = 3, which gives "058512**" and
  // an empty tail.
  const std::size_t n = std::min<std::size_t>(ByteAt(unit, 0), unit.size() - 1);
  return StrToHex(unit.substr(0, 1)) + CommandToMaskedHex(unit.substr(1, n)) + StrToHex(unit.substr(1 + n));
}

std::string CommandByteToMaskedHex(std::string_view cmd, std::size_t index) {
  if (index >= cmd.size()) return {};
  if (IsSecretCommandByte(cmd, index)) return kMaskedByte;
  return StrToHex(cmd.substr(index, 1));
}

}  // namespace zrv
