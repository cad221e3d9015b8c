// The command list and the command cycle of the report device: when a
// command is held back, when it leaves, awaited answers with their bounded
// waits, write failures, the masked login token and the two threads that
// meet in the command list.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "device/ReportDeviceTestSupport.h"
#include "device/Tavro_CommandMask.h"
#include "foundation/Tavro_ReportStruct.h"

namespace zrv::testing {
namespace {

using Writes = std::vector<std::string>;

// Tests build the device with Make, run one command step with Step and move time by hand through
// clock, so limits can be checked to the millisecond without sleeping.
class CommandCycleTest : public ReportDeviceFixture {};

TEST_F(CommandCycleTest, QueuedCommandLeavesAtTheNextStepOneByOne) {
  Make(Tavro_CDC, TTavro_PeerType::Coldfire);
  // SendCommand just queues on this transport. Each step then writes one command, oldest first.
  EXPECT_EQ(rd->SendCommand("\x21"), Tavro_No_Err);
  EXPECT_EQ(rd->SendCommand("\x42"), Tavro_No_Err);
  EXPECT_TRUE(dev->Writes().empty());
  EXPECT_EQ(rd->PendingCmdsCount(), 2);
  EXPECT_TRUE(log.Contains("TTavro_ReportDevice[1].SendCommand: add to CmdList=21"));

  EXPECT_EQ(Step(), Tavro_No_Err);
  EXPECT_EQ(dev->Writes(), Writes({"\x21"}));
  // After a command step the turn goes back to reading, so a long list cannot starve the reports.
  EXPECT_TRUE(rd->GetReadReportNext());
  EXPECT_TRUE(log.Contains("TTavro_ReportDevice[1].BaseProcessCommand: cmd=21"));
  EXPECT_EQ(Step(), Tavro_No_Err);
  EXPECT_EQ(dev->Writes(), Writes({"\x21", "\x42"}));
  EXPECT_EQ(rd->PendingCmdsCount(), 0);
  EXPECT_EQ(Step(), Tavro_No_Err);  // nothing left: nothing happens
  EXPECT_EQ(dev->Writes().size(), 2u);
}

TEST_F(CommandCycleTest, PendingCountIncludesTheDevicesOwnQueue) {
  Make(Tavro_CDC, TTavro_PeerType::Coldfire);
  // The total is the 3 commands in the device's own queue plus the 1 in the list here.
  dev->OwnQueue = 3;
  rd->SendCommand("\x21");
  EXPECT_EQ(rd->PendingCmdsCount(), 4);
}

TEST_F(CommandCycleTest, ColdfireDelayHoldsCommandsUntilItIsEnded) {
  Make(Tavro_CDC, TTavro_PeerType::Coldfire);
  // For a Coldfire peer the delay waits for a report, not for time. After 600 ms the 500 ms are
  // over, yet 1 ms is still reported as remaining, so the command stays queued until the delay is
  // set to 0.
  dev->SetDelayNextCmdMs(500);
  rd->SendCommand("\x21");
  EXPECT_TRUE(log.Contains("SendCommand: delay cmd for 500 -> add to CmdList=21"));
  clock.AdvanceMs(200);
  Step();
  EXPECT_TRUE(log.Contains("TTavro_ReportDevice[1].BaseProcessCommand: delay cmd for 300"));
  clock.AdvanceMs(400);  // run out: a Coldfire device still answers 1
  Step();
  EXPECT_TRUE(dev->Writes().empty());
  // A step that is held back also gives the turn to reading; otherwise the report that ends the
  // delay could not come in.
  EXPECT_TRUE(rd->GetReadReportNext());
  dev->SetDelayNextCmdMs(0);  // the awaited report arrived
  Step();
  EXPECT_EQ(dev->Writes(), Writes({"\x21"}));
}

TEST_F(CommandCycleTest, EspDelayRunsOutByTime) {
  Make(Tavro_CDC, TTavro_PeerType::ESP);
  dev->SetDelayNextCmdMs(500);
  rd->SendCommand("\x21");
  Step();
  EXPECT_TRUE(dev->Writes().empty());
  // Exactly 500 ms is enough: nothing remains, and unlike a Coldfire peer, ESP needs no report to
  // release the command.
  clock.AdvanceMs(500);
  Step();
  EXPECT_EQ(dev->Writes(), Writes({"\x21"}));
}

TEST_F(CommandCycleTest, EspDelayOfOneMillisecondIsEndedBySendCommand) {
  Make(Tavro_CDC, TTavro_PeerType::ESP);
  dev->SetDelayNextCmdMs(500);
  clock.AdvanceMs(499);
  // Checks the starting point: 500 - 499 leaves 1 ms, the remainder that SendCommand drops instead
  // of queueing with a delay.
  ASSERT_EQ(dev->GetDelayNextCmdMs(), 1);
  rd->SendCommand("\x21");
  EXPECT_EQ(dev->GetDelayNextCmdMs(), 0);
  EXPECT_TRUE(log.Contains("SendCommand: add to CmdList=21"));
}

TEST_F(CommandCycleTest, AwaitedAnswerHoldsCommandsUntilItArrives) {
  Make(Tavro_CDC, TTavro_PeerType::ESP);
  rd->SendCommand("\x21");
  Step();
  // Set by hand here in place of the transport. While it is not none, new commands are queued and
  // steps write nothing.
  dev->SetCmdResponse(TTavro_CommandKind::interval);
  rd->SendCommand("\x42");
  EXPECT_TRUE(log.Contains("SendCommand: Wait CmdResponse interval -> add to CmdList=42"));
  Step();
  EXPECT_TRUE(log.Contains("BaseProcessCommand: Wait CmdResponse interval"));
  EXPECT_EQ(dev->Writes(), Writes({"\x21"}));
  dev->SetCmdResponse(TTavro_CommandKind::none);
  Step();
  EXPECT_EQ(dev->Writes(), Writes({"\x21", "\x42"}));
}

TEST_F(CommandCycleTest, CommandSentWhileAStepIsDueIsQueued) {
  Make(Tavro_CDC, TTavro_PeerType::Unknown);
  rd->SendCommand("\x21");
  TTavro_ReportStruct r;
  // GetReportStruct alternates between reading and command steps. This call reads, returns an
  // empty record and, since a command waits, makes the next call a step.
  rd->GetReportStruct(r);  // a read with commands waiting makes a step due
  EXPECT_EQ(r.GetKind(), TTavro_ReportKind::None);
  EXPECT_FALSE(rd->GetReadReportNext());
  rd->SendCommand("\x42");
  EXPECT_TRUE(log.Contains("SendCommand: Command is running -> add to CmdList=42"));
  rd->GetReportStruct(r);  // the step
  // The command sent in between has to wait for a later step, as one step writes a single command.
  EXPECT_EQ(dev->Writes(), Writes({"\x21"}));
  EXPECT_TRUE(rd->GetReadReportNext());
  EXPECT_TRUE(log.Contains("BaseProcessCommandStruct: cmd=21"));
}

TEST_F(CommandCycleTest, DirectDeviceWritesAtOnceOnlyWithAnEmptyList) {
  Make(Tavro_BinFile, TTavro_PeerType::Coldfire);
  // With direct commands SendCommand writes by itself, without a step.
  dev->SetDirectCommands(true);
  EXPECT_EQ(rd->SendCommand("\x21"), Tavro_No_Err);
  EXPECT_EQ(dev->Writes(), Writes({"\x21"}));
  EXPECT_TRUE(log.Contains("TTavro_ReportDevice[1].SendCommand: 21"));

  dev->SetCmdResponse(TTavro_CommandKind::mode);
  rd->SendCommand("\x42");  // held back by the awaited answer
  dev->SetCmdResponse(TTavro_CommandKind::none);
  // No answer is awaited any more, so 43 could go out at once, but it would then overtake 42. A
  // non-empty list therefore forces queueing.
  rd->SendCommand("\x43");  // list not empty: queued behind
  EXPECT_EQ(dev->Writes(), Writes({"\x21"}));
  EXPECT_EQ(rd->PendingCmdsCount(), 2);
}

TEST_F(CommandCycleTest, RefusedDirectWriteIsReportedAsAFailure) {
  Make(Tavro_BinFile, TTavro_PeerType::Coldfire);
  dev->SetDirectCommands(true);
  dev->WriteResult = false;
  dev->SetError(Tavro_DeviceNotConnected, "gone");
  EXPECT_EQ(rd->SendCommand("\x21"), Tavro_DeviceNotConnected);
  // SendCommand takes the error off the device when it returns it. Without that, the next refusal
  // would return the old code instead of the general Tavro_WriteError.
  EXPECT_EQ(dev->GetErrorCode(), Tavro_No_Err);  // reported once
  // A device that refuses without keeping an error is still a failure.
  EXPECT_EQ(rd->SendCommand("\x22"), Tavro_WriteError);
  EXPECT_TRUE(log.Contains("SendCommand: 22 failed(Tavro_WriteError)=DeviceWrite failed"));
}

TEST_F(CommandCycleTest, FailedStepWriteIsReportedOnceAndNotRetried) {
  Make(Tavro_CDC, TTavro_PeerType::Coldfire);
  rd->SendCommand("\x21");
  rd->SendCommand("\x22");
  dev->WriteResult = false;
  dev->SetError(Tavro_WriteError, "pipe broken");
  // Receives the error text when the step fails.
  std::string s;
  EXPECT_EQ(rd->BaseProcessCommand(s), Tavro_WriteError);
  EXPECT_EQ(s, "pipe broken");
  EXPECT_TRUE(log.Contains("BaseProcessCommand: 21 failed(Tavro_WriteError)=pipe broken"));
  // The command leaves the list before the write is tried, so a broken connection cannot block the
  // list with the same command.
  EXPECT_EQ(rd->PendingCmdsCount(), 1);  // 21 is not put back

  TTavro_ReportStruct r;
  // The first step already took the device error, so the record gets the general code and text.
  // This second failure also uses up its command.
  rd->BaseProcessCommandStruct(r);  // no device error kept
  EXPECT_EQ(r.GetKind(), TTavro_ReportKind::Error);
  EXPECT_EQ(r.GetErrorCode(), Tavro_WriteError);
  EXPECT_EQ(r.GetErrorText(), "DeviceWrite failed");
  EXPECT_EQ(rd->PendingCmdsCount(), 0);
}

TEST_F(CommandCycleTest, StreamLogGetsCommandsOfTransportsThatDoNotLogThemselves) {
  struct Case {
    TTavro_ConnectionType Connection;
    TTavro_PeerType Peer;
    bool Logged;
  };
  // Serial appears twice because the connection alone does not decide: with a Coldfire peer the
  // command is logged here, with an ESP peer it is not.
  const Case cases[] = {
      {Tavro_HID, TTavro_PeerType::Coldfire, true}, {Tavro_Serial, TTavro_PeerType::Coldfire, true},
      {Tavro_Serial, TTavro_PeerType::ESP, false},  {Tavro_CDC, TTavro_PeerType::Coldfire, false},
      {Tavro_Remote, TTavro_PeerType::ESP, false},
  };
  for (const Case& c : cases) {
    LogCapture devLog;
    LogCapture streamLog;
    // The device is given just the first id, and the stream log is the next one. The two captures
    // must therefore be created in this order with no other log between them.
    ASSERT_EQ(streamLog.Id(), devLog.Id() + 1);
    RecordingDevice device(c.Connection, devLog.Id());
    device.AssignPeerType(c.Peer);
    TTavro_ReportDevice report(&device);
    report.SendCommand("\x2A");
    TTavro_ReportStruct r;
    report.BaseProcessCommandStruct(r);
    // The braces belong to the stream form of a command, so the ordinary cmd= messages do not
    // match.
    EXPECT_EQ(streamLog.Contains("{2A}"), c.Logged) << int(c.Connection);
    EXPECT_EQ(devLog.Contains("{2A}"), c.Logged) << int(c.Connection);
  }
}

// ---- Awaited answers ----

struct NVSCase {
  // True runs BaseProcessCommandStruct, false the text step; the two have different time limits.
  bool RecordPath;
  int64_t ElapsedMs;
  // Whether the read is expected to be written again after ElapsedMs.
  bool Repeated;
};

class NVSWaitTest : public ReportDeviceFixture, public ::testing::WithParamInterface<NVSCase> {};

TEST_P(NVSWaitTest, MissingNVSAnswerRepeatsTheReadAfterItsTime) {
  const NVSCase c = GetParam();
  Make(Tavro_CDC, TTavro_PeerType::ESP);
  const std::string read = Bytes({0x85, 'E', 'b', 1});
  // Written directly, not through SendCommand, so that the read is the device's last command,
  // which is what gets repeated.
  dev->DeviceWrite(read);  // the transport wrote it and waits for the block
  dev->SetCmdResponse(TTavro_CommandKind::readNVS);
  rd->SendCommand("\x21");
  clock.AdvanceMs(c.ElapsedMs);
  TTavro_ReportStruct r;
  if (c.RecordPath)
    rd->BaseProcessCommandStruct(r);
  else
    Step();
  const Writes expected = c.Repeated ? Writes({read, read}) : Writes({read});
  EXPECT_EQ(dev->Writes(), expected);
  EXPECT_EQ(log.Contains("NVS missing, last command=85456201"), c.Repeated);
  EXPECT_EQ(log.Contains("repeat last command"), c.Repeated);
  // The repeat takes up the whole step; it neither drops nor sends the queued command.
  EXPECT_EQ(rd->PendingCmdsCount(), 1);  // the queued command still waits
}

// The limit itself still waits and one millisecond more repeats: 600 and 601 on the text path, 500
// and 501 on the record path.
INSTANTIATE_TEST_SUITE_P(Paths, NVSWaitTest,
                         ::testing::Values(NVSCase{false, 600, false}, NVSCase{false, 601, true},
                                           NVSCase{true, 500, false}, NVSCase{true, 501, true}));

TEST_F(CommandCycleTest, MissingNVSAnswerAfterAnotherCommandEndsTheWait) {
  Make(Tavro_CDC, TTavro_PeerType::ESP);
  // The last command is not an NVS read, so there is nothing to repeat and the wait is simply
  // ended.
  dev->DeviceWrite("\x21");
  dev->SetCmdResponse(TTavro_CommandKind::readNVS);
  rd->SendCommand("\x42");
  clock.AdvanceMs(601);
  Step();
  EXPECT_TRUE(log.Contains("BaseProcessCommand NVS missing, last command=21"));
  EXPECT_TRUE(log.Contains("BaseProcessCommand invalid last command -> ignore"));
  EXPECT_EQ(dev->GetCmdResponse(), TTavro_CommandKind::none);
  Step();
  EXPECT_EQ(dev->Writes(), Writes({"\x21", "\x42"}));
}

TEST_F(CommandCycleTest, NVSReadIsRepeatedAtMostThreeTimes) {
  Make(Tavro_CDC, TTavro_PeerType::ESP);
  const std::string read = Bytes({0x85, 'E', 'b', 2});
  dev->DeviceWrite(read);
  dev->SetCmdResponse(TTavro_CommandKind::readNVS);
  rd->SendCommand("\x42");
  // Each round goes past the 600 ms limit again. Rounds 1 to 3 repeat the read, which makes 4
  // writes with the original; round 4 gives up and clears the wait.
  for (int i = 0; i < 4; ++i) {
    clock.AdvanceMs(601);
    Step();
  }
  EXPECT_EQ(dev->Writes(), Writes({read, read, read, read}));
  EXPECT_TRUE(log.Contains("BaseProcessCommand no answer after 3 repeats -> ignore"));
  EXPECT_EQ(dev->GetCmdResponse(), TTavro_CommandKind::none);
  Step();
  EXPECT_EQ(dev->Writes().back(), "\x42");
}

TEST_F(CommandCycleTest, EveryOtherAwaitedAnswerHasABoundedWait) {
  for (auto kind : {TTavro_CommandKind::interval, TTavro_CommandKind::mode, TTavro_CommandKind::scrambler,
                    TTavro_CommandKind::channel, TTavro_CommandKind::PhaseReset, TTavro_CommandKind::Login}) {
    // A new device for each kind, so that the writes of the previous round do not count. The log
    // text is matched with the kind's name in it.
    Make(Tavro_CDC, TTavro_PeerType::ESP);
    dev->DeviceWrite("\x21");
    dev->SetCmdResponse(kind);
    rd->SendCommand("\x42");
    // Exactly at the limit the wait still holds; the extra millisecond below ends it. Unlike an
    // NVS read, the command is not repeated.
    clock.AdvanceMs(TTavro_ReportDevice::kAnswerTimeoutMs);
    Step();
    EXPECT_EQ(dev->Writes(), Writes({"\x21"})) << CommandKindToStr(kind);
    clock.AdvanceMs(1);
    Step();  // gives up the wait
    EXPECT_EQ(dev->GetCmdResponse(), TTavro_CommandKind::none);
    EXPECT_TRUE(
        log.Contains("BaseProcessCommand " + CommandKindToStr(kind) + " missing, last command=21 -> ignore"));
    Step();
    EXPECT_EQ(dev->Writes(), Writes({"\x21", "\x42"})) << CommandKindToStr(kind);
  }
}

TEST_F(CommandCycleTest, VersionCommandRearmsVersionParsing) {
  Make(Tavro_CDC, TTavro_PeerType::Coldfire);
  // 01 and 81 differ in the high bit alone, and both count as the version command. The log is
  // shared by the rounds, so the count goes from 1 to 2.
  for (const char* cmd : {"\x01", "\x81"}) {
    rd->SendCommand(cmd);
    EXPECT_EQ(log.Count("SendCommand: version command"), cmd[0] == 1 ? 1 : 2);
    EXPECT_FALSE(rd->GetVersionReceived());
  }
  rd->SendCommand("\x02");
  EXPECT_EQ(log.Count("SendCommand: version command"), 2);
}

TEST_F(CommandCycleTest, EmptyCommandIsRefused) {
  Make(Tavro_CDC, TTavro_PeerType::Coldfire);
  // An empty command gets its own result code and is never queued, so a step need not deal with
  // one.
  EXPECT_EQ(rd->SendCommand(""), Tavro_CmdIgnored);
  EXPECT_EQ(rd->PendingCmdsCount(), 0);
}

// ---- The login token never reaches a log ----

TEST(CommandMaskTest, TokenBytesAreMasked) {
  const std::string login = Bytes({0x85, 0x12, 0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02, 0x03, 0x04});
  const std::string espLogin = Bytes({0x05, 0x12, 0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02, 0x03, 0x04});
  // Each of the 8 token bytes becomes two stars, so the length of the command can still be read
  // from the log.
  EXPECT_EQ(CommandToMaskedHex(login), "8512****************");
  EXPECT_EQ(CommandToMaskedHex(espLogin), "0512****************");
  EXPECT_EQ(CommandToMaskedHex(Bytes({0x85, 0x12})), "8512");
  // Both leading bytes decide: 85 followed by something other than 12 is shown in full, and so is
  // 12 followed by 85 in the next check.
  EXPECT_EQ(CommandToMaskedHex(Bytes({0x85, 0x45, 0x62, 0x01})), "85456201");
  EXPECT_EQ(CommandToMaskedHex(Bytes({0x12, 0x85, 0xDE})), "1285DE");
  EXPECT_TRUE(IsLoginCommand(login));
  // One byte is too short to tell, and the check must not read past the end.
  EXPECT_FALSE(IsLoginCommand(Bytes({0x85})));
  EXPECT_EQ(CommandByteToMaskedHex(login, 0), "85");
  EXPECT_EQ(CommandByteToMaskedHex(login, 1), "12");
  for (size_t i = 2; i < login.size(); ++i) {
    EXPECT_TRUE(IsSecretCommandByte(login, i));
    EXPECT_EQ(CommandByteToMaskedHex(login, i), "**");
  }
  // An index past the end gives an empty text instead of an error.
  EXPECT_EQ(CommandByteToMaskedHex(login, 10), "");

  // Behind a length byte, zero-filled: only the command is masked.
  EXPECT_EQ(LengthPrefixedToMaskedHex(Bytes({0x0A}) + login + Bytes({0, 0})), "0A8512****************0000");
  EXPECT_EQ(LengthPrefixedToMaskedHex(Bytes({0x01, 0x25, 0, 0})), "01250000");
  // The length says 64 but four bytes follow; masking runs to the end of the data. With length 0,
  // as in the next check, there is no command and the bytes are shown as they are.
  EXPECT_EQ(LengthPrefixedToMaskedHex(Bytes({0x40}) + login.substr(0, 4)), "408512****");  // cut short
  EXPECT_EQ(LengthPrefixedToMaskedHex(Bytes({0x00, 0x85, 0x12, 0xDE})), "008512DE");
  EXPECT_EQ(LengthPrefixedToMaskedHex(""), "");
}

TEST_F(CommandCycleTest, LoginTokenNeverAppearsInAnyLog) {
  Make(Tavro_HID, TTavro_PeerType::Coldfire);  // a transport whose commands go to the stream log
  const std::string login = Bytes({0x85, 0x12, 0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02, 0x03, 0x04});
  // The steps below send the login through each message that prints a command: queued, written,
  // last command of a missed answer, and failed write. A new message of this kind belongs here
  // too.
  dev->SetDelayNextCmdMs(100);
  rd->SendCommand(login);  // queued while delayed
  dev->SetDelayNextCmdMs(0);
  Step();  // written
  dev->SetCmdResponse(TTavro_CommandKind::readNVS);
  clock.AdvanceMs(601);
  Step();  // "NVS missing, last command=" the login
  // Ends any wait, so that the second login is held back by nothing and reaches the failing write.
  dev->SetCmdResponse(TTavro_CommandKind::none);
  dev->WriteResult = false;
  rd->SendCommand(login);
  Step();  // failed write
  for (const LogCapture* l : {&log, &stream}) {
    // The token is searched for in two halves, so a partly masked one is found as well.
    const std::string text = l->Text();
    EXPECT_EQ(text.find("DEADBEEF"), std::string::npos) << text;
    EXPECT_EQ(text.find("01020304"), std::string::npos) << text;
  }
  // These checks show that the messages were really written; without them the searches above would
  // also pass on empty logs.
  EXPECT_TRUE(log.Contains("add to CmdList=8512****************"));
  EXPECT_TRUE(stream.Contains("{8512****************}"));
  EXPECT_TRUE(log.Contains("NVS missing, last command=8512****************"));
  EXPECT_TRUE(log.Contains(": 8512**************** failed("));
}

// ---- Two threads in the command list ----

TEST_F(CommandCycleTest, CommandsFromAnotherThreadLeaveOnceAndInOrder) {
  Make(Tavro_CDC, TTavro_PeerType::Unknown);
  constexpr int kCommands = 500;
  std::atomic<bool> done{false};
  std::thread caller([&] {
    // The first byte runs from 0x20 to 0x5F, which keeps clear of the version and login commands.
    // The number behind it is unique and shows the order.
    for (int i = 0; i < kCommands; ++i)
      rd->SendCommand(std::string(1, static_cast<char>(0x20 + i % 64)) + std::to_string(i));
    // Set after the last SendCommand, and the loop below reads it before the count. Once it is
    // seen as true nothing more can be queued, so a count of 0 then means finished.
    done = true;
  });
  TTavro_ReportStruct r;
  // The report thread: reads (empty records) and command steps alternate.
  while (!done.load() || rd->PendingCmdsCount() > 0) rd->GetReportStruct(r);
  caller.join();
  const Writes writes = dev->Writes();
  // Stops here on a wrong size, since the loop below indexes writes. Size and order together show
  // that no command was lost, doubled or moved.
  ASSERT_EQ(writes.size(), static_cast<size_t>(kCommands));
  for (int i = 0; i < kCommands; ++i) EXPECT_EQ(writes[i].substr(1), std::to_string(i));
}

}  // namespace
}  // namespace zrv::testing
