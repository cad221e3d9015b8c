// The device configuration dialog on the offscreen platform, with the
// configuration worker running on its own thread against the scripted
// counter of the worker's tests.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "../sessions/ConfigThreadTestSupport.h"
#include "dialogs/ConfigDevice.h"
#include "dialogs/LoginForm.h"
#include "foundation/ZRV_Common.h"

namespace zrv {
namespace {

using testing::FakeConfigCounter;

// Drives the device configuration dialog against a scripted counter whose flash image and user
// list come from the helpers at the top. InitDevice starts a worker thread that reads the
// configuration, unless the firmware is unsupported, and ApplyBtnClick starts another run that
// checks the connected users and writes. Results reach the dialog as posted events, so a test
// pumps the event loop before it looks at them. Counter and seams must be set up before the call
// that starts the run they are meant for.
std::string CFImage() {
  TTavro_FlashVariables v;
  v.Name = "Lab";
  v.SerialNumber = 0x00123456;
  v.IPAddress = TFlashAddress::FromText("192.168.1.10");
  v.SubnetMask = TFlashAddress::FromText("255.255.255.0");
  v.Gateway = TFlashAddress::FromText("192.168.1.1");
  v.HardFeature = 0x25;  // QMJ, KQS, CAN
  v.CANRxID = 0x123;
  v.CANTxID = 0x124;
  v.HasExtraWord = true;
  return v.ToImage();
}

// Four user slots: this program's USB connection, and optionally a network user.
std::string Users(bool second) {
  // The explicit length keeps the zero bytes: without it the string would end at the first one and
  // be empty. The parts add up to 16 bytes, 4 + 4 + 8.
  std::string u("\0\0\0\x02", 4);
  u += second ? std::string("\xC0\xA8\x01\x05", 4) : std::string(4, '\0');
  u += std::string(8, '\0');
  return u;
}

class ConfigDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetMessageBoxes(&boxes);
    counter->ReplyDelayMs = 0;
    counter->FlashImage = CFImage();
    TConfigSeams seams = recorder.Seams();
    seams.TimeSource = &clock;  // the worker's time-outs pass without real waiting
    dialog.SetSeams(seams);
    // The sender is set before a write and null after it, so a write with both calls leaves {true,
    // false}.
    dialog.SetConfigWriteAction([this](TFormConfigDevice* sender) { actions.push_back(sender != nullptr); });
  }
  void TearDown() override { SetMessageBoxes(nullptr); }

  // Waits (processing the posted hand-overs) until the worker is done.
  bool WaitIdle() {
    // Measures real time, unlike clock: a worker that hangs ends the loop after 20 seconds and
    // fails the test instead of blocking it.
    QElapsedTimer timer;
    timer.start();
    while (dialog.WorkerRunning() && timer.elapsed() < 20000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return !dialog.WorkerRunning();
  }
  // Brings the dialog to a finished, good read of CFImage(), the starting point for the tests of
  // edits and writes.
  void Read(int32_t connection = kConfigCtUSB) {
    TConfigDeviceFacts facts;
    facts.Letter = 'B';
    facts.FirmwareVersion = 117;
    facts.VersionText = "QMJ V1.17";
    facts.ConnectionType = connection;
    facts.OpenString = "QMJ-Lab";
    dialog.InitDevice(facts, counter);
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(dialog.ReadOk());
  }

  ManualClock clock;
  TNonInteractiveMessageBoxes boxes;
  testing::HandOverRecorder recorder;
  std::shared_ptr<FakeConfigCounter> counter = std::make_shared<FakeConfigCounter>();
  std::vector<bool> actions;  // true: before a write, false: after it
  // Declared last, so it is destroyed first, while the clock, recorder and counter its worker uses
  // still exist.
  TFormConfigDevice dialog;
};

TEST_F(ConfigDeviceTest, ReadShowsCFGroupsAndValues) {
  Read();
  EXPECT_EQ(dialog.windowTitle().toStdString(), "[B] Config Device");
  EXPECT_TRUE(dialog.Groups().CFIP);
  EXPECT_FALSE(dialog.Groups().ESPPPI);
  EXPECT_EQ(dialog.IpEdit()->text().toStdString(), "192.168.1.10");
  EXPECT_EQ(dialog.NameEdit()->text().toStdString(), "Lab");
  EXPECT_EQ(dialog.CANRxEdit()->text().toStdString(), "00000123");
  EXPECT_FALSE(dialog.ApplyButton()->isEnabled());
}

TEST_F(ConfigDeviceTest, ApplyNeedsAGoodRead) {
  counter->ReadsFail = true;
  TConfigDeviceFacts facts;
  facts.FirmwareVersion = 117;
  dialog.InitDevice(facts, counter);
  ASSERT_TRUE(WaitIdle());
  EXPECT_FALSE(dialog.ReadOk());
  QTest::keyClicks(dialog.IpEdit(), "1");
  EXPECT_FALSE(dialog.ApplyButton()->isEnabled());
  // Called directly, the handler runs even though the button is disabled, so the refusal has to
  // come from the handler itself.
  dialog.ApplyBtnClick();
  EXPECT_TRUE(actions.empty());
}

// The refusal comes inside InitDevice, so the checks follow without WaitIdle. A non-empty
// Unsupported text is appended to the message and no command goes out.
TEST_F(ConfigDeviceTest, UnsupportedFirmwareReadsNothing) {
  TConfigDeviceFacts facts;
  facts.Unsupported = "firmware too old";
  dialog.InitDevice(facts, counter);
  EXPECT_FALSE(dialog.WorkerRunning());
  EXPECT_EQ(dialog.ErrorText(), "Config Device not supported. firmware too old");
  EXPECT_TRUE(counter->Sent().empty());
}

TEST_F(ConfigDeviceTest, KeyFiltersAndEsc) {
  Read();
  dialog.IpEdit()->clear();
  // The comma turns into a dot and the x is dropped, so 192,168x gives 192.168. An unfinished
  // address already counts as a change; whether it is valid is judged on Apply.
  QTest::keyClicks(dialog.IpEdit(), "192,168x");
  EXPECT_EQ(dialog.IpEdit()->text().toStdString(), "192.168");
  EXPECT_TRUE(dialog.IsMarked(dialog.IpEdit()));
  EXPECT_TRUE(dialog.ApplyButton()->isEnabled());
  EXPECT_EQ(dialog.CheckChanged(), kCfgMaskIP);

  QTest::keyClick(dialog.IpEdit(), Qt::Key_Escape);
  EXPECT_EQ(dialog.IpEdit()->text().toStdString(), "192.168.1.10");
  EXPECT_FALSE(dialog.IsMarked(dialog.IpEdit()));
  EXPECT_TRUE(dialog.ApplyButton()->isEnabled());  // Esc leaves Apply on

  dialog.CANRxEdit()->clear();
  QTest::keyClicks(dialog.CANRxEdit(), "1aG");
  EXPECT_EQ(dialog.CANRxEdit()->text().toStdString(), "1a");
  dialog.NameEdit()->clear();
  QTest::keyClicks(dialog.NameEdit(), "a b_c-1");
  EXPECT_EQ(dialog.NameEdit()->text().toStdString(), "abc-1");

  // Everything typed back: "already set", nothing written.
  QTest::keyClick(dialog.CANRxEdit(), Qt::Key_Escape);
  dialog.NameEdit()->setText("Lab");
  // Apply compares with the values read, not with the history of edits: the button is still on,
  // but no difference is found and the run ends before the write action.
  dialog.ApplyBtnClick();
  EXPECT_EQ(dialog.MessageText(), "Configuration already set; remain unchanged");
  EXPECT_TRUE(actions.empty());
}

TEST_F(ConfigDeviceTest, InvalidInputsListedAndNothingStarts) {
  Read();
  // setText goes past the key filters, so Apply has to check again. It gathers the bad inputs into
  // one text, separated by commas, and starts no worker.
  dialog.IpEdit()->setText("1.2.3");
  dialog.SubnetEdit()->setText("");
  QTest::keyClicks(dialog.NameEdit(), "x");
  dialog.ApplyBtnClick();
  EXPECT_EQ(dialog.ErrorText(), "Invalid input IP address: 1.2.3, Missing input Subnetmask");
  EXPECT_FALSE(dialog.WorkerRunning());
  // A pasted name with a blank is refused on Apply.
  dialog.IpEdit()->setText("192.168.1.10");
  dialog.SubnetEdit()->setText("255.255.255.0");
  dialog.NameEdit()->setText("my lab");
  dialog.ApplyBtnClick();
  EXPECT_EQ(dialog.ErrorText(), "Invalid input Name: my lab");
}

TEST_F(ConfigDeviceTest, OtherUsersRefusedKeepsConfig) {
  Read();
  counter->Users = Users(true);
  QTest::keyClicks(dialog.NameEdit(), "2");
  // Queued before Apply, because the question may come up as soon as the run starts. With No the
  // run ends before the write action, so the sessions stay open.
  boxes.QueueAnswer(kIdNo);
  dialog.ApplyBtnClick();
  ASSERT_TRUE(WaitIdle());
  const auto shown = boxes.ShownBoxes();
  ASSERT_FALSE(shown.empty());
  EXPECT_NE(shown.back().Text.find("Other users connected: "), std::string::npos);
  EXPECT_NE(shown.back().Text.find("2:  192.168.1.5"), std::string::npos);
  EXPECT_TRUE(actions.empty());
  // Config still holds what the device has: a second Apply is no "already set".
  EXPECT_EQ(dialog.Config().Name, "Lab");
  EXPECT_TRUE(dialog.ApplyButton()->isEnabled());
}

TEST_F(ConfigDeviceTest, ShortUserListStopsTheWrite) {
  Read();
  // Four bytes fewer than the 16 that Users() builds. An incomplete list ends the run with an
  // error text, before the write action.
  counter->Users = std::string("\0\0\0\x02", 4) + std::string(8, '\0');  // 12 bytes
  QTest::keyClicks(dialog.NameEdit(), "2");
  dialog.ApplyBtnClick();
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(actions.empty());
  EXPECT_FALSE(dialog.ErrorText().empty());
}

TEST_F(ConfigDeviceTest, FailedWriteKeepsConfigAndReopens) {
  Read();
  counter->Users = Users(false);
  // Fails only commands whose second character is a quote, so the user list still comes through;
  // the size test keeps cmd[1] in range.
  counter->SendFails = [](const std::string& cmd) { return cmd.size() > 1 && cmd[1] == '"'; };
  QTest::keyClicks(dialog.NameEdit(), "2");
  dialog.ApplyBtnClick();
  ASSERT_TRUE(WaitIdle());
  // A single user (this program) writes without asking; sessions closed and reopened.
  EXPECT_EQ(actions, (std::vector<bool>{true, false}));
  EXPECT_EQ(dialog.NewUSBName, "");
  // Config changes only after a successful write. Were it taken over early, the mark would vanish
  // and a second Apply would report the settings as already set.
  EXPECT_EQ(dialog.Config().Name, "Lab");
  EXPECT_TRUE(dialog.IsMarked(dialog.NameEdit()));
}

TEST_F(ConfigDeviceTest, SuccessfulWriteTakesNewConfigAndReopens) {
  Read();
  counter->Users = Users(false);
  QTest::keyClicks(dialog.NameEdit(), "2");
  dialog.ApplyBtnClick();
  // The restart of a USB counter: the main window forwards its hot-plug notices.
  QElapsedTimer timer;
  timer.start();
  while (dialog.WorkerRunning() && timer.elapsed() < 20000) {
    // Sent on each pass, because the test can't see when the worker starts waiting for the
    // restart. WaitIdle gives no such notices, hence the separate loop.
    dialog.UsbDetached(0x1234, 0x0001);
    dialog.UsbAttached(0x1234, 0x0001);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  ASSERT_FALSE(dialog.WorkerRunning());
  EXPECT_EQ(actions, (std::vector<bool>{true, false}));
  EXPECT_EQ(dialog.NewUSBName, "Lab2");
  EXPECT_EQ(dialog.Config().Name, "Lab2");
  EXPECT_FALSE(dialog.IsMarked(dialog.NameEdit()));
  bool written = false;
  for (const auto& sent : counter->Sent()) written |= sent.rfind("8522", 0) == 0;
  EXPECT_TRUE(written);
}

TEST_F(ConfigDeviceTest, NetworkWithoutLoginWritesNothing) {
  Read(kConfigCtNetwork);
  counter->Users = Users(false);
  QTest::keyClicks(dialog.NameEdit(), "2");
  dialog.ApplyBtnClick();
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(actions, (std::vector<bool>{true}));
  for (const auto& sent : counter->Sent()) EXPECT_NE(sent.substr(0, 4), "8512");
}

TEST_F(ConfigDeviceTest, CloseDuringWriteJoinsWorker) {
  Read();
  counter->Users = Users(false);
  // Pending output that does not drain holds the worker in its wait, so the write is still under
  // way when the dialog is closed.
  counter->PendingStuck = true;
  counter->PendingAfterSend = 5;
  dialog.SetSeams(recorder.Seams());  // real time: the stuck wait lasts until the close
  QTest::keyClicks(dialog.NameEdit(), "2");
  dialog.ApplyBtnClick();
  QElapsedTimer timer;
  timer.start();
  while (actions.empty() && timer.elapsed() < 20000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_TRUE(dialog.WorkerRunning());
  dialog.CloseBtnClick();
  // Checked without pumping events in between: the close itself has to stop and join the worker.
  EXPECT_FALSE(dialog.WorkerRunning());
  EXPECT_EQ(dialog.Session(), nullptr);
  QCoreApplication::processEvents();  // late hand-overs of the stopped worker are dropped
}

TEST_F(ConfigDeviceTest, EscOnTheDialogStopsTheRead) {
  dialog.SetSeams(recorder.Seams());  // real time: the failing read polls until stopped
  counter->ReadsFail = true;
  TConfigDeviceFacts facts;
  facts.FirmwareVersion = 117;
  dialog.InitDevice(facts, counter);
  EXPECT_TRUE(dialog.WorkerRunning());
  // QDialog calls this for the Esc key. The worker must be gone when it returns, and the events
  // pumped afterwards must not turn ReadOk on.
  dialog.reject();
  EXPECT_FALSE(dialog.WorkerRunning());
  QCoreApplication::processEvents();
  EXPECT_FALSE(dialog.ReadOk());
}

TEST_F(ConfigDeviceTest, ESPPlaceholderNameAndGroupsByFirmware) {
  counter->Integers = {{2, 0x0A01A8C0}, {3, 0x00FFFFFF}, {4, 0x0101A8C0}, {5, 0x29000049}, {9, 1152}};
  counter->Texts = {{2, "a0123456789xyz"}};
  TConfigDeviceFacts facts;
  facts.IsESP = true;
  facts.FirmwareVersion = 113;
  facts.VersionText = "QMJ2 V1.13";
  dialog.InitDevice(facts, counter);
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(dialog.Groups().ESPHard);
  EXPECT_FALSE(dialog.Groups().ESPPPI);
  EXPECT_FALSE(dialog.Groups().CFIP);
  // The placeholder shows the default host name, unmarked: not written unless changed.
  EXPECT_EQ(dialog.NameEdit()->text().toStdString(), "QMJ2");
  EXPECT_FALSE(dialog.IsMarked(dialog.NameEdit()));
  EXPECT_FALSE(dialog.ApplyButton()->isEnabled());
}

TEST(LoginForm, PasswordInput) {
  TNonInteractiveMessageBoxes boxes;
  SetMessageBoxes(&boxes);
  TFormLogin form;
  // Ten keys give eight characters: x is no hex digit, and the final 1 is a ninth digit beyond the
  // limit of eight.
  QTest::keyClicks(form.NumberInput(), "dEaDxbEeF1");
  EXPECT_EQ(form.NumberInput()->text().toStdString(), "dEaDbEeF");
  EXPECT_EQ(form.NumberInput()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(form.NumberInput()->displayText().size(), 8);
  EXPECT_FALSE(form.NumberInput()->displayText().contains("dEaD"));
  EXPECT_TRUE(form.OkClick());
  EXPECT_EQ(form.LoginNumber(), 0xDEADBEEFu);
  form.NumberInput()->clear();
  EXPECT_FALSE(form.OkClick());
  ASSERT_FALSE(boxes.ShownBoxes().empty());
  EXPECT_EQ(boxes.ShownBoxes().back().Text, "Password input missing");
  // A refused OkClick leaves the number of the last accepted input in place.
  EXPECT_EQ(form.LoginNumber(), 0xDEADBEEFu);
  SetMessageBoxes(nullptr);
}

}  // namespace
}  // namespace zrv
