// The configuration a counter keeps in its own non-volatile memory, as the
// device configuration dialog and its worker (sessions/ConfigThread.h)
// exchange it with the device. Two generations keep it differently:
// - CF (Coldfire): one flash image of 76 bytes, or 80 with the extra word,
//   read and written whole. Multi-byte numbers are big-endian:
//     0  40  name (ASCII; ends at the first 0 or FF byte)
//    40   8  not interpreted
//    48   4  serial number
//    52   4  IP address, 56 subnet mask, 60 gateway (octets in dotted order)
//    64   2  page size (1024)
//    66   2  hardware-feature word
//    68   4  CAN receive id, 72 CAN transmit id
//    76   4  extra word (80-byte image only)
// - ESP: numbered stored integers and texts, read and written one by one by
//   the worker straight into and out of this record.
//
// The record keeps the image it was decoded from: the encoder patches the
// known fields into that image, so the bytes it does not interpret (40..47)
// and the extra word go back to the device as they came, and an 80-byte image
// stays 80 bytes.
//
// A plain value with copy semantics; no locks. Byte orders are explicit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zrv {

// An IPv4 address as text and as the 32-bit word that the device stores:
// the first octet in the lowest byte, so the word's little-endian bytes are
// the octets in dotted order (an ESP stored integer). FFFFFFFF and the empty
// text stand for "not set".
struct TFlashAddress {
  std::string Text;
  uint32_t Value = 0xFFFFFFFF;

  // "a.b.c.d" from the word; FFFFFFFF gives the empty text.
  static TFlashAddress FromValue(uint32_t value);
  // The word of a dotted text; an empty text, or one that is no address,
  // gives FFFFFFFF (the text is kept as given).
  static TFlashAddress FromText(const std::string& text);
  // The four octets in dotted order.
  std::string ToBytes() const;
  bool operator==(const TFlashAddress&) const = default;
};

struct TTavro_FlashVariables {
  static constexpr size_t kNameSize = 40;
  static constexpr size_t kImageSize = 76;
  static constexpr size_t kImageSizeExtra = 80;
  static constexpr uint32_t kFlagHardFeatureInvalid = 0x0020;
  static constexpr uint32_t kFlagPageSizeCorrected = 0x0200;
  static constexpr uint16_t kPageSize = 1024;
  static constexpr uint16_t kNoHardFeature = 0xFFFF;
  static constexpr uint32_t kCANExtended = 0x80000000u;

  bool Valid = false;
  // After a decode: kFlagHardFeatureInvalid, kFlagPageSizeCorrected. In a
  // record built from the dialog's inputs: the change mask, which tells the
  // worker what to write.
  uint32_t Flags = 0;
  std::string Name;  // CF nickname, ESP host name
  uint32_t SerialNumber = 0xFFFFFFFF;
  TFlashAddress IPAddress;
  TFlashAddress SubnetMask;
  TFlashAddress Gateway;
  uint16_t PageSize = kPageSize;
  uint16_t HardFeature = kNoHardFeature;
  uint32_t CANRxID = 0xFFFFFFFF;  // bits 0..30 id, bit 31 extended format
  uint32_t CANTxID = 0xFFFFFFFF;
  uint32_t ExtraWord = 0xFFFFFFFF;  // image bytes 76..79, ESP integer 1
  bool HasExtraWord = false;
  uint32_t StoredValue8 = 0;   // ESP integer 8: kept and compared only
  uint32_t HardFeature32 = 0;  // low 16 bits hardware features, top byte start condition
  uint32_t BaudRate100 = 0;
  std::string StoredText1;  // ESP text 1: kept and compared only
  uint32_t PPIWord = 0;
  // The image of the last decode; empty when the record was not decoded.
  std::string RawImage;

  void Init() { *this = TTavro_FlashVariables{}; }

  // Decodes an image of 76 or more bytes (only the first 80 count). False,
  // with the record cleared (not valid), for an empty or shorter image.
  bool FromImage(std::string_view image);
  // The image to write: the decoded image (or FF bytes) with every known
  // field patched in; 80 bytes when the record has the extra word or was
  // decoded from an 80-byte image, else 76.
  std::string ToImage() const;

  // Compares everything but Valid, Flags, PageSize, HasExtraWord and RawImage.
  bool IsEqual(const TTavro_FlashVariables& other) const;

  // FFFF is kept as "missing" (true); another value is stored and is valid
  // only in 1..255.
  bool SetHardFeature(uint16_t value);

  // CF: "unknown" for FFFF, else model and option texts ("QMJ, S").
  std::string GetDeviceTypeText() const;
  // ESP: "unknown" for FFFF, else model and option texts ("QMJ, static IP").
  std::string GetOptionsText() const;

  bool IsQMJ() const { return Bit(0); }
  bool IsVKP() const { return Bit(1); }
  bool HasKQS() const { return Bit(2); }
  bool IsPL40() const { return Bit(3); }
  bool HasSerial() const { return Bit(3); }
  bool HardBit4() const { return Bit(4); }
  bool HasAnalog() const { return Bit(4); }
  bool HardBit5() const { return Bit(5); }
  bool HasCAN() const { return Bit(5); }
  bool HardBit6() const { return Bit(6); }
  bool HasStaticIP() const { return Bit(6); }
  bool HardBit7() const { return Bit(7); }

  // The user start condition: 0 default; else mode index (high nibble) and
  // interval index (low nibble); 7F stands for mode 0, interval 0.
  uint8_t GetHardModeUser() const { return static_cast<uint8_t>(HardFeature32 >> 24); }

  // PPIWord: bits 0..14 offset in ms, 15 user dependent, 16..19 interval
  // index; the setters keep every other bit.
  uint8_t GetPPIInterval() const { return static_cast<uint8_t>((PPIWord >> 16) & 0x0F); }
  void SetPPIInterval(uint32_t index) { PPIWord = (PPIWord & ~0x000F0000u) | ((index & 0x0F) << 16); }
  uint16_t GetPPIOffset() const { return static_cast<uint16_t>(PPIWord & 0x7FFF); }
  void SetPPIOffset(uint32_t offset) { PPIWord = (PPIWord & ~0x7FFFu) | (offset & 0x7FFF); }
  bool GetPPIUser() const { return (PPIWord & 0x8000) != 0; }
  void SetPPIUser(bool on) { PPIWord = on ? (PPIWord | 0x8000u) : (PPIWord & ~0x8000u); }

  uint32_t GetBaudRate() const { return BaudRate100 * 100; }
  void SetBaudRate(uint32_t baud) { BaudRate100 = baud / 100; }

 private:
  bool Bit(int n) const { return (HardFeature & (1u << n)) != 0; }
};

}  // namespace zrv
