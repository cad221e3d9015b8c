// Commands, texts and small helpers shared by the serial device's units.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>

#include "device/Tavro_CommandMask.h"
#include "foundation/Tavro_Convert.h"

namespace zrv::serial_detail {

inline const std::string kOpenCmd("\x01\xBE", 2);
inline const std::string kToolOpenCmd("\x02\x85\x10", 3);
inline const std::string kToolStopCmd("\x85\x11", 2);
inline const std::string kStopCmd("\x85\x60", 2);
inline const std::string kReadHardFeatureCmd("\x85\x45\x69\x05", 4);  // 85 'E' 'i' 05
inline const std::string kReadConnectedUsersCmd("\x85\x42\x01", 3);   // 85 'B' 01
inline constexpr char kInterruptedText[] = "Data transfer interrupted. Please check connection cable";
inline constexpr char kBanner[] = "############################## TERMINATED ##############################";

// A buffer position as five hexadecimal digits.
inline std::string Hex5(uint32_t value) {
  return fmt::format("{:05X}", value);
}

// 85 'P' or 85 'Q': the counter resets.
inline bool IsResetCommand(const std::string& cmd) {
  return cmd.size() >= 2 && static_cast<uint8_t>(cmd[0]) == 0x85 && (cmd[1] == 'P' || cmd[1] == 'Q');
}

// An ESP line entry (the length byte and the command) for the logs: the
// login token in it is masked.
inline std::string EntryToLogText(const std::string& entry) {
  if (entry.empty()) return {};
  return StrToHex(entry.substr(0, 1)) + CommandToMaskedHex(entry.substr(1));
}

}  // namespace zrv::serial_detail
