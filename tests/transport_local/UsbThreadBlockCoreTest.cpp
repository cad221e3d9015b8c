// The block reader's decisions without USB: collecting a block from reads cut
// anywhere after its header, and choosing the user a header names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transport_local/Tavro_CdcBlockReader.h"
#include "transport_local/UsbThreadTestSupport.h"

namespace zrv::usbtest {
namespace {

// The block collected from a first read of `first` bytes and the rest in
// reads of `step` bytes (never more than the room the assembler offers).
std::string Collect(const std::string& block, size_t first, size_t step, uint32_t& held) {
  TCdcBlockAssembler a;
  // The first read must hold the whole 32-byte header, so callers pass at least 32 for first.
  EXPECT_EQ(a.Begin(std::string_view(block).substr(0, first)), TCdcBlockStart::Header);
  size_t at = first;
  while (!a.Complete() && at < block.size()) {
    const uint32_t room = a.NextReadSize();
    EXPECT_LE(room, CdcPacketSize);
    // Held counts the bytes after the header, and the offered room must not take it past the
    // largest block.
    EXPECT_LE(a.Held() + room, CdcMaxBlockSize);
    // Takes the smallest of the wanted step, the offered room and what is left, so the last read
    // may be short.
    const size_t n = std::min<size_t>({step, room, block.size() - at});
    a.Add(std::string_view(block).substr(at, n));
    at += n;
  }
  held = a.Held();
  return std::string(a.Payload());
}

TEST(CdcBlockAssembler, SameBlockWhereverTheReadsAreCut) {
  TBlock b;
  b.Payload = std::string(150, 'p');
  b.Offset = 5;
  const std::string block = CdcBlock(b);  // Size 160
  // A first read of 32 brings the header alone, one of 64 a full packet with 32 bytes of the block
  // behind it. Steps run 1, 8, 15 up to 64, which makes 330 ways to cut the same block.
  for (size_t first = 32; first <= 64; ++first) {
    for (size_t step = 1; step <= 64; step += 7) {
      SCOPED_TRACE(::testing::Message() << "first=" << first << " step=" << step);
      uint32_t held = 0;
      EXPECT_EQ(Collect(block, first, step, held), b.Payload);
      EXPECT_EQ(held, 160u);
    }
  }
}

TEST(CdcBlockAssembler, LargestBlockFitsItsBufferExactly) {
  TBlock b;
  b.Payload = std::string(1000, 'L');
  // Size is set apart from the payload, so the block fills the buffer while Payload must still
  // return just the 1000 bytes.
  b.Size = CdcMaxBlockSize;
  const std::string block = CdcBlock(b);
  uint32_t held = 0;
  EXPECT_EQ(Collect(block, 64, 64, held), b.Payload);
  EXPECT_EQ(held, CdcMaxBlockSize);
}

TEST(CdcBlockAssembler, ReadsBeyondTheBlockAreAnOverrun) {
  TBlock b;
  b.Payload = "12345678";
  b.Size = 40;
  TCdcBlockAssembler a;
  const std::string block = CdcBlock(b) + std::string(56, 'x');  // two full packets
  ASSERT_EQ(a.Begin(std::string_view(block).substr(0, 64)), TCdcBlockStart::Header);
  // Of the 40 bytes, 32 are held and 8 are missing, yet the assembler asks for a whole packet. The
  // 64 bytes added next bring Held to 96, beyond 40: the block is complete but overrun, and its
  // payload is withheld.
  EXPECT_EQ(a.NextReadSize(), 64u);
  a.Add(std::string_view(block).substr(64, 64));
  EXPECT_TRUE(a.Complete());
  EXPECT_TRUE(a.Overrun());
  EXPECT_EQ(a.Held(), 96u);
  EXPECT_EQ(a.Payload(), "");
  EXPECT_EQ(a.NextReadSize(), 0u);
}

TEST(CdcBlockAssembler, NoHeaderFromShortOrBadReads) {
  TCdcBlockAssembler a;
  // 31 bytes are one short of a header. The same assembler is used for all three calls, showing
  // that a refused Begin leaves nothing behind to disturb the next.
  EXPECT_EQ(a.Begin(std::string(31, '\xBF')), TCdcBlockStart::ShortRead);
  EXPECT_EQ(a.Held(), 0u);
  EXPECT_EQ(a.Begin(std::string(64, '\xBF')), TCdcBlockStart::BadHeader);  // Size 0xBFBFBFBF
  EXPECT_EQ(a.Held(), 0u);
  EXPECT_EQ(a.Begin(DataBlock(1, "ok")), TCdcBlockStart::Header);
  EXPECT_EQ(a.RawHeader(), DataBlock(1, "ok").substr(0, 32));
}

// ---- routing ----

TCdcBlockHeader Header(uint8_t user, uint32_t flags = 0) {
  TCdcBlockHeader h;
  // The header is parsed from a built block rather than filled in by hand, so routing sees the
  // fields as the parser yields them.
  EXPECT_EQ(ParseCdcHeader(DataBlock(user, "x", flags), h), 0);
  return h;
}

struct RouteCase {
  const char* Name;
  TCdcBlockHeader Header;
  TCdcRouteInput Input;
  TCdcRouteKind Kind;
  uint8_t UserID;
  int NewIndex;
};

TCdcRouteInput Input(bool start, std::array<bool, 5> slots, std::vector<TCdcUserView> users) {
  TCdcRouteInput in;
  in.StartPhase = start;
  // SlotTaken is indexed by user id, so element 2 stands for user 2.
  in.SlotTaken = slots;
  in.NewDevices = std::move(users);
  return in;
}

TEST(CdcRouting, TheUserAHeaderNames) {
  const std::array<bool, 5> none{};
  const std::array<bool, 5> slot2{false, false, true, false, false};
  // The three values are the id given, the id asked for and whether the user was refused; 255
  // means no id.
  const TCdcUserView any{255, 255, false};
  const TCdcUserView asks2{255, 2, false};
  const TCdcUserView asks3{255, 3, false};
  const TCdcUserView given2{2, 255, false};
  const TCdcUserView refused{255, 255, true};
  // NewIndex points into the list of waiting users and is -1 when none was chosen. The order of
  // choice shows in the cases: with {any, given2, any} the user holding id 2 wins at index 1,
  // while {any, asks3, any} falls to the last without a wish, index 2. A header without a user
  // takes the first not refused instead, and reports 255.
  const RouteCase cases[] = {
      {"tools data", Header(3, 0x02), Input(false, none, {any}), TCdcRouteKind::ToolsTarget, 255, -1},
      {"a user in its slot", Header(2), Input(false, slot2, {any}), TCdcRouteKind::Slot, 2, -1},
      {"start phase: an orphan", Header(2), Input(true, slot2, {any}), TCdcRouteKind::Orphan, 2, -1},
      {"asked for the id", Header(2), Input(false, none, {asks2, any}), TCdcRouteKind::BindNew, 2, 0},
      {"given the id", Header(2), Input(false, none, {any, given2, any}), TCdcRouteKind::BindNew, 2, 1},
      {"the latest that asked for none", Header(2), Input(false, none, {any, asks3, any}),
       TCdcRouteKind::BindNew, 2, 2},
      {"nobody for it", Header(2), Input(false, none, {asks3}), TCdcRouteKind::NoSlotUser, 2, -1},
      {"no user: the first not refused", Header(0), Input(false, none, {refused, any, any}),
       TCdcRouteKind::NoUser, 255, 1},
      {"no user, all refused", Header(0), Input(false, none, {refused}), TCdcRouteKind::NoUserDrop, 255, -1},
      {"no user in the start phase", Header(0), Input(true, none, {}), TCdcRouteKind::NoUserOwner, 255, -1},
  };
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TCdcRoute r = ChooseCdcUser(c.Header, c.Input);
    EXPECT_EQ(r.Kind, c.Kind);
    EXPECT_EQ(r.UserID, c.UserID);
    EXPECT_EQ(r.NewIndex, c.NewIndex);
  }
}

TEST(CdcPayload, TooManyUsersAnswers) {
  // The answer is 4 bytes of code and 17 of text, 21 in all; with the 16 connected bytes it is 37.
  // One stray byte after the text is enough to reject it.
  const std::string answer = Bytes({0x00, 0x13, 0x7F, 0xFA}) + "Too Many Users 12";
  const std::string connected(16, '\x01');
  EXPECT_TRUE(IsCdcTooManyUsersAnswer(answer));
  EXPECT_TRUE(IsCdcTooManyUsersAnswer(answer + connected));
  EXPECT_EQ(CdcTooManyUsersConnected(answer + connected), connected);
  EXPECT_EQ(CdcTooManyUsersConnected(answer), "");
  EXPECT_EQ(CdcTooManyUsersReport(answer + connected), answer);
  EXPECT_FALSE(IsCdcTooManyUsersAnswer(answer + "!"));
  std::string wrongCode = answer;
  wrongCode[3] = '\xFB';
  EXPECT_FALSE(IsCdcTooManyUsersAnswer(wrongCode));
  std::string noText = answer;
  // The replacement has the same length and differs only in the case of one letter, so the text
  // must match exactly.
  noText.replace(4, 8, "Too many");
  EXPECT_FALSE(IsCdcTooManyUsersAnswer(noText));
}

}  // namespace
}  // namespace zrv::usbtest
