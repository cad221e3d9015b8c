// The device configuration record: the CF flash image both ways, the texts of
// the hardware-feature word and the bit fields of the ESP words.
#include <gtest/gtest.h>

#include <string>

#include "foundation/Tavro_Convert.h"
#include "sessions/Tavro_FlashVariables.h"

namespace zrv {
namespace {

using FV = TTavro_FlashVariables;

// A 76- or 80-byte image: name field, 8 bytes 40..47, serial, addresses,
// page size, hardware features, CAN ids and the optional extra word.
std::string Image(const std::string& nameField, uint16_t pageSize = 1024, uint16_t hard = 5,
                  bool extra = false) {
  std::string name = nameField;
  // Pads a short name with FF bytes and cuts a long one, so the fields behind it keep their
  // offsets: serial number at 48, IP address at 52, page size at 64, hardware features at 66 and
  // CAN ids at 68 and 72. The whole comes to 76 bytes.
  name.resize(40, '\xFF');
  std::string image = name + std::string("\x11\x22\x33\x44\x55\x66\x77\x88", 8) + IntToBEStr(0x01020304) +
                      std::string("\xC0\xA8\x01\x0A", 4) + std::string("\xFF\xFF\xFF\x00", 4) +
                      std::string("\xFF\xFF\xFF\xFF", 4) + WordToBEStr(pageSize) + WordToBEStr(hard) +
                      IntToBEStr(0x80000123) + IntToBEStr(0x00000456);
  if (extra) image += IntToBEStr(0xCAFEBABE);
  return image;
}

TEST(FlashVariables, InitGivesTheValuesOfAnEmptyRecord) {
  FV v;
  // Both fields are made dirty first; otherwise the checks could not tell Init from the state
  // after construction.
  v.Name = "x";
  v.Valid = true;
  v.Init();
  EXPECT_FALSE(v.Valid);
  EXPECT_EQ(v.Flags, 0u);
  EXPECT_EQ(v.Name, "");
  // There are two marks for an absent value: all bits set for the serial number, the address, the
  // CAN id and the extra word, but 0 for the 32-bit feature word, the baud rate and the PPI word.
  EXPECT_EQ(v.SerialNumber, 0xFFFFFFFFu);
  EXPECT_EQ(v.IPAddress.Text, "");
  EXPECT_EQ(v.IPAddress.Value, 0xFFFFFFFFu);
  EXPECT_EQ(v.PageSize, 1024);
  EXPECT_EQ(v.HardFeature, 0xFFFF);
  EXPECT_EQ(v.CANRxID, 0xFFFFFFFFu);
  EXPECT_EQ(v.ExtraWord, 0xFFFFFFFFu);
  EXPECT_FALSE(v.HasExtraWord);
  EXPECT_EQ(v.HardFeature32, 0u);
  EXPECT_EQ(v.BaudRate100, 0u);
  EXPECT_EQ(v.PPIWord, 0u);
}

TEST(FlashVariables, DecodesEveryFieldBigEndian) {
  FV v;
  ASSERT_TRUE(v.FromImage(Image("Lab-QMJ")));
  EXPECT_TRUE(v.Valid);
  EXPECT_EQ(v.Name, "Lab-QMJ");
  EXPECT_EQ(v.SerialNumber, 0x01020304u);
  EXPECT_EQ(v.IPAddress.Text, "192.168.1.10");
  EXPECT_EQ(v.IPAddress.Value, 0x0A01A8C0u);  // first octet lowest, as the ESP stores it
  EXPECT_EQ(v.SubnetMask.Text, "255.255.255.0");
  EXPECT_EQ(v.Gateway.Text, "");  // four FF bytes
  EXPECT_EQ(v.Gateway.Value, 0xFFFFFFFFu);
  EXPECT_EQ(v.PageSize, 1024);
  EXPECT_EQ(v.HardFeature, 5);
  // Decoding also copies the 16-bit word into the 32-bit field, so both readings agree.
  EXPECT_EQ(v.HardFeature32, 5u);
  EXPECT_EQ(v.CANRxID, 0x80000123u);  // extended format, id 0x123
  EXPECT_EQ(v.CANTxID, 0x00000456u);
  EXPECT_EQ(v.Flags, 0u);
  EXPECT_FALSE(v.HasExtraWord);
  EXPECT_EQ(v.ExtraWord, 0xFFFFFFFFu);
}

TEST(FlashVariables, NameEndsAtTheFirstZeroOrFFByte) {
  // A field with a zero byte needs the explicit length, since a plain literal would end there. The
  // literals with \xFF are split because a, b and c are hex digits and would be read as part of
  // the escape. Forty N fill the field without any end mark, and the name is then the full 40
  // characters.
  struct Case {
    std::string field;
    std::string name;
  } cases[] = {
      {std::string("\0abc", 4), ""},
      {"\xFF"
       "abc",
       ""},
      {std::string("ab\0cd", 5), "ab"},
      {"ab\xFF"
       "cd",
       "ab"},
      {std::string(40, 'N'), std::string(40, 'N')},
  };
  for (const auto& c : cases) {
    FV v;
    ASSERT_TRUE(v.FromImage(Image(c.field)));
    EXPECT_EQ(v.Name, c.name) << StrToHex(c.field);
  }
}

TEST(FlashVariables, InvalidWordsAreCorrectedAndMarked) {
  // The feature word may be 1..255 or 0xFFFF; anything else becomes 0xFFFF and sets flag 0x20. A
  // page size other than 1024 is replaced by 1024 and sets 0x200. With both wrong the flags add up
  // to 0x220, and the record still counts as valid.
  struct Case {
    uint16_t pageSize, hard;
    uint16_t wantHard;
    uint32_t flags;
  } cases[] = {
      {1024, 5, 5, 0},           {1024, 255, 255, 0}, {1024, 0xFFFF, 0xFFFF, 0}, {1024, 0, 0xFFFF, 0x20},
      {1024, 256, 0xFFFF, 0x20}, {512, 1, 1, 0x200},  {0, 0, 0xFFFF, 0x220},
  };
  for (const auto& c : cases) {
    FV v;
    ASSERT_TRUE(v.FromImage(Image("n", c.pageSize, c.hard)));
    EXPECT_EQ(v.PageSize, 1024);
    EXPECT_EQ(v.HardFeature, c.wantHard) << c.hard;
    EXPECT_EQ(v.HardFeature32, c.wantHard);
    EXPECT_EQ(v.Flags, c.flags) << c.pageSize << " " << c.hard;
    EXPECT_TRUE(v.Valid);
  }
}

TEST(FlashVariables, OnlyAWholeFifthWordIsTheExtraWord) {
  const std::string image = Image("n", 1024, 5, true);
  for (const size_t size : {77u, 79u, 80u, 84u}) {
    FV v;
    // For 77 this appends one byte of the extra word to the 76. For 84 the inner substr stops at
    // the four bytes there are, and four x follow.
    ASSERT_TRUE(v.FromImage(image.substr(0, 76) + image.substr(76, 4).substr(0, size - 76) +
                            std::string(size > 80 ? size - 80 : 0, 'x')));
    EXPECT_EQ(v.HasExtraWord, size >= 80) << size;
    EXPECT_EQ(v.ExtraWord, size >= 80 ? 0xCAFEBABEu : 0xFFFFFFFFu) << size;
    // An incomplete word is dropped, so 79 bytes come back as 76. Bytes beyond the extra word are
    // not written back either: 84 become 80.
    EXPECT_EQ(v.ToImage().size(), size >= 80 ? 80u : 76u) << size;
  }
}

TEST(FlashVariables, AnImageShorterThan76BytesIsNoConfiguration) {
  FV v;
  EXPECT_FALSE(v.FromImage(""));
  // One byte short of the minimum is already refused. The record then keeps the empty values
  // checked below instead of a partly decoded image.
  EXPECT_FALSE(v.FromImage(Image("n").substr(0, 75)));
  EXPECT_FALSE(v.Valid);
  EXPECT_EQ(v.SerialNumber, 0xFFFFFFFFu);
}

TEST(FlashVariables, EncodesANewRecordWithPaddedName) {
  FV v;
  v.Name = "ABCDEFGHIJ";
  v.SerialNumber = 0x01020304;
  v.IPAddress = TFlashAddress::FromText("192.168.1.10");
  v.SubnetMask = TFlashAddress::FromText("255.255.0.0");
  v.HardFeature = 0x0041;
  v.CANRxID = 0x80000001;
  v.CANTxID = 2;
  const std::string image = v.ToImage();
  ASSERT_EQ(image.size(), 76u);
  // A name shorter than the field gets one zero byte as its end mark, and only the bytes after it
  // are FF: 10 letters, 1 zero and 29 FF make 40.
  EXPECT_EQ(image.substr(0, 11), std::string("ABCDEFGHIJ\0", 11));
  EXPECT_EQ(image.substr(11, 29), std::string(29, '\xFF'));
  EXPECT_EQ(image.substr(40, 8), std::string(8, '\xFF'));  // erased flash
  // Gateway and page size were not set above, so FFFFFFFF and 0400 (1024) are the defaults of a
  // new record.
  EXPECT_EQ(StrToHex(image.substr(48)),
            "01020304"
            "C0A8010A"
            "FFFF0000"
            "FFFFFFFF"
            "0400"
            "0041"
            "80000001"
            "00000002");

  // Five characters too long. The name is cut at 40 and has no end mark, so it cannot run into the
  // bytes behind it.
  v.Name = std::string(45, 'L');
  v.HasExtraWord = true;
  v.ExtraWord = 0x11223344;
  const std::string extra = v.ToImage();
  ASSERT_EQ(extra.size(), 80u);
  EXPECT_EQ(extra.substr(0, 40), std::string(40, 'L'));
  EXPECT_EQ(StrToHex(extra.substr(76)), "11223344");
}

TEST(FlashVariables, UnknownBytesAndTheExtraWordSurviveARoundTrip) {
  for (const bool extra : {false, true}) {
    // The zero after "dev" matters. The encoder writes that end mark itself, so an image without
    // it would not come back byte for byte.
    const std::string image = Image(std::string("dev\0", 4), 1024, 5, extra);
    FV v;
    ASSERT_TRUE(v.FromImage(image));
    EXPECT_EQ(v.HasExtraWord, extra);
    EXPECT_EQ(v.ToImage(), image) << "extra=" << extra;

    // A changed field changes its own bytes only.
    FV changed = v;
    changed.IPAddress = TFlashAddress::FromText("10.0.0.7");
    changed.Name = "new";
    std::string want = image;
    // Offset 52 is the IP address. The explicit length keeps the zero bytes in the middle. "new"
    // is as long as "dev", so the padding behind the name does not move.
    want.replace(52, 4, std::string("\x0A\x00\x00\x07", 4));
    want.replace(0, 4, std::string("new\0", 4));
    EXPECT_EQ(changed.ToImage(), want);
    EXPECT_EQ(changed.ToImage().substr(40, 8), image.substr(40, 8));
  }
}

TEST(FlashVariables, HardwareFeatureTexts) {
  // One word has two readings. Bit 3 gives "PL40" in the CF text and ", serial" in the ESP text;
  // bits 4 to 6 are only numbered in the first but named in the second. A word without any of the
  // low four bits, such as 0xF0, yields a text that starts with the separator.
  struct Case {
    uint16_t word;
    const char* cf;
    const char* esp;
  } cases[] = {
      {0xFFFF, "unknown", "unknown"},
      {5, "QMJ, S", "QMJ, KQS"},
      {2, "VKP, U", "VKP, VKP"},
      {3, "QMJ, U", "QMJ, VKP"},
      {0x41, "QMJ, Bit6", "QMJ, static IP"},
      {0x08, "PL40", ", serial"},
      {0x0A, "PL40, U", "VKP, VKP, serial"},
      {0xF0, ", Bit4, Bit5, Bit6, Bit7", ", analog, CAN, static IP, Bit7"},
      {0, "", ""},
  };
  for (const auto& c : cases) {
    FV v;
    v.HardFeature = c.word;
    EXPECT_EQ(v.GetDeviceTypeText(), c.cf) << c.word;
    EXPECT_EQ(v.GetOptionsText(), c.esp) << c.word;
  }
}

TEST(FlashVariables, SetHardFeatureAcceptsOnlyAByteOrTheMissingMark) {
  struct Case {
    uint16_t value;
    bool ok;
  } cases[] = {{0xFFFF, true}, {1, true}, {255, true}, {0, false}, {256, false}, {0xFFFE, false}};
  for (const auto& c : cases) {
    FV v;
    EXPECT_EQ(v.SetHardFeature(c.value), c.ok) << c.value;
    // The word is stored even when the result is false, so the caller has to look at the result.
    // FromImage differs here, as it replaces such a word by 0xFFFF.
    EXPECT_EQ(v.HardFeature, c.value);
  }
}

TEST(FlashVariables, PPIWordAndBaudRateFields) {
  FV v;
  // Bits 0 to 14 hold the offset, bit 15 the user flag and bits 16 to 19 the interval. Each setter
  // must leave the other bits alone, including the A above the interval.
  v.PPIWord = 0x00A501F4;
  v.SetPPIInterval(9);
  EXPECT_EQ(v.PPIWord, 0x00A901F4u);
  EXPECT_EQ(v.GetPPIInterval(), 9);
  // 0x1D loses its upper digit and leaves 0xD; the 1 must not spill into the A next to it.
  v.SetPPIInterval(0x1D);  // only the low four bits
  EXPECT_EQ(v.PPIWord, 0x00AD01F4u);
  EXPECT_EQ(v.GetPPIOffset(), 500);
  // The cut to 0x7FFF keeps bit 15 clear, which is why the user flag still reads false afterwards.
  v.SetPPIOffset(0xFFFF);  // 15 bits
  EXPECT_EQ(v.PPIWord, 0x00AD7FFFu);
  EXPECT_FALSE(v.GetPPIUser());
  v.SetPPIUser(true);
  EXPECT_EQ(v.PPIWord, 0x00ADFFFFu);
  // Now the flag is set, and a new offset must not clear it: 0x8000 plus 12 is 0x800C.
  v.SetPPIOffset(12);
  EXPECT_EQ(v.PPIWord, 0x00AD800Cu);
  v.SetPPIUser(false);
  EXPECT_EQ(v.PPIWord, 0x00AD000Cu);

  // Stored in units of 100 and rounded down: 115250 becomes 1152 and reads back as 115200.
  v.SetBaudRate(115250);
  EXPECT_EQ(v.BaudRate100, 1152u);
  EXPECT_EQ(v.GetBaudRate(), 115200u);

  v.HardFeature32 = 0x29000041;
  // The user mode is the top byte of the 32-bit feature word.
  EXPECT_EQ(v.GetHardModeUser(), 0x29);
}

TEST(FlashVariables, IsEqualIgnoresOnlyTheBookkeepingFields) {
  FV base;
  ASSERT_TRUE(base.FromImage(Image("n")));
  FV same = base;
  same.Valid = false;
  same.Flags = 0x2000;
  same.PageSize = 7;
  // Only the marker is ignored. The extra word itself is compared, as one of the changes below
  // shows.
  same.HasExtraWord = true;
  same.RawImage.clear();
  EXPECT_TRUE(base.IsEqual(same));

  const std::function<void(FV&)> changes[] = {
      [](FV& v) { v.Name = "m"; },
      [](FV& v) { v.SerialNumber = 1; },
      [](FV& v) { v.IPAddress = TFlashAddress::FromText("1.2.3.4"); },
      [](FV& v) { v.SubnetMask = TFlashAddress::FromText("1.2.3.4"); },
      [](FV& v) { v.Gateway = TFlashAddress::FromText("1.2.3.4"); },
      [](FV& v) { v.HardFeature = 1; },
      [](FV& v) { v.CANRxID = 1; },
      [](FV& v) { v.CANTxID = 1; },
      [](FV& v) { v.ExtraWord = 1; },
      [](FV& v) { v.StoredValue8 = 1; },
      [](FV& v) { v.HardFeature32 = 1; },
      [](FV& v) { v.BaudRate100 = 1; },
      [](FV& v) { v.StoredText1 = "t"; },
      [](FV& v) { v.PPIWord = 1; },
  };
  int i = 0;
  for (const auto& change : changes) {
    // Every change starts from a fresh copy, so a difference can come only from that one field.
    FV other = base;
    change(other);
    // The changes have no names, so the index tells which one failed, counting from 0 in list
    // order; 8 is ExtraWord.
    EXPECT_FALSE(base.IsEqual(other)) << "change " << i;
    ++i;
  }
}

TEST(FlashVariables, AddressTextsAndWords) {
  EXPECT_EQ(TFlashAddress::FromValue(0xFFFFFFFF).Text, "");
  // The lowest byte is the first octet: C0, A8, 00, 01 read from the low end give 192.168.0.1.
  // ToBytes returns the octets in the order of the text.
  EXPECT_EQ(TFlashAddress::FromValue(0x0100A8C0).Text, "192.168.0.1");
  EXPECT_EQ(TFlashAddress::FromText("192.168.0.1").Value, 0x0100A8C0u);
  EXPECT_EQ(TFlashAddress::FromText("192.168.0.1").ToBytes(), std::string("\xC0\xA8\x00\x01", 4));
  EXPECT_EQ(TFlashAddress::FromText("").Value, 0xFFFFFFFFu);
  EXPECT_EQ(TFlashAddress::FromText("1.2.3").Value, 0xFFFFFFFFu);
  // A text that is no full address is kept as typed, while its value is the same as for an empty
  // one.
  EXPECT_EQ(TFlashAddress::FromText("1.2.3").Text, "1.2.3");
}

}  // namespace
}  // namespace zrv
