// The command pipeline of the CDC service thread, one send at a time on the
// test's thread: delays and holds, awaited answers, switching the counter
// between users, refused users, disconnects, and writes that fail.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "transport_local/UsbThreadTestSupport.h"

namespace zrv::usbtest {
namespace {

// An entry as the device queues it: length byte, then the command.
std::string E(std::initializer_list<int> command) {
  // E({0x85, 0x23, 0}) becomes 03 85 23 00. The length does not count itself, so it is one less
  // than the bytes written to the counter.
  std::string s(1, static_cast<char>(command.size()));
  for (int b : command) s += static_cast<char>(b);
  return s;
}

// Drives the queue by hand: a test adds entries, makes one send per call and compares what reached
// the bus. Time moves with the test's clock, so delays can be checked to the millisecond.
class Commands : public UsbThreadFixture {
 protected:
  // The writes since the last call.
  std::vector<std::string> NewWrites() {
    std::vector<std::string> all = Written();
    // Skips the writes handed out by earlier calls. Calling it for its effect alone, with the
    // result dropped, sets a new starting point.
    std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
    seen_ = all.size();
    return fresh;
  }
  // Two users of one counter with MultiUSB, bound to slots 1 and 2.
  void TwoUsers() {
    // The thread is created with the first user, which makes that one the owner; MultiUSB is set
    // on it alone and enables switching for the second user too.
    a = &User(1);
    b = &User(2);
    a->SetMultiUSB();
    t = &Thread(*a);
    t->AddDevice(*b);
    Send(DataBlock(1, "x"));
    Send(DataBlock(2, "y"));
    // One block per Read, so it takes two to bind both slots.
    t->Read();
    t->Read();
    // A failed ASSERT leaves this helper but not the calling test.
    ASSERT_EQ(t->Slot(1), a);
    ASSERT_EQ(t->Slot(2), b);
    // Drops what was written during the setup, so the tests start with an empty list.
    NewWrites();
  }

  // Null until TwoUsers has run. Tests that don't call it use their own references.
  TTavro_UsbDevice* a = nullptr;
  TTavro_UsbDevice* b = nullptr;
  TTavro_UsbThread* t = nullptr;

 private:
  // Number of writes already handed out by NewWrites.
  size_t seen_ = 0;
};

// ---- delays ----

struct DelayCase {
  std::string Entry;
  // Milliseconds that the next command has to wait; 0 means it may follow at once.
  int32_t Delay;
  // Null where no delay is expected, and then no log line is checked.
  const char* Logged;
};

TEST_F(Commands, ConfigurationCommandsDelayTheNext) {
  const DelayCase cases[] = {
      {E({0x85, 0x23, 0}), 20, "TTavro_UsbThread.SendCommandIntern: FRAM access -> delay next command"},
      {E({0x85, 0x43, 0}), 20, "FRAM access -> delay next command"},
      {E({0x02, 0x10}), 20, "FRAM access -> delay next command"},
      {E({0x03}), 20, "FRAM access -> delay next command"},
      {E({0x85, 0x25, 1}), 30, "TTavro_UsbThread.SendCommandIntern: NVS access -> delay next command"},
      {E({0x85, 0x10}), 0, nullptr},
      {E({0x01}), 0, nullptr},
  };
  for (const DelayCase& c : cases) {
    SCOPED_TRACE(StrToHex(c.Entry));
    // A new user and thread for each case, so the delay left by one command can't hold back the
    // next.
    TTavro_UsbDevice& u = User(1);
    TTavro_UsbThread& th = Thread(u);
    th.AddCommand(c.Entry, &u);
    th.SendNextCommand();
    EXPECT_EQ(Written().back(), c.Entry);
    EXPECT_EQ(u.GetDelayNextCmdMs(), c.Delay);
    if (c.Logged) {
      EXPECT_TRUE(LogOf(u).Contains(c.Logged));
    }
  }
}

// The 0x85 0x25 command sets a delay of 30 ms. Once that has passed, a remainder of 1 ms is kept
// on purpose, so time alone doesn't release the second command.
TEST_F(Commands, NextCommandWaitsForTheDelayAndTheAnswer) {
  TTavro_UsbDevice& u = User(1);
  TTavro_UsbThread& th = Thread(u);
  th.AddCommand(E({0x85, 0x25, 1}), &u);
  th.AddCommand(E({0x01}), &u);
  th.SendNextCommand();
  EXPECT_EQ(NewWrites().size(), 1u);
  th.SendNextCommand();
  EXPECT_TRUE(NewWrites().empty());
  EXPECT_TRUE(LogOf(u).Contains("TTavro_UsbThread.SendNextCommand: delay cmd ms=30"));
  clock.AdvanceMs(30);
  // A Coldfire counter's delay holds on until its answer ends it.
  th.SendNextCommand();
  EXPECT_TRUE(NewWrites().empty());
  EXPECT_TRUE(LogOf(u).Contains("TTavro_UsbThread.SendNextCommand: delay cmd ms=1"));
  EXPECT_EQ(th.PendingCommandCount(), 1);
  // Stands in for the answer, which would end the delay; the queue moves on with the next send.
  u.SetDelayNextCmdMs(0);
  th.SendNextCommand();
  EXPECT_EQ(NewWrites(), std::vector<std::string>{E({0x01})});
  EXPECT_EQ(th.PendingCommandCount(), 0);
}

TEST_F(Commands, AnswerThatNeverComesHoldsTheQueueOnlySoLong) {
  TTavro_UsbDevice& u = User(1);
  TTavro_UsbThread& th = Thread(u);
  th.AddCommand(E({0x85, 0x23, 0}), &u);
  th.AddCommand(E({0x85, 0x60}), &u);
  th.SendNextCommand();
  NewWrites();
  clock.AdvanceMs(20);
  // The 20 ms are over, and the limit of 10000 ms counts from this call and not from the write.
  th.SendNextCommand();  // the hold begins
  // Exactly 10000 ms is still within the limit. The command goes out with the 1 ms added below, so
  // the comparison is strict.
  clock.AdvanceMs(10000);
  th.SendNextCommand();
  EXPECT_TRUE(NewWrites().empty());
  clock.AdvanceMs(1);
  th.SendNextCommand();
  EXPECT_EQ(NewWrites(), std::vector<std::string>{E({0x85, 0x60})});
  EXPECT_TRUE(LogOf(u).Contains("TTavro_UsbThread.SendNextCommand: no answer within 10000 ms -> end delay"));
}

TEST_F(Commands, ToolsContextWaitsOutTheDelayInPlace) {
  TTavro_UsbDevice& u = User(1);
  // In tools context the second SendNow waits the 30 ms itself instead of returning with the
  // command still queued. The test's clock shows the wait.
  u.SetContextTool(true);
  TTavro_UsbThread& th = Thread(u);
  th.AddCommand(E({0x85, 0x25, 1}), &u);
  th.AddCommand(E({0x85, 0x38}), &u);
  EXPECT_TRUE(th.SendNow());
  const int64_t before = clock.MonotonicMs();
  EXPECT_TRUE(th.SendNow());
  EXPECT_EQ(clock.MonotonicMs() - before, 30);
  EXPECT_EQ(NewWrites(), (std::vector<std::string>{E({0x85, 0x25, 1}), E({0x85, 0x38})}));
  // Tools context logs no queueing.
  EXPECT_FALSE(LogOf(u).Contains("TTavro_UsbThread.AddCommand"));
}

// ---- awaited answers ----

TEST_F(Commands, UserWaitingForAnAnswerHoldsTheQueue) {
  TTavro_UsbDevice& u = User(1);
  TTavro_UsbThread& th = Thread(u);
  // While an answer is awaited both entries stay queued, in order. Setting the kind back to none
  // releases them without a further delay.
  u.SetCmdResponse(TTavro_CommandKind::interval);
  th.AddCommand(E({0x21}), &u);
  th.AddCommand(E({0x01}), &u);
  th.SendNextCommand();
  th.SendNextCommand();
  EXPECT_TRUE(NewWrites().empty());
  EXPECT_EQ(th.PendingCommandCount(), 2);
  EXPECT_TRUE(LogOf(u).Contains("TTavro_UsbThread.SendNextCommand: wait CmdResponse interval"));
  u.SetCmdResponse(TTavro_CommandKind::none);
  th.SendNextCommand();
  th.SendNextCommand();
  EXPECT_EQ(NewWrites(), (std::vector<std::string>{E({0x21}), E({0x01})}));
}

TEST_F(Commands, LoginGoesWhileTheLoginAnswerIsAwaited) {
  TTavro_UsbDevice& u = User(1);
  TTavro_UsbThread& th = Thread(u);
  u.SetCmdResponse(TTavro_CommandKind::Login);
  // 0xBE is the login command, let through while its own answer is awaited. The ordinary command
  // behind it has to stay.
  th.AddCommand(E({0xBE, 0}), &u);
  th.AddCommand(E({0x01}), &u);
  th.SendNextCommand();
  th.SendNextCommand();
  EXPECT_EQ(NewWrites(), std::vector<std::string>{E({0xBE, 0})});
  EXPECT_EQ(th.PendingCommandCount(), 1);
}

// ---- users ----

TEST_F(Commands, CommandForAnotherUserSwitchesTheCounterFirst) {
  TwoUsers();
  const int64_t start = clock.MonotonicMs();
  t->AddCommand(E({0x01}), b);
  t->SendNextCommand();
  EXPECT_EQ(NewWrites(), (std::vector<std::string>{E({0x85, 0x29}), E({0x01})}));
  EXPECT_EQ(clock.MonotonicMs() - start, 10);  // 5 ms before and after the switch
  EXPECT_TRUE(LogOf(*b).Contains("TTavro_UsbThread.SendNextCommand switch to: Lab: User/CF=2/2"));
  // The counter stays with that user.
  t->AddCommand(E({0x01}), b);
  t->SendNextCommand();
  EXPECT_EQ(NewWrites(), std::vector<std::string>{E({0x01})});
  t->AddCommand(E({0x01}), a);
  t->SendNextCommand();
  EXPECT_EQ(NewWrites(), (std::vector<std::string>{E({0x85, 0x28}), E({0x01})}));
  // A login never switches; a stop and a resume always do.
  t->AddCommand(E({0xBE, 1}), b);
  t->SendNextCommand();
  EXPECT_EQ(NewWrites(), std::vector<std::string>{E({0xBE, 1})});
  // User 1 is still the one last switched to, but a stop sent to the wrong user would end
  // another's measurement, so the switch is repeated. The resume below gets the same treatment.
  t->AddCommand(E({0x85, 0x60}), a);
  t->SendNextCommand();
  EXPECT_EQ(NewWrites(), (std::vector<std::string>{E({0x85, 0x28}), E({0x85, 0x60})}));
  t->AddCommand(E({0x85, 0x75, 0, 0, 0, 1}), a);
  t->SendNextCommand();
  EXPECT_EQ(NewWrites(), (std::vector<std::string>{E({0x85, 0x28}), E({0x85, 0x75, 0, 0, 0, 1})}));
}

TEST_F(Commands, WithoutMultiUsbNoSwitchIsEverSent) {
  TTavro_UsbDevice& u = User(1);
  TTavro_UsbDevice& v = User(2);
  // Neither user has MultiUSB set. The commands for the second user go out bare, even the stop,
  // which would otherwise bring a switch with it.
  TTavro_UsbThread& th = Thread(u);
  th.AddDevice(v);
  th.AddCommand(E({0x01}), &v);
  th.AddCommand(E({0x85, 0x60}), &v);
  th.SendNextCommand();
  th.SendNextCommand();
  EXPECT_EQ(NewWrites(), (std::vector<std::string>{E({0x01}), E({0x85, 0x60})}));
}

TEST_F(Commands, UserWithoutIdYetIsSwitchedToTheIdItAskedFor) {
  TTavro_UsbDevice& u = User(1);
  // No block has bound this user yet, so the id it asked for must serve: 0x27 + 3 = 0x2A.
  TTavro_UsbDevice& v = User(3);
  u.SetMultiUSB();
  TTavro_UsbThread& th = Thread(u);
  th.AddDevice(v);
  th.AddCommand(E({0x01}), &v);
  th.SendNextCommand();
  EXPECT_EQ(NewWrites(), (std::vector<std::string>{E({0x85, 0x2A}), E({0x01})}));
  // Nothing asked for, nothing given: no switch.
  TTavro_UsbDevice& w = User(255);
  // With 255 on both sides there is no id to build a switch from, so the command goes out as it
  // is.
  th.AddDevice(w);
  th.AddCommand(E({0x01}), &w);
  th.SendNextCommand();
  EXPECT_EQ(NewWrites(), std::vector<std::string>{E({0x01})});
}

TEST_F(Commands, RefusedUserKeepsOnlyLoginAndStop) {
  TTavro_UsbDevice& u = User(1);
  TTavro_UsbThread& th = Thread(u);
  u.SetTooManyUsers();
  th.AddCommand(E({0x01}), &u);
  th.AddCommand(E({0xBE, 0}), &u);
  th.AddCommand(E({0x85, 0x60}), &u);
  // Three sends for three entries. The refused command uses up its turn without a write, so the
  // queue ends empty after two writes.
  for (int i = 0; i < 3; ++i) th.SendNextCommand();
  EXPECT_EQ(NewWrites(), (std::vector<std::string>{E({0xBE, 0}), E({0x85, 0x60})}));
  EXPECT_TRUE(LogOf(u).Contains(
      "TTavro_UsbThread.SendNextCommand TooManyUsers, Kdo abweisen: 01 (Lab: User/CF=1/255"));
  EXPECT_EQ(th.PendingCommandCount(), 0);
}

TEST_F(Commands, DisconnectEntrySwitchesAndStops) {
  TwoUsers();
  // A text entry with no device, for a user whose object is no longer at hand. The number in it
  // gives the switch 0x2A, and the stop 0x85 0x60 follows it.
  t->AddCommand("UserID=3", nullptr);
  const int64_t start = clock.MonotonicMs();
  t->SendNextCommand();
  EXPECT_EQ(NewWrites(), (std::vector<std::string>{E({0x85, 0x2A}), E({0x85, 0x60})}));
  // One pause of 5 ms, not the two that an ordinary switched command takes.
  EXPECT_EQ(clock.MonotonicMs() - start, 5);
  EXPECT_TRUE(LogOf(*a).Contains("TTavro_UsbThread.SendCommandDisconnect switch to user 3"));
  EXPECT_TRUE(LogOf(*a).Contains("TTavro_UsbThread.SendCommandIntern: Stop/Reset gesendet (target = nil)"));
  // The counter now points at user 3: the next command switches even for
  // the user it was with before.
  t->AddCommand(E({0x01}), a);
  t->SendNextCommand();
  EXPECT_EQ(NewWrites(), (std::vector<std::string>{E({0x85, 0x28}), E({0x01})}));
  // An entry that names no user 1..4 is dropped.
  t->AddCommand("UserID=9", nullptr);
  t->SendNextCommand();
  EXPECT_TRUE(NewWrites().empty());
  EXPECT_EQ(t->PendingCommandCount(), 0);
}

TEST_F(Commands, DeleteCommandsTakesOnlyThatUsersEntries) {
  TwoUsers();
  t->AddCommand(E({0x01}), a);
  t->AddCommand(E({0x02}), b);
  t->AddCommand(E({0x03}), a);
  t->DeleteCommands(*a);
  EXPECT_EQ(t->PendingCommandCount(), 1);
  // The 3 is the length of the queue before anything is removed, not the number of this user's
  // entries, which is 2.
  EXPECT_TRUE(LogOf(*a).Contains("TTavro_UsbThread.DeleteCommands 3 for Lab: User/CF=1/1"));
  // The third entry is still named as index 2, which fits removal from the back: with entry 0 gone
  // first it would have moved to index 1. The text 0103 is the length byte and the command.
  EXPECT_TRUE(LogOf(*a).Contains("Delete cmd[2] 0103"));
  EXPECT_TRUE(LogOf(*a).Contains("Delete cmd[0] 0101"));
}

// ---- what a command changes ----

TEST_F(Commands, StopAndResetMarkTheUserAndTheOwner) {
  TwoUsers();
  t->AddCommand(E({0x85, 0x60}), b);
  t->SendNextCommand();
  EXPECT_TRUE(b->GetStopSent());
  // The thread's own mark follows its owner, so a stop for the second user leaves it unset. The
  // owner's reset command below sets it and counts as a stop as well.
  EXPECT_FALSE(t->StopSent());
  t->AddCommand(E({0x85, 0x50}), a);
  t->SendNextCommand();
  EXPECT_TRUE(a->GetStopSent());
  EXPECT_TRUE(t->StopSent());
  EXPECT_TRUE(a->GetResetCmdSent());
  EXPECT_TRUE(LogOf(*a).Contains("TTavro_UsbThread.SendCommandIntern ResetCmdSent"));
}

TEST_F(Commands, ToolsCommandNamesWhoGetsTheToolsData) {
  TwoUsers();
  t->AddCommand(E({0x85, 0x40, 0, 0, 0, 0, 8}), b);
  t->SendNextCommand();
  // Written to the owner's log although the second user sent the command; the user id in the line
  // tells who will get the data.
  EXPECT_TRUE(LogOf(*a).Contains("TTavro_UsbThread.SendCommandIntern: ToolsData expected, userid=2"));
  // The last command is kept without its length byte.
  EXPECT_EQ(b->GetLastCommand(), Bytes({0x85, 0x40, 0, 0, 0, 0, 8}));
}

TEST_F(Commands, LoginTokenIsMaskedInEveryLine) {
  TTavro_UsbDevice& u = User(1);
  TTavro_UsbThread& th = Thread(u);
  th.AddCommand(E({0x85, 0x12, 0x41, 0x42}), &u);
  th.SendNextCommand();
  // Joins both logs, so the token's hex digits 4142 are found whichever of the two they got into.
  const std::string log = LogOf(u).Text() + StreamOf(u).Text();
  EXPECT_EQ(log.find("4142"), std::string::npos) << log;
  // One star for each hex digit of the token. The length byte 04 and the command 8512 stay
  // readable.
  EXPECT_TRUE(LogOf(u).Contains("TTavro_UsbThread.AddCommand: 048512****"));
  EXPECT_TRUE(StreamOf(u).Contains("{8512****}"));
}

// ---- writes that fail ----

TEST_F(Commands, ShortWriteEndsTheThreadAsAWriteTimeout) {
  TTavro_UsbDevice& u = User(1);
  TTavro_UsbThread& th = Thread(u);
  // The write times out with 0 bytes taken. 4 were requested, the length byte and three of
  // command, while the message prints the command alone.
  counter->QueueBulkOutResult(kUsbErrorTimeout, 0);
  th.AddCommand(E({0x85, 0x23, 0}), &u);
  EXPECT_FALSE(th.SendNow());
  EXPECT_EQ(th.LastError(), 110);
  EXPECT_EQ(th.ErrorText(), "Sending command Timeout, requested=4, written=0, data=852300");
  EXPECT_TRUE(th.EndedByWriteTimeout());
  EXPECT_TRUE(
      StreamOf(u).Contains("############################## TERMINATED ##############################"));
  // The entry is not kept for another try after the failed write.
  EXPECT_EQ(th.PendingCommandCount(), 0);
}

TEST_F(Commands, FailedWriteEndsTheThreadWithTheReason) {
  TTavro_UsbDevice& u = User(1);
  TTavro_UsbThread& th = Thread(u);
  counter->QueueBulkOutResult(kUsbErrorNoDevice);
  th.AddCommand(E({0x01}), &u);
  EXPECT_FALSE(th.SendNow());
  EXPECT_EQ(th.LastError(), 6);
  // Only a timeout counts as one: a device that is gone ends the thread too, but under a different
  // reason and error code.
  EXPECT_FALSE(th.EndedByWriteTimeout());
  EXPECT_EQ(u.GetErrorText(), "Sending command(01)  failed: (4)=LIBUSB_ERROR_NO_DEVICE");
  EXPECT_EQ(th.ErrorText(), u.GetErrorText());
  EXPECT_TRUE(LogOf(u).Contains("TTavro_UsbThread: Sending command(01)  failed: (4)=LIBUSB_ERROR_NO_DEVICE"));
}

TEST_F(Commands, NoConnectionNoWrite) {
  TTavro_UsbDevice& u = User(1);
  TTavro_UsbThread& th = Thread(u);
  th.CloseUSB();
  th.AddCommand(E({0x01}), &u);
  // A missing connection is no failed send: the call returns true and the reason goes into the
  // user's error text.
  EXPECT_TRUE(th.SendNow());
  EXPECT_EQ(u.GetErrorText(), "Sending command(01)  failed: (0)=FLibDeviceCDC = nil");
}

// Proves that the queue isn't locked during a write. The hook runs inside the write and has
// another thread add a command; with the lock held that thread would be stuck and the 10 s wait
// would run out.
TEST_F(Commands, QueueStaysOpenWhileACommandIsWritten) {
  TTavro_UsbDevice& u = User(1);
  TTavro_UsbThread& th = Thread(u);
  std::future<void> added;
  bool addedDuringWrite = false;
  bus.OnWrite = [&](const std::string&) {
    // Acts on the first write only, since the future becomes valid there. A later write must not
    // start a second add.
    if (added.valid()) return;
    // Another user adds a command while the write is on the wire.
    added = std::async(std::launch::async, [&] { th.AddCommand(E({0x02}), &u); });
    addedDuringWrite = added.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  };
  th.AddCommand(E({0x01}), &u);
  th.SendNextCommand();
  EXPECT_TRUE(addedDuringWrite);
  EXPECT_EQ(th.PendingCommandCount(), 1);
  // The hook refers to locals of this test, while the bus belongs to the fixture and lives longer,
  // so it must be taken out here.
  bus.OnWrite = nullptr;
}

// ---- ESP answers awaited ----

class EspCommands : public Commands {
 protected:
  // Puts an ESP device on the scripted bus. The tests look at its writes directly through esp.
  EspCommands() { esp = bus.Bus.Add(FakeUsbDevice::Cdc(kEspCdcIds, serial)); }
  TTavro_UsbDevice& EspUser() {
    TTavro_UsbDevice& u = User(1);
    // Replaces the user just made by one that describes an ESP device and shares its log. The old
    // object is destroyed by this, so u must not be used afterwards and the new one is returned.
    users.back() = std::make_unique<TTavro_UsbDevice>(LogOf(u).Id(), 1, nullptr, false, Info(kEspCdcIds));
    return *users.back();
  }
  std::shared_ptr<FakeUsbDevice> esp;
};

// What sending an entry leaves behind in the user: the kind of answer awaited and the pause in
// milliseconds before the next command.
struct AnswerCase {
  std::string Entry;
  TTavro_CommandKind Kind;
  int32_t Delay;
};

TEST_F(EspCommands, SettingsAwaitTheirAnswerAndArePaced) {
  const AnswerCase cases[] = {
      {E({0x25}), TTavro_CommandKind::interval, 5},       {E({0x45}), TTavro_CommandKind::mode, 5},
      {E({0x55}), TTavro_CommandKind::scrambler, 5},      {E({0x0A}), TTavro_CommandKind::PhaseReset, 5},
      {E({0x85, 0x32}), TTavro_CommandKind::none, 50},    {E({0x85, 0x38}), TTavro_CommandKind::none, 0},
      {E({0x85, 0x25, 1}), TTavro_CommandKind::none, 30},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(StrToHex(c.Entry));
    TTavro_UsbDevice& u = EspUser();
    TTavro_UsbThread& th = Thread(u);
    // The awaited answers belong to the ESP path, so the case is pointless if the thread took the
    // device for another type.
    ASSERT_TRUE(th.IsEsp());
    th.AddCommand(c.Entry, &u);
    th.SendNextCommand();
    EXPECT_EQ(esp->BulkOut().back(), c.Entry);
    EXPECT_EQ(u.GetCmdResponse(), c.Kind);
    EXPECT_EQ(u.GetDelayNextCmdMs(), c.Delay);
  }
}

TEST_F(EspCommands, ScramblerCommandOnAnInvalidHeaderAwaitsNothing) {
  TTavro_UsbDevice& u = EspUser();
  TTavro_UsbThread& th = Thread(u);
  // With this report header the scrambler command is still sent, but waiting for its answer would
  // hold the queue, so no kind is set.
  u.SetQMJReportHeader(0x0930);
  th.AddCommand(E({0x55}), &u);
  th.SendNextCommand();
  EXPECT_EQ(u.GetCmdResponse(), TTavro_CommandKind::none);
  EXPECT_TRUE(LogOf(u).Contains(
      "TTavro_UsbThread.SendCommandIntern: Header=0930 invalid scrambler cmd -> no wait CmdResponse"));
}

// Here the passing of time is enough: after 5 ms the second command goes out, where a Coldfire
// counter would keep the last millisecond until the answer.
TEST_F(EspCommands, DelayOfOneEndsAtOnceAndTheRepeatAddressStartsItsClock) {
  TTavro_UsbDevice& u = EspUser();
  TTavro_UsbThread& th = Thread(u);
  th.AddCommand(E({0x04, 0x73, 0, 0, 1, 0}), &u);
  th.AddCommand(E({0x01}), &u);
  th.SendNextCommand();
  EXPECT_EQ(th.RepeatAddrTick(), GetTickMs());
  clock.AdvanceMs(5);
  th.SendNextCommand();
  EXPECT_EQ(esp->BulkOut().size(), 2u);
}

TEST_F(EspCommands, HardFeatureRequestGoesToTheOwner) {
  TTavro_UsbDevice& u = EspUser();
  TTavro_UsbThread& th = Thread(u);
  // Only notes the wish; the command itself goes out with the next send. The answer is awaited by
  // the user the thread was created with.
  th.RequestHardFeature();
  EXPECT_TRUE(th.HardFeatureRequested());
  th.SendNextCommand();
  EXPECT_EQ(esp->BulkOut().back(), E({0x85, 0x45, 0x69, 0x05}));
  EXPECT_EQ(u.GetCmdResponse(), TTavro_CommandKind::readNVS);
}

}  // namespace
}  // namespace zrv::usbtest
