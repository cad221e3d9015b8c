// The ESP frame reader on byte streams read from the fake bus: frames cut by
// the transfers, broken streams, users and their slots, buffer pointers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/LogCapture.h"
#include "foundation/Clock.h"
#include "transport_local/Tavro_UsbThreadEsp.h"
#include "transport_local/UsbEspTestSupport.h"

namespace zrv {
namespace {

// Feeds the reader streams that are cut, damaged or addressed to unexpected users, and checks
// which frames still reach which user. An incomplete tail stays in RemainingData and is joined
// with the next read, while Received() adds up over the reads of a test. Damage before the first
// frame or during a reconnection is skipped without a stream error; otherwise it counts as data
// loss and, outside tools context, ends the thread. This is why several tests read one good frame
// before the broken one. Whole frames are then matched to a user through the slots and the waiting
// new users, and to their place in the stream through the buffer pointer.
class UsbEspReaderTest : public EspReaderFixture {
 protected:
  // The owner logged in and bound to slot 1, as after its login.
  void BindOwner() { host.Bind(1, host.owner); }
};

// ---- frames cut by the transfers ----

TEST_F(UsbEspReaderTest, HeaderCutByTheReadIsCompletedByTheNext) {
  BindOwner();
  const std::string f = stream.Measurement(1);
  // Ten bytes are less than the 16-byte header, so the frame's length is not known yet; the piece
  // is kept and nothing is delivered.
  Read(f.substr(0, 10));
  EXPECT_EQ(reader.RemainingData(), f.substr(0, 10));
  EXPECT_EQ(Received(), "");
  Read(f.substr(10));
  EXPECT_EQ(Received(), f);
  EXPECT_EQ(reader.RemainingData(), "");
  EXPECT_EQ(log.Count("TTavro_UsbThread.ReadESP: Too less bytes expected=16 read=10"), 1);
  // The shorter text would also catch a complaint from the second read, so this shows that the
  // joined frame passed without one.
  EXPECT_EQ(log.Count("Too less bytes"), 1);
  EXPECT_EQ(host.readSizes, (std::vector<int>{8192, 8192}));
}

TEST_F(UsbEspReaderTest, ThreeFramesAndHalfAFourth) {
  BindOwner();
  const std::string a = stream.Measurement(1), b = stream.Measurement(1), c = stream.Measurement(1, 0x05, 24),
                    d = stream.Measurement(1, 0x05, 10);
  // The last frame has 16 + 10 * 8 = 96 bytes. The 40 that arrive hold its header and three
  // values, so the reader knows the full length and logs it while keeping the piece.
  Read(a + b + c + d.substr(0, 40));
  EXPECT_EQ(Received(), a + b + c);
  EXPECT_EQ(reader.RemainingData(), d.substr(0, 40));
  EXPECT_TRUE(log.Contains("TTavro_UsbThread.ReadESP: Too less bytes expected=96 read=40"));
  Read(d.substr(40));
  EXPECT_EQ(Received(), a + b + c + d);
  // The frame collected over two reads must be counted once, not again for the part that was kept.
  EXPECT_EQ(host.owner->GetStatistics().TotalBytes, static_cast<int64_t>((a + b + c + d).size()));
}

TEST_F(UsbEspReaderTest, EveryCutOfAStreamDeliversEveryFrameOnce) {
  BindOwner();
  const std::string frames =
      stream.Measurement(1) + stream.Status(1, 0x5020) + stream.Measurement(1, 0x05, 24);
  // The cut runs from 1 to size - 1, so neither part is empty and it passes through headers,
  // values and frame borders alike.
  for (size_t cut = 1; cut < frames.size(); ++cut) {
    SCOPED_TRACE(cut);
    host.owner->ReceiveBuffer().Clear();
    // The same bytes with the same buffer pointers come again in each round, so the address left
    // by the round before has to go, just like the delivered data.
    host.owner->SetResumeAddress(0);
    Read(frames.substr(0, cut));
    Read(frames.substr(cut));
    EXPECT_EQ(Received(), frames);
    EXPECT_EQ(reader.RemainingData(), "");
    EXPECT_EQ(host.terminated, 0);
  }
}

// ---- broken streams ----

TEST_F(UsbEspReaderTest, GarbageBeforeTheFirstFrameIsDroppedSilently) {
  BindOwner();
  const std::string f = stream.Measurement(1);
  // Until a first frame is accepted, bytes before the magic are no loss: these 8 are skipped and
  // no stream error is set. Then FirstReceive() turns false, and the same bytes count as a loss in
  // the next test.
  Read("garbage!" + f);
  EXPECT_EQ(Received(), f);
  EXPECT_EQ(host.streamError, 0);
  EXPECT_TRUE(log.Contains("TTavro_UsbThread.ReadESPCheckHeader first receive: skip 8 bytes before magic"));
  EXPECT_FALSE(reader.FirstReceive());
}

TEST_F(UsbEspReaderTest, GarbageAfterTheFirstFrameEndsTheThreadWithDataLoss) {
  BindOwner();
  const std::string f = stream.Measurement(1);
  // This frame ends the first-receive phase; without it the garbage below would be skipped
  // silently.
  Read(f);
  Read("garbage!" + stream.Measurement(1));
  EXPECT_EQ(Received(), f);
  EXPECT_EQ(host.streamError, 74);
  EXPECT_EQ(host.streamErrorText, "Read error on USB. Data lost!");
  EXPECT_TRUE(host.owner->GetDataLoss());
  EXPECT_EQ(host.terminated, 1);
  EXPECT_TRUE(log.Contains("TTavro_UsbThread.ReadESPCheckHeader: skip 8 bytes before magic"));
  EXPECT_TRUE(log.Contains("TTavro_UsbThread.ReadESP: header with format error"));
  EXPECT_TRUE(log.Contains("TTavro_UsbThread.ReadESP data loss repeat addr="));
}

TEST_F(UsbEspReaderTest, LossIsReportedAheadOfTheNextFrameInToolsContext) {
  BindOwner();
  // In tools context a loss does not end the thread. It is held back until the next good frame, so
  // the 7F21 message stands between the two frames, where the gap was, and the stream error is
  // cleared again.
  host.owner->SetContextTool(true);
  const std::string a = stream.Measurement(1);
  const std::string b = stream.Measurement(1);
  counter->QueueBulkIn(a);
  EXPECT_TRUE(reader.ReadESPOneReport());
  counter->QueueBulkIn("garbage!" + b);
  EXPECT_FALSE(reader.ReadESPOneReport());
  EXPECT_TRUE(log.Contains("TTavro_UsbThread.ReadESPOneReport: invalid header"));
  EXPECT_EQ(host.terminated, 0);
  EXPECT_TRUE(reader.ReadESPOneReport());  // from what the last read brought
  TTavro_TransmitReport loss;
  loss.SetMessage7F21("Read error on USB. Data lost!");
  EXPECT_EQ(Received(), a + loss.ToBytes() + b);
  EXPECT_EQ(host.streamError, 0);
  EXPECT_TRUE(log.Contains("Lesen jetzt ok -> Fehlermeldung ERROR_BAD_FORMAT nachholen: "));
  // Three calls needed two transfers, because the last frame was already held after the failed
  // call.
  EXPECT_EQ(host.readSizes, (std::vector<int>{64, 64}));
}

TEST_F(UsbEspReaderTest, FrameStartInsideAFrameDuringAReconnection) {
  BindOwner();
  host.reconnected = true;
  const std::string inner = EspStream::Make(0x05, std::string(16, '\x22'), 0, 1, 0x200);
  std::string broken = EspStream::Make(0x05, std::string(40, '\x11'), 0, 1, 0x100);
  // Offset 32 is the 16-byte header plus two values of 8, so the inner header starts at the third
  // value, the values[3] of the log. The broken frame has 56 bytes; its last 24 become the inner
  // header and the first inner value.
  broken.replace(32, 24, inner.substr(0, 24));
  // The inner frame's rest follows the broken one.
  Read(broken + inner.substr(24));
  EXPECT_EQ(Received(), inner);
  EXPECT_TRUE(log.Contains(
      "TTavro_UsbThread.ReadESPCheckValues: reconnected header in values[3] -> skip 32 bytes: "));
  EXPECT_EQ(host.streamError, 0);
  EXPECT_EQ(host.terminated, 0);
  EXPECT_FALSE(host.reconnected);  // the frame confirmed the reconnection
}

TEST_F(UsbEspReaderTest, FrameStartInsideAFrameLosesData) {
  BindOwner();
  Read(stream.Measurement(1));
  std::string broken = stream.Measurement(1, 0x05, 5);
  // A measurement without values is a bare 16-byte header. It covers the third and fourth of five
  // values and leaves the outer header and length intact, so the damage can be found only by
  // looking through the values.
  broken.replace(32, 16, stream.Measurement(1, 0x05, 0));
  Read(broken);
  EXPECT_EQ(host.streamError, 74);
  EXPECT_TRUE(host.owner->GetDataLoss());
  EXPECT_EQ(host.terminated, 1);
  EXPECT_TRUE(
      log.Contains("TTavro_UsbThread.ReadESPCheckValues: found header in values[3] -> skip 32 bytes: "));
  EXPECT_TRUE(log.Contains("TTavro_UsbThread.ReadESP: values with format error"));
}

TEST_F(UsbEspReaderTest, SecondMagicDropsTheBrokenStart) {
  BindOwner();
  const std::string f = stream.Measurement(1);
  host.reconnected = true;
  // The magic stands at offsets 0 and 8, closer together than a header is long, so the first start
  // must be a fragment. During a reconnection its 8 bytes are dropped and the frame behind it is
  // delivered.
  Read(f.substr(0, 8) + f);
  EXPECT_EQ(Received(), f);
  EXPECT_TRUE(
      log.Contains("TTavro_UsbThread.ReadESPCheckHeader reconnected second magic: skip 8 bytes: 514D4A32"));
  const std::string g = stream.Measurement(1);
  // The same pattern again, but the flag is not raised anew after the delivered frame, so the
  // fragment now counts as data loss.
  Read(g.substr(0, 8) + g);
  EXPECT_EQ(host.streamError, 74);
  EXPECT_EQ(host.terminated, 1);
  EXPECT_TRUE(log.Contains("TTavro_UsbThread.ReadESPCheckHeader second magic: skip 8 bytes: "));
}

TEST_F(UsbEspReaderTest, TooManyValuesLosesEverythingCollected) {
  BindOwner();
  Read(stream.Measurement(1));
  std::string bad = stream.Measurement(1);
  // Byte 5 is the value count. Frames with 24 values are delivered in the tests above, while 25 is
  // refused. The frame's length is then unknown, so nothing collected is kept.
  bad[5] = 25;
  Read(bad);
  EXPECT_EQ(host.streamError, 74);
  EXPECT_EQ(reader.RemainingData(), "");
  EXPECT_TRUE(log.Contains("TTavro_UsbThread.ReadESPCheckHeader: invalid data="));
}

TEST_F(UsbEspReaderTest, MagicErrorAfterAReconnectDropsTheRest) {
  BindOwner();
  Read(stream.Measurement(1));
  host.reconnected = true;
  const std::string f = stream.Measurement(1);
  // Twenty bytes are more than a header, so the reader has a full 16 to check and finds no magic
  // at their start. The frame read before rules out the first-receive excuse; the reconnection is
  // what keeps the stream error at 0.
  Read(std::string(20, 'x') + f);
  EXPECT_EQ(host.streamError, 0);
  EXPECT_TRUE(log.Contains("TTavro_UsbThread.ReadESPCheckHeader: ignore Magic error after reconnect"));
}

// ---- users ----

TEST_F(UsbEspReaderTest, NewUserGetsItsSlotOnceLoggedIn) {
  BindOwner();
  TTavro_UsbDevice* second = host.AddUser(2);
  Read(stream.Measurement(1));
  const std::string early = stream.Measurement(2);
  const std::string cleared = stream.Status(2, 0xFF);
  const std::string version = stream.Message(2, 0x7001, "VERSION 1.08");
  const std::string data = stream.Measurement(2);
  // User 2 is waiting but has not logged in, so its data is dropped and its id is noted as a
  // possible disconnect.
  Read(early);
  EXPECT_EQ(host.Slot(2), nullptr);
  EXPECT_TRUE(log.Contains("TTavro_UsbThread.ReadESPCheckNewTarget: target not registered"));
  EXPECT_EQ(host.missing, std::vector<std::string>{"UserID=2"});
  Read(cleared);
  EXPECT_EQ(second->GetLoginState(), TavroLogin::waitVersion);
  EXPECT_EQ(host.Slot(2), nullptr);
  // The version message after the cleared status completes the login: the slot is filled, the user
  // leaves the waiting list and the note is withdrawn before it can become a command. The early
  // frame and the status frame are not delivered.
  Read(version + data);
  EXPECT_EQ(host.Slot(2), second);
  EXPECT_EQ(host.current, second);
  EXPECT_EQ(second->GetCFUserID(), 2);
  EXPECT_TRUE(host.newDevices.empty());
  EXPECT_TRUE(host.missing.empty());
  EXPECT_TRUE(host.commands.empty());  // it was waiting for its slot: no disconnect
  EXPECT_EQ(Received(second), version + data);
  EXPECT_TRUE(log.Contains("TTavro_UsbThread.ReadESPCheckNewTarget delete MissingDisconnect=UserID=2"));
}

TEST_F(UsbEspReaderTest, FirstFrameBindsTheOwnerAfterItsLogin) {
  host.owner->SetCmdResponse(TTavro_CommandKind::Login);
  const std::string cleared = stream.Status(3, 0xFF), version = stream.Message(3, 0x7001, "VERSION");
  // No slot is bound beforehand. The id 3 comes from the frames themselves and decides the slot
  // the owner gets.
  Read(cleared + version);
  EXPECT_EQ(host.Slot(3), host.owner);
  EXPECT_EQ(host.owner->GetCFUserID(), 3);
  EXPECT_EQ(host.owner->GetCmdResponse(), TTavro_CommandKind::none);
  EXPECT_TRUE(log.Contains("TTavro_UsbThread.ReadESP Login ok: -> reset wait CmdResponse crt_login"));
  EXPECT_EQ(Received(), version);
}

TEST_F(UsbEspReaderTest, OrphanedUserIsDisconnectedOnceNoOneWaits) {
  BindOwner();
  // User 3 has no slot and no new user is waiting, so its note moves on to the command queue. The
  // command carries a null device because it belongs to no user here, and the second frame must
  // not add another.
  Read(stream.Measurement(1) + stream.Measurement(3) + stream.Measurement(3));
  EXPECT_TRUE(log.Contains(
      "TTavro_UsbThread.ReadESPCheckNewTarget FDevices[3]=nil, aber FNewDevices NICHT gefunden"));
  EXPECT_TRUE(log.Contains("TTavro_UsbThread.ReadESPCheckNewTarget orphaned userId=3"));
  ASSERT_EQ(host.commands.size(), 1u);
  EXPECT_EQ(host.commands[0].first, "UserID=3");
  EXPECT_EQ(host.commands[0].second, nullptr);
  EXPECT_TRUE(host.missing.empty());
  // Seen again while its disconnect is still queued: not queued twice.
  Read(stream.Measurement(3));
  EXPECT_EQ(host.commands.size(), 1u);
  EXPECT_TRUE(log.Contains("TTavro_UsbThread.ReadESP: ignore disconnect=UserID=3"));
}

TEST_F(UsbEspReaderTest, UserThatThisThreadClosedIsNotDisconnectedAgain) {
  BindOwner();
  // User 3 is bit 2 of the mask, 1 << (3 - 1) = 0x04. The mark suppresses the disconnect and is
  // then cleared.
  host.closedDevices = 0x04;
  Read(stream.Measurement(1) + stream.Measurement(3));
  EXPECT_TRUE(host.commands.empty());
  EXPECT_EQ(host.closedDevices, 0);
  EXPECT_TRUE(log.Contains(
      "TTavro_UsbThread.ReadESPCheckNewTarget no MissingDisconnect: userId=3 FClosedDevices=04"));
}

TEST_F(UsbEspReaderTest, UserIdsBeyondTheSlotsAreIgnored) {
  BindOwner();
  const std::string a = stream.Measurement(1), stray = stream.Measurement(7), b = stream.Measurement(1);
  // The stray frame is dropped but its buffer pointer is still followed; otherwise the frame
  // behind it would look like a gap.
  Read(a + stray + b);
  EXPECT_EQ(Received(), a + b);
  EXPECT_TRUE(host.missing.empty());
  EXPECT_TRUE(host.commands.empty());
  EXPECT_TRUE(log.Contains("TTavro_UsbThread.ReadESP: invalid userId=7 -> ignore report"));
  EXPECT_FALSE(log.Contains("expected=0x"));  // the stream went on without a gap
}

TEST_F(UsbEspReaderTest, TooManyUsersGoesToTheFirstWaitingUser) {
  BindOwner();
  TTavro_UsbDevice* second = host.AddUser(2);
  TTavro_UsbDevice* third = host.AddUser(3);
  // This user has already been refused and is passed over, so the third is the first one still
  // waiting. The refusal carries user id 1, yet it does not go to the owner bound there.
  second->SetTooManyUsers();
  const std::string refused = stream.Status(1, 254);
  Read(refused);
  EXPECT_TRUE(third->GetTooManyUsers());
  EXPECT_EQ(Received(third), refused);
  EXPECT_TRUE(log.Contains("TTavro_UsbThread.ReadESPCheckTooMany userid = $FF, target="));
  Read(stream.Status(1, 254));  // no one left to tell
  EXPECT_TRUE(log.Contains(
      "TTavro_UsbThread.ReadESPCheckTooMany userid = $FF, aber in FNewDevices NICHT gefunden -> ignore"));
  EXPECT_EQ(host.listsLogged, 1);
}

TEST_F(UsbEspReaderTest, StartPhaseCollectsUsersLeftConnected) {
  // In this phase frames serve to find user ids. They are noted once, in order of appearance, so
  // 2, 4, 2 gives two entries. The repeat address still moves past the frames although none is
  // delivered.
  host.startPhase = true;
  const std::string a = stream.Measurement(2), b = stream.Measurement(4), c = stream.Measurement(2);
  Read(a + b + c);
  EXPECT_EQ(host.missing, (std::vector<std::string>{"UserID=2", "UserID=4"}));
  EXPECT_EQ(Received(), "");
  EXPECT_EQ(host.owner->GetRepeatAddr(), stream.Ptr);
  EXPECT_TRUE(host.commands.empty());  // the start phase disconnects them itself
  EXPECT_TRUE(log.Contains("TTavro_UsbThread.ReadESP orphaned userId=2"));
  reader.ReadESP();  // nothing more
  EXPECT_TRUE(log.Contains("ReadESP: nothing received during CheckMissingDisconnects"));
  EXPECT_EQ(host.timeoutCount, 0);
}

// ---- buffer pointers ----

TEST_F(UsbEspReaderTest, GapOutsideAReconnectionIsDeliveredAndFollowed) {
  BindOwner();
  const std::string a = stream.Measurement(1);
  // The pointer jumps ahead by 0x40. The next frame is delivered all the same and the expected
  // address moves on with it, so the last frame fits again and adds no further warning.
  stream.Ptr += 0x40;  // frames lost inside the counter
  const std::string b = stream.Measurement(1), c = stream.Measurement(1);
  Read(a + b + c);
  EXPECT_EQ(Received(), a + b + c);
  EXPECT_EQ(log.Count("expected=0x"), 2);  // a warning on the thread's log, an error on the user's: once
  EXPECT_EQ(host.owner->GetRepeatAddr(), stream.Ptr);
}

TEST_F(UsbEspReaderTest, RepeatOfAFrameAlreadySeenIsIgnored) {
  BindOwner();
  host.reconnected = true;
  // Taken before the first frame is built, so it is that frame's own address. The frame confirms
  // the reconnection, its copy lies behind the expected address and is ignored, and the next one
  // carries on.
  host.owner->SetResumeAddress(stream.Ptr);
  const std::string a = stream.Measurement(1), b = stream.Measurement(1);
  Read(a + a + b);
  EXPECT_EQ(Received(), a + b);
  EXPECT_TRUE(log.Contains("TTavro_UsbThread.ReadESPCheckRepeatAddr reset IsReconnected"));
  EXPECT_TRUE(log.Contains("TTavro_UsbThread.ReadESPCheckRepeatAddr BufferPtr[1]: ignore repeated report"));
}

TEST_F(UsbEspReaderTest, FramesBeforeTheResumeAddressAreDroppedDuringAReconnection) {
  BindOwner();
  host.reconnected = true;
  const std::string old = stream.Measurement(1);
  // Taken after the old frame is built, so it points just behind it. The old frame is dropped as a
  // leftover, without an error code.
  host.owner->SetResumeAddress(stream.Ptr);
  const std::string resumed = stream.Measurement(1);
  Read(old + resumed);
  EXPECT_EQ(Received(), resumed);
  EXPECT_TRUE(
      log.Contains("TTavro_UsbThread.ReadESPCheckRepeatAddr BufferPtr[1]: ignore report during reconnect"));
  EXPECT_EQ(host.owner->GetErrorCode(), Tavro_No_Err);
}

TEST_F(UsbEspReaderTest, CounterThatDoesNotResumeWhereAskedFailsTheReconnection) {
  BindOwner();
  host.reconnected = true;
  host.owner->SetResumeAddress(0x3000);
  // The tick is taken before the clock moves, so the wait for 0x3000 is 1001 ms old when a frame
  // with another address comes. The reconnection is then given up and the frame is not delivered.
  host.repeatAddrTick = GetTickMs();
  clock.AdvanceMs(1001);
  Read(stream.Measurement(1));
  EXPECT_EQ(host.owner->GetErrorCode(), Tavro_Err_Reconnected);
  EXPECT_EQ(host.owner->GetErrorText(), "Data lost! Data transfer restarted");
  EXPECT_EQ(Received(), "");
}

// ---- the read itself ----

TEST_F(UsbEspReaderTest, FailedReadEndsTheThreadWithTheDeviceGone) {
  BindOwner();
  counter->QueueBulkIn("", kUsbErrorNoDevice);
  reader.ReadESP();
  EXPECT_EQ(host.terminated, 1);
  EXPECT_EQ(host.streamError, 6);
  EXPECT_EQ(host.owner->GetErrorText(), "Reading from USB failed: (4)=LIBUSB_ERROR_NO_DEVICE");
  EXPECT_EQ(host.streamErrorText, host.owner->GetErrorText());
  EXPECT_EQ(host.timeoutCount, 0);  // not also a read without data
  EXPECT_TRUE(log.Contains("TTavro_UsbThread.ReadUSB Buffer Reading from USB failed"));
}

TEST_F(UsbEspReaderTest, ReadWithoutAConnection) {
  BindOwner();
  // A missing connection counts as one read without data, unlike the failed read above, which
  // leaves the count at 0.
  host.cdc.reset();
  reader.ReadESP();
  EXPECT_TRUE(log.Contains("TTavro_UsbThread.ReadUSB: FLibDeviceCDC = nil"));
  EXPECT_EQ(host.timeoutCount, 1);
}

TEST_F(UsbEspReaderTest, OneReportReadsAgainOnlyWhenItMustAndKeepsWhatCame) {
  BindOwner();
  host.owner->SetContextTool(true);
  const std::string a = stream.Measurement(1), b = stream.Measurement(1, 0x05, 20);
  // The second frame has 16 + 20 * 8 = 176 bytes, more than the 64 of the first read. Its start is
  // kept, and the second call asks for a further 144.
  counter->QueueBulkIn(a + b);
  EXPECT_TRUE(reader.ReadESPOneReport());
  EXPECT_EQ(Received(), a);
  EXPECT_TRUE(reader.ReadESPOneReport());  // the header was there, the rest needed one more read
  EXPECT_EQ(Received(), a + b);
  EXPECT_EQ(host.readSizes, (std::vector<int>{64, 144}));
  EXPECT_FALSE(reader.ReadESPOneReport());  // silent
  EXPECT_EQ(host.timeoutCount, 1);
}

TEST_F(UsbEspReaderTest, ConnectionOpenedDropsWhatWasKept) {
  BindOwner();
  // Twenty bytes are a header and half a value. They belong to the old connection, and joined to
  // the first bytes of a new one they would form a false frame.
  Read(stream.Measurement(1).substr(0, 20));
  EXPECT_EQ(reader.RemainingData().size(), 20u);
  reader.ConnectionOpened();
  EXPECT_EQ(reader.RemainingData(), "");
}

}  // namespace
}  // namespace zrv
