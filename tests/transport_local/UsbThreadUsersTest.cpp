// The users of one CDC service thread: up to four sessions sharing one
// counter, joining through the thread list, leaving, and the owner's role
// passing from one to the next.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "transport_local/UsbThreadTestSupport.h"

namespace zrv::usbtest {
namespace {

// Bound builds a thread whose users already sit in slots 1..n. Tests that need a user without a
// slot add it afterwards or build the thread by hand.
class Users : public UsbThreadFixture {
 protected:
  // Users asking for ids 1..n, bound to their slots by a first block each.
  TTavro_UsbThread& Bound(int n, bool multiUsb = true) {
    std::vector<TTavro_UsbDevice*> us;
    for (int i = 1; i <= n; ++i) us.push_back(&User(static_cast<uint8_t>(i)));
    if (multiUsb) us[0]->SetMultiUSB();
    TTavro_UsbThread& t = Thread(*us[0]);
    for (int i = 1; i < n; ++i) t.AddDevice(*us[static_cast<size_t>(i)]);
    // One block and one Read per user put user i into slot i. Received is called to empty the
    // buffer, or the "hello" would turn up in a test's own comparison.
    for (int i = 1; i <= n; ++i) {
      Send(DataBlock(static_cast<uint8_t>(i), "hello"));
      t.Read();
      EXPECT_EQ(t.Slot(i), us[static_cast<size_t>(i - 1)]);
      Received(*us[static_cast<size_t>(i - 1)]);
    }
    return t;
  }
  TTavro_UsbDevice& U(int i) { return *users[static_cast<size_t>(i - 1)]; }
  // User and running number end the frame, so one that reaches the wrong user or comes out of
  // order does not compare equal.
  std::string Frame(int user, int n) { return Report(Bytes({0x70, 0x16, 0, 0, user, n})); }
};

TEST_F(Users, TwoUsersShareOneCounter) {
  TTavro_UsbThread& t = Bound(2);
  EXPECT_EQ(t.DeviceCount(), 2);
  std::string expect1, expect2;
  for (int n = 0; n < 3; ++n) {
    Send(DataBlock(1, Frame(1, n)));
    Send(DataBlock(2, Frame(2, n)));
    expect1 += Frame(1, n);
    expect2 += Frame(2, n);
  }
  for (int i = 0; i < 6; ++i) t.Read();
  EXPECT_EQ(Received(U(1)), expect1);
  EXPECT_EQ(Received(U(2)), expect2);
}

TEST_F(Users, FourUsersShareOneCounterAndItsCommands) {
  TTavro_UsbThread& t = Bound(4);
  EXPECT_EQ(t.DeviceCount(), 4);
  // Sent from user 4 down to 1, so delivery must go by the id in the block and not by arrival.
  for (int user = 4; user >= 1; --user) Send(DataBlock(static_cast<uint8_t>(user), Frame(user, 7)));
  for (int i = 0; i < 4; ++i) t.Read();
  for (int user = 1; user <= 4; ++user) EXPECT_EQ(Received(U(user)), Frame(user, 7)) << user;

  const size_t before = Written().size();
  // A command's first byte is its length. Four commands give seven writes, because a change of
  // user puts a switch in front: 0x85, then 0x28 plus the id less one, so 0x29 for user 2 and 0x2B
  // for user 4.
  for (int user = 1; user <= 4; ++user) {
    t.AddCommand(Bytes({1, 0x01}), &U(user));
    t.SendNextCommand();
  }
  const std::vector<std::string> all = Written();
  const std::vector<std::string> sent(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  // The owner is the counter's current user: no switch for it.
  EXPECT_EQ(sent, (std::vector<std::string>{Bytes({1, 0x01}), Bytes({2, 0x85, 0x29}), Bytes({1, 0x01}),
                                            Bytes({2, 0x85, 0x2A}), Bytes({1, 0x01}), Bytes({2, 0x85, 0x2B}),
                                            Bytes({1, 0x01})}));
}

TEST_F(Users, OwnerLeavingHandsTheThreadToTheNextInASlot) {
  TTavro_UsbThread& t = Bound(3);
  TTavro_UsbDevice& a = U(1);
  TTavro_UsbDevice& b = U(2);
  a.SetRepeatAddr(0x00012345);
  // Returns the number of users left. The role goes to slot 2, not slot 3, and the freed slot 1
  // sets bit 0 of ClosedDevices, hence 0x01.
  EXPECT_EQ(t.RemoveDevice(a), 2);
  EXPECT_EQ(t.Owner(), &b);
  EXPECT_EQ(t.LoggerID(), b.GetLogId());
  EXPECT_EQ(b.GetRepeatAddr(), 0x00012345u);
  EXPECT_EQ(t.ClosedDevices(), 0x01);
  EXPECT_EQ(t.Slot(1), nullptr);
  EXPECT_TRUE(LogOf(b).Contains("TTavro_UsbThread.RemoveDevice: neuer FOwner=Lab: User/CF=2/2"));
  EXPECT_TRUE(LogOf(b).Contains("TTavro_UsbThread.RemoveDevice: FClosedDevices=01"));
  // The thread's own lines go to the new owner's log from now on.
  const int before = LogOf(a).Count("TTavro_UsbThread.Read");
  t.Read();
  EXPECT_EQ(LogOf(a).Count("TTavro_UsbThread.Read"), before);
  EXPECT_TRUE(LogOf(b).Contains("TTavro_UsbThread.Read"));
  // Blocks of the user that left reach nobody.
  Send(DataBlock(1, Frame(1, 1)));
  // Slot 1 is empty and no new user is waiting for it, so the block is dropped with a log line.
  t.Read();
  EXPECT_EQ(Received(a), "");
  EXPECT_TRUE(
      LogOf(b).Contains("TTavro_UsbThread.ReadCDCBlock FDevices[1]=nil, aber FNewDevices NICHT gefunden"));
}

TEST_F(Users, QueuedLoginOfAUserLeavingIsLoggedMasked) {
  TTavro_UsbThread& t = Bound(3);
  TTavro_UsbDevice& a = U(1);
  // Length 10, then 0x85 0x12 and eight data bytes, which the log line must show as sixteen
  // asterisks.
  t.AddCommand(Bytes({10, 0x85, 0x12, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x17, 0x28}), &a);
  t.RemoveDevice(a);
  EXPECT_TRUE(LogOf(a).Contains("] 0A8512****************")) << LogOf(a).Text();
  EXPECT_FALSE(LogOf(a).Contains("A1B2C3"));
}

TEST_F(Users, OwnerLeavingWithOnlyNewUsersLeftHandsOverToOne) {
  TTavro_UsbDevice& a = User(1);
  TTavro_UsbDevice& b = User(2);
  TTavro_UsbThread& t = Thread(a);
  // Only a gets a block and with it a slot; b is still a new user when a leaves.
  Send(DataBlock(1, "x"));
  t.Read();
  t.AddDevice(b);
  EXPECT_EQ(t.RemoveDevice(a), 1);
  EXPECT_EQ(t.Owner(), &b);
  EXPECT_EQ(t.LoggerID(), b.GetLogId());
  // The new owner paces the commands from now on.
  t.AddCommand(Bytes({3, 0x85, 0x25, 1}), &b);
  t.SendNextCommand();
  EXPECT_EQ(b.GetDelayNextCmdMs(), 30);
}

TEST_F(Users, OwnerWithoutSlotLeavingHandsOverToTheLastSlot) {
  TTavro_UsbDevice& a = User(255);
  TTavro_UsbDevice& b = User(2);
  TTavro_UsbDevice& c = User(4);
  TTavro_UsbThread& t = Thread(a);
  t.AddDevice(b);
  t.AddDevice(c);
  Send(DataBlock(2, "x"));
  Send(DataBlock(4, "y"));
  t.Read();
  t.Read();
  // The case depends on this: b and c have moved to their slots while a, the owner, still has
  // none.
  ASSERT_EQ(t.NewDevices(), std::vector<TTavro_UsbDevice*>{&a});
  EXPECT_EQ(t.RemoveDevice(a), 2);
  EXPECT_EQ(t.Owner(), &c);
  EXPECT_EQ(t.ClosedDevices(), 0);
  EXPECT_TRUE(LogOf(a).Contains("TTavro_UsbThread.RemoveDevice(FNewDevices): DeviceCount=2"));
}

TEST_F(Users, LastUserLeavingClosesTheThread) {
  TTavro_UsbDevice& a = User(1);
  TTavro_UsbThread& t = Thread(a);
  EXPECT_EQ(t.RemoveDevice(a), 0);
  EXPECT_TRUE(t.CloseRequested());
  EXPECT_EQ(t.Owner(), &a);  // it waits for the thread's end
  EXPECT_TRUE(LogOf(a).Contains("TTavro_UsbThread.RemoveDevice: last device -> Close"));
  Silence();  // the start phase
  // Removal only requested the close; the loop has to run to act on it. Here error 110 is the
  // regular end, reached when nothing more arrives.
  Run(t);
  EXPECT_EQ(t.LastError(), 110);
  EXPECT_EQ(t.ErrorText(), "ReadCDCBlock: nothing received, terminate Thread");
  // A user joining a thread that nobody owns any more takes it over.
  TTavro_UsbDevice& b = User(1);
  EXPECT_EQ(t.AddDevice(b), 1);
  EXPECT_EQ(t.Owner(), &b);
}

TEST_F(Users, UserThatLeavesTakesItsCommandsAlong) {
  TTavro_UsbThread& t = Bound(2);
  TTavro_UsbDevice& a = U(1);
  TTavro_UsbDevice& b = U(2);
  t.AddCommand(Bytes({1, 0x01}), &b);
  t.AddCommand(Bytes({2, 0x85, 0x60}), &b);
  t.AddCommand(Bytes({1, 0x01}), &a);
  t.RemoveDevice(b);
  // Its stop did not go out: the counter is told to stop sending for it.
  EXPECT_TRUE(t.HasDisconnectQueued("UserID=2"));
  // Three were queued; b's two go and one disconnect comes in: 3 - 2 + 1 = 2.
  EXPECT_EQ(t.PendingCommandCount(), 2);
  EXPECT_TRUE(LogOf(b).Contains("TTavro_UsbThread.RemoveDevice: disconnect=UserID=2"));
  const size_t before = Written().size();
  // Two calls make four writes: 0x29 selects user 2 for the disconnect, 0x28 selects user 1 again
  // for a's command.
  t.SendNextCommand();
  t.SendNextCommand();
  const std::vector<std::string> all = Written();
  // In the stop's place; then the counter is switched back for the next.
  EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
            (std::vector<std::string>{Bytes({2, 0x85, 0x29}), Bytes({2, 0x85, 0x60}), Bytes({2, 0x85, 0x28}),
                                      Bytes({1, 0x01})}));
}

TEST_F(Users, RemoveWaitsForADeliveryToThatUser) {
  TTavro_UsbDevice& a = User(1);
  TTavro_UsbDevice& b = User(2);
  TTavro_UsbThread& t = Thread(a, true);
  t.AddDevice(b);
  TBlock big;
  big.User = 2;
  big.Payload = std::string(90, 'b');
  const std::string block = CdcBlock(big);
  bus.Hold();
  SendRaw(block.substr(0, 64));
  t.Start();
  // The thread has b's block half read.
  ASSERT_TRUE(bus.AwaitHeldWaits(1));
  // Needs a thread of its own: RemoveDevice blocks until the rest of the block arrives, and that
  // is sent from here.
  std::future<int> removed = std::async(std::launch::async, [&] { return t.RemoveDevice(b); });
  EXPECT_EQ(removed.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  SendRaw(block.substr(64));
  EXPECT_EQ(removed.get(), 1);
  EXPECT_EQ(Received(b), big.Payload);
  // Terminate before Release, so a wait let go finds the request already made; WaitFor last, as
  // the thread must end before the devices go.
  t.Terminate();
  bus.Release();
  t.WaitFor();
}

TEST_F(Users, HasDeviceComparesPortNamesAndSharesMultiUsb) {
  TTavro_UsbDevice& a = User(1);
  TTavro_UsbThread& t = Thread(a);
  TTavro_UsbDevice& same = User(2);
  EXPECT_TRUE(t.HasDevice(same));
  EXPECT_FALSE(same.GetMultiUSB());
  a.SetMultiUSB();
  EXPECT_TRUE(t.HasDevice(same));
  // HasDevice is more than a query: on a match it passes a's flag on to the device asked about.
  EXPECT_TRUE(same.GetMultiUSB());
  TTavro_UsbInfo other = Info();
  other.SerialNumber = "0002_Bench";
  TTavro_UsbDevice elsewhere(LogOf(a).Id(), 9, nullptr, false, other);
  // Another serial number makes it another port, and the log's MultiUSB=False shows that no flag
  // is passed on.
  EXPECT_FALSE(t.HasDevice(elsewhere));
  EXPECT_TRUE(LogOf(a).Contains(
      "TTavro_UsbThread.HasDevice(Bench: User/CF=255/255, MultiUSB=False, TooManyUsers=False) False"));
}

TEST_F(Users, DeviceResetReachesEveryUser) {
  TTavro_UsbThread& t = Bound(2);
  // c gets no block, so the reset must reach new users as well as those in slots.
  TTavro_UsbDevice& c = User(3);
  t.AddDevice(c);
  t.SetDeviceResetted();
  for (int i = 1; i <= 3; ++i) EXPECT_TRUE(U(i).GetDeviceResetted()) << i;
  EXPECT_FALSE(t.ThreadReconnected());
}

// ---- through the thread list ----

class ThreadList : public UsbThreadFixture {
 protected:
  ThreadList() { RegisterUsbCdcThread(); }
  ~ThreadList() override {
    // Released here because the base fixture's members, the users among them, are destroyed after
    // this destructor runs.
    for (auto& t : made) UsbThreadList().Remove(t);
    made.clear();
    UsbThreadList().SetFactory(nullptr);
  }
  std::vector<std::shared_ptr<IUsbCdcThread>> made;
};

TEST_F(ThreadList, SecondSessionJoinsOnlyWithMultiUsb) {
  TTavro_UsbDevice& a = User(1);
  TTavro_UsbDevice& b = User(2);
  // Tools mode: the threads stay suspended.
  made.push_back(UsbThreadList().GetOrCreateThread(a, false, true));
  ASSERT_TRUE(made.back());
  auto* t = dynamic_cast<TTavro_UsbThread*>(made.back().get());
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(t->GetUSBOpened());
  // Without the flag on a, b gets neither a's thread nor one of its own.
  EXPECT_EQ(UsbThreadList().GetOrCreateThread(b, false, true), nullptr);
  // The counter tells that it serves several users.
  Send(DataBlock(1, "x", 0x20));
  // This Read sets the flag on a, and the same request by b then returns a's thread.
  t->Read();
  ASSERT_TRUE(a.GetMultiUSB());
  EXPECT_EQ(UsbThreadList().GetOrCreateThread(b, false, true), made.back());
  EXPECT_TRUE(b.GetMultiUSB());
  EXPECT_EQ(t->DeviceCount(), 2);
  EXPECT_EQ(UsbThreadList().Count(), 1u);
}

}  // namespace
}  // namespace zrv::usbtest
