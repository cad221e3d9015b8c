/*
 * Recognises frames at the front of three kinds of byte stream and tells the caller whether to
 * take a frame, skip bytes or wait for more. The scanners keep no state, so the caller holds the
 * unread bytes and scans again from the front once more have arrived. Payload and length texts are
 * views into the caller's buffer and are usable only while that buffer stays unchanged.
 */
#include "device/Tavro_PathFrames.h"

#include <algorithm>

#include "foundation/Tavro_Convert.h"

namespace zrv {

namespace {

uint8_t ByteAt(std::string_view data, size_t i) {
  return static_cast<uint8_t>(data[i]);
}

// 1-based position of b in the text, 0 when absent.
int Position(std::string_view text, uint8_t b) {
  const size_t at = text.find(static_cast<char>(b));
  return at == std::string_view::npos ? 0 : static_cast<int>(at) + 1;
}

}  // namespace

TTcpFrame ScanTcpFrame(std::string_view data) {
  TTcpFrame f;
  if (data.empty()) return f;
  const std::string_view window = data.substr(0, std::min(data.size(), kTcpHeaderWindow));
  f.I01 = Position(window, kTcpFrameStart);
  f.I02 = Position(window, kTcpFrameSeparator);
  if (f.I01 != 1) {
    f.Status = TFrameScan::Garbage;
    return f;
  }
  if (f.I02 == 0) {
    // Start and separator must fit into the first 8 bytes.
    f.Status = window.size() == kTcpHeaderWindow ? TFrameScan::Garbage : TFrameScan::NeedMore;
    return f;
  }
  // I01 is 1, so I02 is at least 2 and the subtraction cannot wrap. For 01 '1' '2' 02, I02 is 4
  // and the text is "12", giving a 16-byte frame.
  f.LengthText = window.substr(1, static_cast<size_t>(f.I02) - 2);
  size_t length = 0;
  bool number = !f.LengthText.empty();
  for (char c : f.LengthText) {
    if (c < '0' || c > '9') {
      number = false;
      break;
    }
    // The window leaves room for at most six digits, so this cannot overflow before the limit is
    // checked.
    length = length * 10 + static_cast<size_t>(c - '0');
  }
  if (!number || length > kTcpMaxPayload) {
    f.Status = TFrameScan::Garbage;
    f.BadLength = true;
    return f;
  }
  f.HeaderSize = static_cast<size_t>(f.I02);
  f.PayloadSize = length;
  f.Status = data.size() >= f.FrameSize() ? TFrameScan::Frame : TFrameScan::NeedMore;
  return f;
}

// Gives 0 when the data already starts with $01, so a caller that rejected a header there must
// step over that byte itself.
size_t TcpResyncSkip(std::string_view data) {
  const size_t at = data.find(static_cast<char>(kTcpFrameStart));
  return at == std::string_view::npos ? data.size() : at;
}

TArchiveRecord ScanArchiveRecord(std::string_view data) {
  TArchiveRecord r;
  if (data.empty()) return r;
  r.Length = ByteAt(data, 0);
  // A length of 0 is a complete record of one byte.
  if (data.size() >= r.RecordSize()) r.Status = TFrameScan::Frame;
  return r;
}

TDemoFrame ScanDemoFrame(std::string_view data) {
  TDemoFrame f;
  // The sync is judged on the bytes there are: three FB, then FB or FC.
  const size_t syncBytes = std::min<size_t>(data.size(), 4);
  for (size_t i = 0; i < syncBytes; ++i) {
    const uint8_t b = ByteAt(data, i);
    const bool ok = i < 3 ? b == kDemoSyncByte : (b == kDemoSyncByte || b == kDemoMessageByte);
    if (!ok) {
      f.Status = TFrameScan::Garbage;
      for (size_t k = 0; k < syncBytes; ++k) f.Sync = (f.Sync << 8) | ByteAt(data, k);
      // A partial sync is moved to the high end: FB 41 is reported as 0xFB410000.
      f.Sync <<= 8 * (4 - syncBytes);
      return f;
    }
  }
  if (data.size() < kDemoFrameHeader) return f;
  f.Sync = ReadBE32(data, 0);
  f.Values = f.Sync == kDemoValuesSync;
  f.ReportId = static_cast<uint16_t>(ByteAt(data, 4) << 8 | ByteAt(data, 5));
  f.Count = ByteAt(data, 6);
  // Checked before the size, so a damaged count is refused at once instead of waiting for a
  // payload that may not come.
  if (f.Values && f.Count > kDemoMaxValues) {
    f.Status = TFrameScan::Garbage;
    return f;
  }
  // Values take 8 bytes each: 24 of them make 7 + 192 = 199 bytes, while a message of 24 bytes
  // makes 31.
  f.Size = kDemoFrameHeader + (f.Values ? 8u * f.Count : f.Count);
  if (data.size() < f.Size) return f;
  f.Payload = data.substr(kDemoFrameHeader, f.Size - kDemoFrameHeader);
  f.Status = TFrameScan::Frame;
  return f;
}

TDemoResync FindDemoFrameStart(std::string_view data) {
  const size_t n = data.size();
  size_t i = 0;
  while (i < n) {
    if (ByteAt(data, i) != kDemoSyncByte) {
      ++i;
      continue;
    }
    const size_t start = i;
    while (i < n && ByteAt(data, i) == kDemoSyncByte) ++i;
    const size_t run = i - start;
    // With six FB at the end, the first two are dropped and four stay for the next search.
    if (i == n) return {false, n - std::min<size_t>(run, 4)};  // the run may still become a sync
    const uint8_t next = ByteAt(data, i);
    // Surplus FB bytes go to the part to drop: five FB and then FC start a message at the third
    // FB. A run too short for either sync is passed over.
    if (next == kDemoMessageByte && run >= 3) return {true, i - 3};
    if (next != kDemoMessageByte && run >= 4) return {true, i - 4};
  }
  return {false, n};
}

}  // namespace zrv
