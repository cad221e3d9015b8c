// Texts and small helpers shared by the ESP frame reader's units.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/LogUnit.h"
#include "foundation/Tavro_Convert.h"

namespace zrv::usb_esp_detail {

inline constexpr int32_t kFormatError = 74;
inline constexpr int32_t kTimeoutError = 110;
inline constexpr char kDataLostText[] = "Read error on USB. Data lost!";
inline constexpr char kReadESPPrefix[] = "TTavro_UsbThread.ReadESP";
inline constexpr char kOneReportPrefix[] = "TTavro_UsbThread.ReadESPOneReport";

enum class TLogLevel : uint8_t { Info, Warning, Error };

inline void Log(int32_t id, TLogLevel level, const std::string& text) {
  switch (level) {
    case TLogLevel::Info:
      LogInfo(id, text);
      break;
    case TLogLevel::Warning:
      LogWarning(id, text);
      break;
    case TLogLevel::Error:
      LogError(id, text);
      break;
  }
}

// The logger offset from id (stream log + 1, debug frames + 2); none for no logger.
inline int32_t Plus(int32_t id, int32_t offset) {
  return id < 0 ? -1 : id + offset;
}

inline std::string Hex(std::string_view bytes) {
  return StrToHex(bytes);
}

// A read error number as the thread ends with it: no-device and I/O errors
// both mean the counter is gone.
inline int32_t EndCode(int32_t systemError) {
  return systemError == 4 || systemError == 1 ? 6 : systemError;
}

inline bool IsSlotId(int userId) {
  return userId >= 1 && userId <= 4;
}

}  // namespace zrv::usb_esp_detail
