/*
 * Translates a counter's configuration between its flash image and a record, and compares and
 * describes such records. Decoding resets the record, keeps the raw bytes and then picks the
 * fields out at fixed offsets; encoding starts from those kept bytes and overwrites the same
 * offsets. Only a short image makes decoding fail: a wrong page size or feature word is replaced
 * and noted in Flags.
 */
#include "sessions/Tavro_FlashVariables.h"

#include "foundation/Tavro_Convert.h"

namespace zrv {

namespace {

constexpr size_t kOffSerial = 48;
constexpr size_t kOffIP = 52;
constexpr size_t kOffMask = 56;
constexpr size_t kOffGateway = 60;
constexpr size_t kOffPageSize = 64;
constexpr size_t kOffHardFeature = 66;
constexpr size_t kOffCANRx = 68;
constexpr size_t kOffCANTx = 72;
constexpr size_t kOffExtra = 76;

uint16_t ReadBE16(std::string_view bytes, size_t pos) {
  // The casts to uint8_t stop a byte of 80 or above from being sign-extended where char is signed.
  // Bytes 04 00 give 1024.
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[pos]) << 8 | static_cast<uint8_t>(bytes[pos + 1]));
}

void Put(std::string& image, size_t pos, const std::string& bytes) {
  // Replaces exactly as many bytes as it writes, so later offsets do not move. The field must lie
  // inside the image, which ToImage ensures by resizing first.
  image.replace(pos, bytes.size(), bytes);
}

// Octets in dotted order to the stored word (first octet lowest).
uint32_t OctetsToValue(std::string_view octets) {
  return ReadLE32(octets, 0);
}

std::string ValueToOctets(uint32_t value) {
  std::string bytes(4, '\0');
  for (size_t i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

}  // namespace

TFlashAddress TFlashAddress::FromValue(uint32_t value) {
  TFlashAddress a;
  a.Value = value;
  if (value != 0xFFFFFFFF) a.Text = IPv4BytesToStr(ValueToOctets(value));
  return a;
}

TFlashAddress TFlashAddress::FromText(const std::string& text) {
  TFlashAddress a;
  a.Text = text;
  if (IsValidIPv4(text)) a.Value = OctetsToValue(StrToIPv4Bytes(text));
  return a;
}

std::string TFlashAddress::ToBytes() const {
  return ValueToOctets(Value);
}

bool TTavro_FlashVariables::FromImage(std::string_view image) {
  // Runs before the size check so that a failed decode leaves no old fields. The view must not
  // point into this record's own strings, which are replaced here.
  Init();
  if (image.size() < kImageSize) return false;
  // From here on the image is exactly 76 or 80 bytes, so the fixed offsets below are in range; 78
  // bytes are cut to 76, 200 to 80.
  image = image.substr(0, image.size() >= kImageSizeExtra ? kImageSizeExtra : kImageSize);
  RawImage.assign(image);

  const std::string_view nameBytes = image.substr(0, kNameSize);
  // The explicit length 2 is needed because the set begins with a zero byte, which would otherwise
  // end it. Without a terminator, end is npos and all 40 bytes form the name.
  const size_t end = nameBytes.find_first_of(std::string_view("\0\xFF", 2));
  Name.assign(nameBytes.substr(0, end));

  SerialNumber = ReadBE32(image, kOffSerial);
  IPAddress = TFlashAddress::FromValue(OctetsToValue(image.substr(kOffIP, 4)));
  SubnetMask = TFlashAddress::FromValue(OctetsToValue(image.substr(kOffMask, 4)));
  Gateway = TFlashAddress::FromValue(OctetsToValue(image.substr(kOffGateway, 4)));

  PageSize = ReadBE16(image, kOffPageSize);
  if (PageSize != kPageSize) {
    PageSize = kPageSize;
    Flags |= kFlagPageSizeCorrected;
  }
  // SetHardFeature stores even a value it refuses, so 0 or 256 has to be overwritten here. FFFF is
  // accepted and sets no flag.
  if (!SetHardFeature(ReadBE16(image, kOffHardFeature))) {
    HardFeature = kNoHardFeature;
    Flags |= kFlagHardFeatureInvalid;
  }
  HardFeature32 = HardFeature;
  CANRxID = ReadBE32(image, kOffCANRx);
  CANTxID = ReadBE32(image, kOffCANTx);
  // Only a whole fifth word counts: 77..79 bytes are a 76-byte image.
  if (image.size() >= kImageSizeExtra) {
    ExtraWord = ReadBE32(image, kOffExtra);
    HasExtraWord = true;
  }
  Valid = true;
  return true;
}

std::string TTavro_FlashVariables::ToImage() const {
  const bool extra = HasExtraWord || RawImage.size() >= kImageSizeExtra;
  std::string image = RawImage;
  // A record that was not decoded starts as all FF. A 76-byte image with HasExtraWord set grows by
  // four bytes, which the extra word fills below.
  image.resize(extra ? kImageSizeExtra : kImageSize, '\xFF');

  std::string name = Name.substr(0, kNameSize);
  // A 5-character name is followed by one zero byte and 34 FF bytes; a 40-character name has no
  // terminator.
  if (name.size() < kNameSize) {
    name += '\0';
    name.resize(kNameSize, '\xFF');
  }
  Put(image, 0, name);
  Put(image, kOffSerial, IntToBEStr(SerialNumber));
  // Written from Value, not Text: a new address has to go through FromText to reach the image.
  Put(image, kOffIP, IPAddress.ToBytes());
  Put(image, kOffMask, SubnetMask.ToBytes());
  Put(image, kOffGateway, Gateway.ToBytes());
  Put(image, kOffPageSize, WordToBEStr(PageSize));
  Put(image, kOffHardFeature, WordToBEStr(HardFeature));
  Put(image, kOffCANRx, IntToBEStr(CANRxID));
  Put(image, kOffCANTx, IntToBEStr(CANTxID));
  if (extra) Put(image, kOffExtra, IntToBEStr(ExtraWord));
  return image;
}

bool TTavro_FlashVariables::IsEqual(const TTavro_FlashVariables& o) const {
  // Addresses are compared by text, so two different invalid texts count as a change although both
  // hold FFFFFFFF.
  return Name == o.Name && SerialNumber == o.SerialNumber && IPAddress.Text == o.IPAddress.Text &&
         SubnetMask.Text == o.SubnetMask.Text && Gateway.Text == o.Gateway.Text &&
         HardFeature == o.HardFeature && CANRxID == o.CANRxID && CANTxID == o.CANTxID &&
         ExtraWord == o.ExtraWord && StoredValue8 == o.StoredValue8 && HardFeature32 == o.HardFeature32 &&
         BaudRate100 == o.BaudRate100 && StoredText1 == o.StoredText1 && PPIWord == o.PPIWord;
}

bool TTavro_FlashVariables::SetHardFeature(uint16_t value) {
  HardFeature = value;
  return value == kNoHardFeature || (value >= 1 && value <= 255);
}

std::string TTavro_FlashVariables::GetDeviceTypeText() const {
  if (HardFeature == kNoHardFeature) return "unknown";
  // The first matching bit names the model: 5 (bits 0 and 2) gives "QMJ, S", and 9 (bits 0 and 3)
  // is still QMJ.
  std::string text = IsQMJ() ? "QMJ" : IsPL40() ? "PL40" : IsVKP() ? "VKP" : "";
  if (HasKQS()) text += ", S";
  if (IsVKP()) text += ", U";
  if (HardBit4()) text += ", Bit4";
  if (HardBit5()) text += ", Bit5";
  if (HardBit6()) text += ", Bit6";
  if (HardBit7()) text += ", Bit7";
  return text;
}

std::string TTavro_FlashVariables::GetOptionsText() const {
  if (HardFeature == kNoHardFeature) return "unknown";
  // Bits 3 to 6 have other meanings here than in GetDeviceTypeText: 41 hex gives "QMJ, static IP"
  // here and "QMJ, Bit6" there.
  std::string text = IsQMJ() ? "QMJ" : IsVKP() ? "VKP" : "";
  if (HasKQS()) text += ", KQS";
  if (IsVKP()) text += ", VKP";
  if (HasSerial()) text += ", serial";
  if (HasAnalog()) text += ", analog";
  if (HasCAN()) text += ", CAN";
  if (HasStaticIP()) text += ", static IP";
  if (HardBit7()) text += ", Bit7";
  return text;
}

}  // namespace zrv
