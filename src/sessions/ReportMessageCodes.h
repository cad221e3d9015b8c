// Message codes and texts both counter sessions use when a report cannot be
// read, so the two report roads raise the same messages.
#pragma once

#include <cstdint>
#include <string>

namespace zrv::report_codes {

// Report ids from here on are device messages, below are data headers.
inline constexpr int32_t kFirstMessageId = 0x7000;
inline constexpr const char* kTransferInterrupted = "Data transfer interrupted";

inline constexpr int32_t kReadFailed = 21;        // "E - Reading Report Failed"
inline constexpr int32_t kReadFailedClosed = 22;  // "E - Reading Report Failed, Connection Closed"
inline constexpr int32_t kRecovered = 23;         // "I - Interrupted connection is running again"
inline constexpr int32_t kDataLoss = 31;          // "E - Data Loss"

inline bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

}  // namespace zrv::report_codes
