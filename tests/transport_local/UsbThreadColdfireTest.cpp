// The Coldfire block reader, one block per Read, over 64-byte packets of the
// scripted bus: where each block goes, what a broken stream costs, and the
// header's events.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "transport_local/UsbThreadTestSupport.h"

namespace zrv::usbtest {
namespace {

// Gives the tests a valid report and the loss report they expect after a broken stream. Received
// hands over what a user got and takes it out of the buffer, so a check sees just what arrived
// since the check before it.
class ColdfireReader : public UsbThreadFixture {
 protected:
  // Reads until the script is used up (the last read finds nothing).
  void ReadAll(TTavro_UsbThread& t) {
    // A Read that raises the bus's count of silent reads has met an empty script, which ends the
    // loop. The bound of 100 turns a reader that never gets there into a test failure instead of a
    // hang.
    for (int guard = 0; guard < 100; ++guard) {
      const int silent = bus.SilentReads();
      t.Read();
      if (bus.SilentReads() != silent) return;
    }
    ADD_FAILURE() << "the script never ran out";
  }
  const std::string good = Report(Bytes({0x70, 0x16, 0, 0, 0, 9}));
  // The report a user must find in its data once a broken stream has recovered. It stands in front
  // of the next good data.
  const std::string lost = BuildUsbFramesLostFrame();
};

// The user asks for no id, which the log shows as 255, so the number 2 in the block picks the slot
// and becomes its CF id. Binding also takes the user off the list of new devices.
TEST_F(ColdfireReader, FirstBlockBindsTheNewUserToItsSlot) {
  TTavro_UsbDevice& a = User();
  TTavro_UsbThread& t = Thread(a);
  // Flag 0x08 marks the read pointer in the header as valid. Without it no resume address would be
  // stored and the checks on 0x0800 below would fail.
  Send(DataBlock(2, good, 0x08));
  EXPECT_TRUE(t.Read());
  EXPECT_EQ(t.Slot(2), &a);
  EXPECT_TRUE(t.NewDevices().empty());
  EXPECT_EQ(a.GetCFUserID(), 2);
  EXPECT_EQ(Received(a), good);
  EXPECT_EQ(a.GetRepeatAddr(), UserPointer(2, 0x0800));
  EXPECT_EQ(a.GetDeviceBufferAmount(), 0x0800u);
  EXPECT_EQ(a.GetStatistics().TotalBytes, 64);
  LogCapture& log = LogOf(a);
  EXPECT_TRUE(log.Contains("TTavro_UsbThread.ReadCDCBlock FDevices[2]=Lab: User/CF=255/255"));
  EXPECT_TRUE(log.Contains("### ReadCDCBlock: CF-UserID=2"));
  // Later blocks of the same user go straight to its slot.
  Send(DataBlock(2, good + good));
  t.Read();
  // Two reports, not three: the check after the first block already took that block's report out.
  EXPECT_EQ(Received(a), good + good);
}

// ---- a broken stream ----

struct BrokenCase {
  const char* Name;
  std::vector<std::string> Packets;  // what the counter sends before a good block
  std::string Delivered;             // what reaches the user from them
  std::string ErrorText;             // why the stream lost its place ("" = it did not)
  // Looked for in the user's log and in its stream log, where a hit in either is enough. Empty
  // means no text is checked.
  std::string Logged;
};

// A block is a 32-byte header followed by Size bytes of body. Each case bends that layout at one
// point, so the byte counts in the expected messages can be worked out from it.
std::vector<BrokenCase> BrokenCases() {
  const std::string payload16 = "0123456789ABCDEF";
  TBlock b16;
  b16.Payload = payload16;
  b16.Size = 16;
  const std::string block16 = CdcBlock(b16);  // 48 bytes
  TBlock offset;
  offset.Payload = "PAYLOAD!";
  // The payload takes body bytes 4 to 11. With 4 + 8 = 12 inside Size 16 the block is valid, and
  // the filler around the payload must not reach the user.
  offset.Offset = 4;
  offset.Size = 16;
  TBlock invalid = offset;
  invalid.Size = 8;  // 8 < 4 + 8
  TBlock huge;
  huge.Payload = "x";
  // Just over the limit, so the header alone must condemn the block. The case sends no more than
  // the first 64 bytes.
  huge.Size = 1025;
  TBlock wrongMagic;
  wrongMagic.Payload = "x";
  // Differs from the good magic BFBFBFBF in the lowest bit alone, so a comparison that skips any
  // part of the last byte would let it through.
  wrongMagic.Magic = 0xBFBFBFBE;
  TBlock cut;
  // The whole block is 32 + 96 = 128 bytes, two packets. The first brings the header and 32 body
  // bytes, hence requested=96, received=32.
  cut.Payload = std::string(90, 'c');  // Size 96: a packet of 64 and one of 64 that never comes
  const std::string cutBlock = CdcBlock(cut);
  std::string garbage;
  // The first four values are 11, 48, 85 and 122, in hex 0B 30 55 7A, which is the text the
  // garbage case looks for in the log.
  for (int i = 0; i < 64; ++i) garbage += static_cast<char>(i * 37 + 11);
  const std::string badFormat = "ReadCDCBlock: CDC-Header-Block has bad format";
  // Read lengths decide the outcome. 40 bytes are a full header plus 8 body bytes, and the missing
  // 8 come with the next read. 64 bytes for a 48-byte block leave 32 where 16 were requested, so
  // the block is refused. 20 bytes do not even fill the header, and the two parts are not joined.
  return {
      {"a first read of 40 bytes keeps the 8 behind the header",
       {block16.substr(0, 40), block16.substr(40)},
       payload16,
       "",
       "ReadCDCBlock: Header-Block lesen, Soll=64, Ist=40"},
      {"a read of 48 bytes: 8 payload bytes from block byte 4", {CdcBlock(offset)}, "PAYLOAD!", "", ""},
      {"a read that brings more than the block",
       {block16 + std::string(16, 'z')},
       "",
       "ReadCDCBlock: not enough bytes! requested=16, received=32",
       "too less BFBFBFBF, 00000010, 00000010"},
      {"payload beyond the block",
       {CdcBlock(invalid)},
       "",
       badFormat,
       "### CDC-Header-Block: BFBFBFBF, 00000008"},
      {"a block larger than the block buffer", {CdcBlock(huge).substr(0, 64)}, "", badFormat, ""},
      {"a wrong magic", {CdcBlock(wrongMagic)}, "", badFormat, ""},
      {"garbage", {garbage}, "", badFormat, "CDC block=0B30557A"},
      {"a header split over two reads", {block16.substr(0, 20), block16.substr(20)}, "", badFormat, ""},
      {"a block cut short",
       {cutBlock.substr(0, 64)},
       "",
       "ReadCDCBlock: not enough bytes! requested=96, received=32",
       ""},
  };
}

TEST_F(ColdfireReader, BrokenStreamIsToldAheadOfTheNextGoodBlock) {
  for (const BrokenCase& c : BrokenCases()) {
    SCOPED_TRACE(c.Name);
    TTavro_UsbDevice& a = User(1);
    TTavro_UsbThread& t = Thread(a);
    for (const std::string& p : c.Packets) SendRaw(p);
    // Reads on into silence, because a block that is cut short shows its error when the awaited
    // packet fails to come.
    ReadAll(t);
    EXPECT_EQ(Received(a), c.Delivered);
    EXPECT_EQ(t.StreamErrorText(), c.ErrorText);
    // Code 74 and its text stay set until a good block arrives. The check after that block expects
    // 0 again.
    EXPECT_EQ(t.StreamError(), c.ErrorText.empty() ? 0 : 74);
    if (!c.Logged.empty()) {
      EXPECT_TRUE(LogOf(a).Contains(c.Logged) || StreamOf(a).Contains(c.Logged)) << c.Logged;
    }
    // A lost place in the stream is no reason to stop: the thread must stay alive to find the next
    // header.
    EXPECT_FALSE(t.Terminated());
    // The next good block reports the loss first, then its own data.
    Send(DataBlock(1, good));
    t.Read();
    // The loss is told late, together with the first data that can be read again. Cases without an
    // error text must add nothing in front.
    EXPECT_EQ(Received(a), c.ErrorText.empty() ? good : lost + good);
    EXPECT_EQ(t.StreamError(), 0);
    EXPECT_EQ(LogOf(a).Contains("Lesen jetzt ok -> Fehlermeldung ERROR_BAD_FORMAT nachholen: "),
              !c.ErrorText.empty());
  }
}

// The first block ends 3 bytes into a second report, then 64 bytes of garbage break the stream.
// The loss report must go in before those 3 bytes, since placed behind them it would split the
// report that the last block completes.
TEST_F(ColdfireReader, LossReportGoesInFrontOfAnIncompleteFrame) {
  TTavro_UsbDevice& a = User(1);
  TTavro_UsbThread& t = Thread(a);
  const std::string head = good.substr(0, 3);
  Send(DataBlock(1, good + head));
  t.Read();
  SendRaw(std::string(64, '\x11'));
  t.Read();
  Send(DataBlock(1, good.substr(3)));
  t.Read();
  EXPECT_EQ(Received(a), good + lost + good);
}

// ---- whose block ----

TEST_F(ColdfireReader, BlocksOfUsersWithoutSlotOrNewUserAreDropped) {
  TTavro_UsbDevice& a = User(1);
  TTavro_UsbThread& t = Thread(a);
  // Slot 3 is empty and the one new user asked for id 1, so nobody may take this block. The user
  // stays on the list of new devices and can still be bound later.
  Send(DataBlock(3, good));
  t.Read();
  EXPECT_EQ(Received(a), "");
  EXPECT_EQ(t.Slot(3), nullptr);
  ASSERT_EQ(t.NewDevices().size(), 1u);
  LogCapture& log = LogOf(a);
  EXPECT_TRUE(log.Contains("TTavro_UsbThread.ReadCDCBlock FDevices[3]=nil, aber FNewDevices NICHT gefunden"));
  EXPECT_TRUE(log.Contains("TTavro_UsbThread.FNewDevices[0]=Lab: User/CF=1/255"));
  EXPECT_TRUE(log.Contains("ReadCDCBlock: ignore invalid data "));
  // Its own block binds it.
  Send(DataBlock(1, good));
  t.Read();
  EXPECT_EQ(t.Slot(1), &a);
  EXPECT_EQ(Received(a), good);
}

// The user that asked for none stands first in the list, so taking the first candidate would give
// it block 2. An exact match on the id has to be looked for before that.
TEST_F(ColdfireReader, NewUserThatAskedForTheIdWinsOverOneThatAskedForNone) {
  TTavro_UsbDevice& any = User(255);
  TTavro_UsbDevice& two = User(2);
  TTavro_UsbThread& t = Thread(any);
  t.AddDevice(two);
  Send(DataBlock(2, good));
  t.Read();
  EXPECT_EQ(t.Slot(2), &two);
  EXPECT_EQ(Received(two), good);
  // A user that asked for none takes any other id.
  Send(DataBlock(4, good));
  t.Read();
  EXPECT_EQ(t.Slot(4), &any);
  EXPECT_EQ(any.GetCFUserID(), 4);
}

TEST_F(ColdfireReader, UserWithAnotherIdIsNamedInTheLog) {
  TTavro_UsbDevice& a = User(255);
  // The user already holds id 3 when a block for 2 arrives. It is bound to slot 2 all the same and
  // keeps its 3; the mismatch shows in the log alone.
  a.SetCFUserID(3);
  TTavro_UsbThread& t = Thread(a);
  Send(DataBlock(2, good));
  t.Read();
  EXPECT_EQ(t.Slot(2), &a);
  EXPECT_EQ(a.GetCFUserID(), 3);
  EXPECT_TRUE(LogOf(a).Contains("ReadCDCBlock target.UserID stimmt nicht, soll=2, ist=3"));
}

TEST_F(ColdfireReader, BlockWithoutUserGoesToTheFirstNewUserThatIsNotRefused) {
  TTavro_UsbDevice& a = User(1);
  TTavro_UsbDevice& b = User(2);
  TTavro_UsbThread& t = Thread(a);
  t.AddDevice(b);
  // A refused user is passed over although it is first in the list, so the block with no user
  // number goes to the second one.
  a.SetTooManyUsers();
  Send(DataBlock(0, good));
  t.Read();
  EXPECT_EQ(Received(a), "");
  EXPECT_EQ(Received(b), good);
  EXPECT_EQ(b.GetCFUserID(), 255);  // no id came with it
  EXPECT_TRUE(LogOf(a).Contains("TTavro_UsbThread.ReadCDCBlock CDC-Header-Block: no user -> $FF ###"));
  // Nobody left: dropped, the lists named.
  b.SetTooManyUsers();
  Send(DataBlock(0, good));
  t.Read();
  EXPECT_EQ(Received(a) + Received(b), "");
  EXPECT_TRUE(
      LogOf(a).Contains("TTavro_UsbThread.ReadCDCBlock userid = $FF, aber in FNewDevices NICHT gefunden"));
}

// The refusal is recognised by its content and its length. The long form is 21 bytes of answer
// plus 16 bytes about the connected users, 37 in all; just the 21 are passed on as data and the 16
// go into the log as hex.
TEST_F(ColdfireReader, TooManyUsersAnswerMarksTheUser) {
  TTavro_UsbDevice& a = User(255);
  TTavro_UsbThread& t = Thread(a);
  const std::string answer = Bytes({0x00, 0x13, 0x7F, 0xFA}) + "Too Many Users 12";  // 21 bytes
  const std::string connected = "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10";
  ASSERT_EQ(answer.size(), 21u);
  Send(DataBlock(0, answer + connected));
  t.Read();
  EXPECT_TRUE(a.GetTooManyUsers());
  EXPECT_EQ(Received(a), answer);
  EXPECT_FALSE(a.GetUserConnectedText().empty());
  LogCapture& log = LogOf(a);
  EXPECT_TRUE(log.Contains("ReadCDCBlock: Too Many Users (Lab: User/CF=255/255"));
  EXPECT_TRUE(log.Contains("ReadCDCBlock: Too Many Users connected=0102030405060708090A0B0C0D0E0F10"));
  // The short form is passed on whole; a look-alike of another length is data.
  TTavro_UsbDevice& b = User(255);
  TTavro_UsbThread& t2 = Thread(b);
  Send(DataBlock(0, answer));
  t2.Read();
  EXPECT_TRUE(b.GetTooManyUsers());
  EXPECT_EQ(Received(b), answer);
  TTavro_UsbDevice& c = User(255);
  TTavro_UsbThread& t3 = Thread(c);
  // One extra byte makes 22, which is neither 21 nor 37, so the user must not be marked as
  // refused.
  Send(DataBlock(0, answer + "!"));
  t3.Read();
  EXPECT_FALSE(c.GetTooManyUsers());
}

// ---- the header's events ----

TEST_F(ColdfireReader, ChannelSelectionValueBecomesA7021Report) {
  TTavro_UsbDevice& a = User(1);
  TTavro_UsbThread& t = Thread(a);
  // Bit 0x04 announces a value in the upper 24 bits of the flags: 0x123456 shifted by 8 and joined
  // with 0x04 is 0x12345604. The report made from it goes ahead of the block's own data.
  Send(DataBlock(1, good, (0x123456u << 8) | 0x04));
  t.Read();
  EXPECT_EQ(Received(a), Build7021Frame(0x123456) + good);
}

TEST_F(ColdfireReader, MultiUsbFlagAndResumeAddress) {
  TTavro_UsbDevice& a = User(1);
  TTavro_UsbThread& t = Thread(a);
  EXPECT_FALSE(a.GetMultiUSB());
  // Flag 0x20 alone: it switches MultiUSB on but says nothing about the read pointer.
  Send(DataBlock(1, good, 0x20));
  t.Read();
  EXPECT_TRUE(a.GetMultiUSB());
  EXPECT_EQ(a.GetRepeatAddr(), 0u);  // no valid read pointer, no resume address
  TBlock b;
  b.User = 1;
  b.Payload = good;
  b.Flags = 0x08;
  b.ReadLow = 0x0A00;
  Send(CdcBlock(b));
  t.Read();
  EXPECT_EQ(a.GetRepeatAddr(), 0x0A00u);
}

TEST_F(ColdfireReader, DataAfterARestartingCommandWaitsForTheClearedBuffer) {
  TTavro_UsbDevice& a = User(1);
  TTavro_UsbThread& t = Thread(a);
  Send(DataBlock(1, good));
  t.Read();
  ASSERT_EQ(Received(a), good);
  Send(DataBlock(1, good));  // still in the buffer when the command goes
  t.Read();
  // One length byte, then command 0x86. Sending it empties the user's buffer and starts a wait in
  // which that user's blocks are thrown away, because they may still stem from before the command.
  t.AddCommand(Bytes({1, 0x86}), &a);
  t.SendNow();
  EXPECT_EQ(Written().back(), Bytes({1, 0x86}));
  EXPECT_TRUE(a.GetBufferCleared());  // cleared with the command
  EXPECT_EQ(Received(a), "");
  // Flag 0x01 is missing here, so the wait goes on and the block is discarded and logged.
  Send(DataBlock(1, good));
  t.Read();
  EXPECT_TRUE(a.GetBufferCleared());  // what came is not what the reader expects
  EXPECT_EQ(Received(a), "");
  EXPECT_TRUE(LogOf(a).Contains("### ReadCDCBlock.IgnoreDataUntilStreamInterrupted[1] ("));
  // The counter says it cleared its buffer: its data counts from that block on.
  Send(DataBlock(1, good, 0x01));
  t.Read();
  EXPECT_EQ(Received(a), good);
  EXPECT_TRUE(LogOf(a).Contains("ReadCDCBlock: Reset IgnoreDataUntilStreamInterrupted[1]"));
  Send(DataBlock(1, good));
  t.Read();
  EXPECT_EQ(Received(a), good);
}

// The wait is kept per user. Both users send the restarting command, but flag 0x01 comes in user
// 1's block alone, so user 2's data is still dropped.
TEST_F(ColdfireReader, ClearedBufferOfOneUserLeavesAnothersWaitAlone) {
  TTavro_UsbDevice& a = User(1);
  TTavro_UsbDevice& b = User(2);
  TTavro_UsbThread& t = Thread(a);
  t.AddDevice(b);
  Send(DataBlock(1, good));
  Send(DataBlock(2, good));
  t.Read();
  t.Read();
  t.AddCommand(Bytes({1, 0x86}), &a);
  t.AddCommand(Bytes({1, 0x86}), &b);
  t.SendNow();
  t.SendNow();
  Send(DataBlock(1, good, 0x01));
  Send(DataBlock(2, good));
  t.Read();
  t.Read();
  EXPECT_EQ(Received(a), good);
  EXPECT_EQ(Received(b), "");
}

TEST_F(ColdfireReader, ToolsDataGoesToTheUserThatAskedEvenAfterAnotherUsersBlock) {
  TTavro_UsbDevice& a = User(1);
  TTavro_UsbDevice& b = User(2);
  a.SetMultiUSB();
  TTavro_UsbThread& t = Thread(a);
  t.AddDevice(b);
  Send(DataBlock(1, good));
  Send(DataBlock(2, good));
  t.Read();
  t.Read();
  // Empties both buffers, so the checks below see just what follows the tools command.
  Received(a);
  Received(b);
  t.AddCommand(Bytes({2, 0x85, 0x38}), &b);
  t.SendNow();
  // Tools data carries no user of its own in this script. A block of user 1 in between must not
  // redirect it from user 2, who sent the request.
  Send(DataBlock(1, good));
  Send(ToolsBlock("TOOLS"));
  t.Read();
  t.Read();
  EXPECT_EQ(Received(a), good);
  EXPECT_EQ(Tools(a), "");
  EXPECT_EQ(Tools(b), "TOOLS");
  EXPECT_EQ(Received(b), "");
  // Tools data nobody asked for goes to the owner.
  Send(ToolsBlock("MORE"));
  t.Read();
  EXPECT_EQ(Tools(a), "MORE");
}

TEST_F(ColdfireReader, ConnectedUsersAnswerIsAlsoA7030Report) {
  TTavro_UsbDevice& a = User(1);
  TTavro_UsbThread& t = Thread(a);
  t.AddCommand(Bytes({3, 0x85, 0x42, 0x01}), &a);
  t.SendNow();
  EXPECT_TRUE(t.ReadConnectedUsersPending());
  const std::string users = "\x11\x00\x00\x01\x22\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00";
  const std::string table(users.data(), 16);
  Send(ToolsBlock(table));
  t.Read();
  EXPECT_EQ(Tools(a), table);
  // The characters p0 are the bytes 0x70 0x30, the head of the 7030 report. The same table is
  // delivered twice, as tools data and as this report.
  EXPECT_EQ(Received(a), BuildEscapedFrame("p0" + table));
  EXPECT_FALSE(t.ReadConnectedUsersPending());
}

TEST_F(ColdfireReader, ResumeCheckAfterAReconnection) {
  TTavro_UsbDevice& a = User(1);
  a.SetRepeatAddr(0x0800);
  // The second argument starts the thread as a reconnection, so its first block is checked against
  // the stored resume address.
  TTavro_UsbThread& t = Thread(a, true);
  TBlock b;
  b.User = 1;
  b.Payload = good;
  b.Flags = 0x08;
  // The pointer stands behind the block's data. Less the payload length it is 0x0800, exactly the
  // stored address, so nothing is missing and the reconnected state ends without an error.
  b.ReadLow = 0x0800 + static_cast<uint32_t>(good.size());  // goes on where it stopped
  Send(CdcBlock(b));
  t.Read();
  EXPECT_NE(a.GetErrorCode(), Tavro_Err_Reconnected);
  EXPECT_FALSE(t.ThreadReconnected());

  TTavro_UsbDevice& c = User(1);
  c.SetRepeatAddr(0x0800);
  TTavro_UsbThread& t2 = Thread(c, true);
  b.ReadLow = 0x4000;  // elsewhere: data was lost
  Send(CdcBlock(b));
  t2.Read();
  EXPECT_EQ(c.GetErrorCode(), Tavro_Err_Reconnected);
  EXPECT_EQ(c.GetErrorText(), "Data lost! Data transfer restarted");
  EXPECT_TRUE(LogOf(c).Contains("RepeatAddress failed: expected=00000800, found=00004000"));
}

TEST_F(ColdfireReader, FullReceiveBufferIsClearedAndCounted) {
  TTavro_UsbDevice& a = User(1);
  TTavro_UsbThread& t = Thread(a);
  // Leaves 5 bytes free, too few for the report. The old content is given up as a whole and the
  // new report is then stored, so the user gets that report and no filler.
  const std::string filler(TTavro_BaseDevice::ReceiveBufferSize - 5, 'f');
  ASSERT_TRUE(a.ReceiveBuffer().WriteAnsi(filler));
  Send(DataBlock(1, good));
  t.Read();
  EXPECT_TRUE(Received(a) == good);
  EXPECT_TRUE(LogOf(a).Contains("ReadCDCBlock Buffer overflow -> Buffer cleared"));
  EXPECT_TRUE(LogOf(a).Contains("TTavro_UsbDevice.SetBufferOverflow"));
}

// ---- recordings ----

std::string ReadWhole(const std::filesystem::path& file) {
  // Binary mode keeps every byte as written. A file that can't be opened gives an empty string,
  // which then fails the comparison.
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(ColdfireReader, RecordingsTakeTheStreamRawOrWhatReachedTheBuffer) {
  const std::filesystem::path dir = LogOf(User(1)).Dir();
  const std::string withChannels = DataBlock(1, good, (0x00ABCDu << 8) | 0x04);
  const std::string garbage(64, '\x33');
  const std::string plain = DataBlock(1, good);
  for (const bool raw : {true, false}) {
    SCOPED_TRACE(raw ? "raw" : "data");
    TTavro_UsbDevice& a = User(1);
    TTavro_UsbThread& t = Thread(a);
    // The file name picks the kind of recording, as the check on GetSaveRawData confirms.
    const std::filesystem::path file = dir / (raw ? "usbRaw.bin" : "usb.bin");
    ASSERT_TRUE(a.SaveBinaryData(file.string()));
    ASSERT_EQ(a.GetSaveRawData(), raw);
    Send(withChannels);
    SendRaw(garbage);
    Send(plain);
    for (int i = 0; i < 3; ++i) t.Read();
    a.StopSaveBinaryData();
    // Raw: every block as it came, to be replayed as a USB stream; else the
    // data that entered the buffer with the frames the reader made.
    EXPECT_EQ(ReadWhole(file), raw ? withChannels + plain : Build7021Frame(0x00ABCD) + good + good);
  }
}

// ---- reads that fail ----

TEST_F(ColdfireReader, ReadFailureEndsTheThreadWithTheDeviceGone) {
  TTavro_UsbDevice& a = User(1);
  TTavro_UsbThread& t = Thread(a);
  // A read that brings no bytes and an error, unlike silence, ends the reader. The text prints
  // libusb's code -4 as 4, while LastError gives 6.
  bus.Queue(*counter, "", kUsbErrorNoDevice);
  EXPECT_FALSE(t.Read());
  EXPECT_EQ(t.LastError(), 6);
  EXPECT_EQ(a.GetErrorText(), "Reading from USB failed: (4)=LIBUSB_ERROR_NO_DEVICE");
  EXPECT_TRUE(LogOf(a).Contains("### Reading from USB failed: (4)=LIBUSB_ERROR_NO_DEVICE ###"));
}

TEST_F(ColdfireReader, FailureInsideABlockNamesTheBlock) {
  TTavro_UsbDevice& a = User(1);
  TTavro_UsbThread& t = Thread(a);
  TBlock b;
  b.Payload = std::string(90, 'c');
  // The header and 32 of 96 body bytes arrive, so 64 are still to be read when the next read
  // fails. That is the BytesToRead=64 in the log.
  SendRaw(CdcBlock(b).substr(0, 64));
  bus.Queue(*counter, "", kUsbErrorPipe);
  EXPECT_FALSE(t.Read());
  EXPECT_EQ(t.LastError(), 9);
  EXPECT_EQ(a.GetErrorText(), "Reading CDC-Block failed: (9)=LIBUSB_ERROR_PIPE");
  EXPECT_TRUE(LogOf(a).Contains("### BytesToRead=64, BytesRead=0 ###"));
}

TEST_F(ColdfireReader, NoConnectionNoRead) {
  TTavro_UsbDevice& a = User(1);
  TTavro_UsbThread& t = Thread(a);
  t.CloseUSB();
  // Reading without a connection is logged but still returns true, so it does not count as a
  // failed read.
  EXPECT_TRUE(t.Read());
  EXPECT_TRUE(LogOf(a).Contains("TTavro_UsbThread.ReadCDCBlock: FLibDeviceCDC = nil"));
}

}  // namespace
}  // namespace zrv::usbtest
