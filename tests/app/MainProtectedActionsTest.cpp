// The remote login and the protected device actions of the main window, on
// scripted counters (no device): refusals per connection, the login command
// and its absence from every log file, and the reopening of a device's
// sessions after a configuration write.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/AppForms.h"
#include "app/Main.h"
#include "app/MainFormTestSupport.h"
#include "data/VKP_DataManagement.h"
#include "dialogs/ConfigDevice.h"
#include "dialogs/ConfigDeviceInput.h"
#include "dialogs/FHR_SettingsForm.h"
#include "dialogs/LoginForm.h"
#include "dialogs/NomFreqForm.h"
#include "foundation/Tavro_Convert.h"
#include "foundation/ZRV_DebugConf.h"
#include "foundation/ZRV_Settings.h"
#include "sessions/CounterSessionTestSupport.h"
#include "sessions/SessionLists.h"

namespace zrv::testing {
namespace {

// The tests put scripted counters into the session list, start a protected action of the main form
// and then examine the message boxes, the recorded events and the sessions. No dialog runs
// modally: a callback given to the form fills it in and presses Ok, steered by loginNumber and
// calibrationEdit. SetUp installs the globals before it creates the form, and TearDown releases
// the form before it clears them.
class MainProtectedActionsTest : public CounterSessionTest {
 protected:
  void SetUp() override {
    CounterSessionTest::SetUp();
    // The settings, debug configuration and message boxes must be in place before the form is
    // created on the next line.
    debug = InstallMainGlobals(settings, dir, boxes);
    main = CreateMainWithAppForms();
    // FHR dialog: Ok; login: the number typed unless loginNumber is empty.
    main->SetProtectedExecDialog([this](QDialog& dialog) -> int {
      // The dialog's class decides how it is answered. OkClick's own result is passed on, so input
      // the dialog refuses counts as a cancelled dialog.
      if (auto* fhr = dynamic_cast<TFormFHR*>(&dialog))
        return fhr->OkClick() ? QDialog::Accepted : QDialog::Rejected;
      if (auto* nom = dynamic_cast<TFormNomFreq*>(&dialog)) {
        // The edit runs before OkClick, so Ok sees the changed cells. An empty std::function is
        // skipped because calling it would throw.
        if (calibrationEdit) calibrationEdit(*nom);
        return nom->OkClick() ? QDialog::Accepted : QDialog::Rejected;
      }
      if (auto* login = dynamic_cast<TFormLogin*>(&dialog)) {
        // Counted before the number is looked at, so cancelled logins are included.
        ++logins;
        if (loginNumber.empty()) return static_cast<int>(QDialog::Rejected);
        login->NumberInput()->setText(QString::fromStdString(loginNumber));
        return login->OkClick() ? QDialog::Accepted : QDialog::Rejected;
      }
      // An unexpected dialog is rejected, so it cannot carry an action through unnoticed.
      return static_cast<int>(QDialog::Rejected);
    });
  }
  void TearDown() override {
    // The form goes first, while the app forms, sessions and globals it may use still exist. The
    // global pointers are cleared before the base fixture is taken down.
    main.reset();
    ClearAppForms();
    sessions.clear();
    SetMessageBoxes(nullptr);
    SetDebugConf(nullptr);
    SetZRVSettings(nullptr);
    CounterSessionTest::TearDown();
  }
  std::shared_ptr<TTestCounterSession> Add(int32_t index, const std::string& open, int32_t type) {
    // The same number becomes the session's own index and its slot in the list, which is how the
    // sender's tag leads to it.
    std::shared_ptr<TTestCounterSession> s = MakeCounter(open, type, static_cast<uint32_t>(index));
    s->GetQMJData()->BaseSetChannelCount(4);
    SessionList()->Put(index, s);
    // A second owner keeps the session alive until TearDown, whatever the form does with the list.
    sessions.push_back(s);
    return s;
  }
  // The session action's sender: index in bits 8..15 of the tag.
  std::unique_ptr<QObject> Sender(int32_t index) {
    auto sender = std::make_unique<QObject>();
    // Index 1 gives the tag 256.
    sender->setProperty("Tag", index << 8);
    return sender;
  }
  std::string LastBox() const {
    const auto shown = boxes.ShownBoxes();
    // With no box shown the result is an empty string, since back() on an empty list is undefined.
    return shown.empty() ? std::string() : shown.back().Text;
  }
  // Every file below the test folder, as one text.
  std::string AllFiles() const {
    std::string all;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.Path())) {
      if (!entry.is_regular_file()) continue;
      // Binary mode keeps the bytes unchanged, so a raw token in a file would still match.
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      all += ss.str();
    }
    return all;
  }

  TNonInteractiveMessageBoxes boxes;
  std::shared_ptr<TDebugConf> debug;
  std::unique_ptr<TMainForm> main;
  std::vector<std::shared_ptr<TTestCounterSession>> sessions;
  // While this is empty the login dialog is cancelled.
  std::string loginNumber;
  int logins = 0;
  std::function<void(TFormNomFreq&)> calibrationEdit;
};

TEST_F(MainProtectedActionsTest, FHRSettingsRefusedOnSerial) {
  Add(1, "/dev/ttyUSB0:115200", ctSerial);
  // Taking the events here drops those from the setup, so the check below sees only what the
  // action caused.
  events->Take();
  // The temporary sender lives until the end of this statement and so outlasts the call.
  main->SourceFHRSettingsExecute(Sender(1).get());
  EXPECT_EQ(LastBox(),
            "Sorry!\r\nChanging QMJ High Resolution Channels via serial connection is not possible.");
  // rfind with position 0 tests for a prefix, so this says that no event starts with "Send ".
  for (const auto& e : events->Take()) EXPECT_EQ(e.rfind("Send ", 0), std::string::npos) << e;
}

TEST_F(MainProtectedActionsTest, CalibrationOnSerial) {
  auto s = Add(1, "/dev/ttyUSB0:115200", ctSerial);
  s->SetFirmwareValue(61);
  s->GetVKPData()->AddCalibration("7901;0;3;4");
  s->SetUseDeviceCalibration(true);
  // This overrides the four channels that Add set.
  s->GetVKPData()->BaseSetChannelCount(3);
  // Changed values: refused with the serial message, nothing sent.
  calibrationEdit = [](TFormNomFreq& f) { f.SetCellText(2, 1, "5"); };
  // A waiting Yes makes sure that the refusal does not come from a declined question.
  boxes.QueueAnswer(kIdYes);
  events->Take();
  main->SourceCalibrateExecute(Sender(1).get());
  EXPECT_EQ(LastBox(), "Sorry!\r\nChanging calibration data via serial connection is not possible.");
  for (const auto& e : events->Take()) EXPECT_EQ(e.rfind("Calibration ", 0), std::string::npos) << e;

  // Unchanged values only switch the device calibration on.
  const size_t shown = boxes.ShownBoxes().size();
  // Switched off first, so the final true can only come from the dialog.
  s->SetUseDeviceCalibration(false);
  calibrationEdit = [](TFormNomFreq& f) {
    // setChecked does not emit the clicked signal, so the click handler is called by hand.
    f.UseDeviceCalibBox()->setChecked(true);
    f.UseDeviceCalibClick();
  };
  main->SourceCalibrateExecute(Sender(1).get());
  // No new box on the same serial connection: the refusal depends on changed values, not on
  // opening the dialog.
  EXPECT_EQ(boxes.ShownBoxes().size(), shown);
  EXPECT_TRUE(s->GetUseDeviceCalibration());
}

TEST_F(MainProtectedActionsTest, FHRLoginCancelledSendsNothing) {
  Add(1, "192.168.1.10:1024", ctNetwork);
  events->Take();
  main->SourceFHRSettingsExecute(Sender(1).get());
  // One login dialog was shown and, with no number set, cancelled.
  EXPECT_EQ(logins, 1);
  EXPECT_EQ(LastBox(), "Network connection needs login to change QMJ High Resolution Channels!");
  for (const auto& e : events->Take()) EXPECT_EQ(e.rfind("Send 8512", 0), std::string::npos) << e;
}

TEST_F(MainProtectedActionsTest, ConfigWriteLoginAndTokenNeverLogged) {
  auto a = Add(1, "192.168.1.10:1024", ctNetwork);
  TFormConfigDevice* form = main->ConfigDeviceForm();
  form->InitSession(a);
  form->CloseBtnClick();  // no worker: only the session matters here
  // The form is given the session again after the close, so the write has one to work on.
  form->InitSession(a);

  // Cancelled login: no token, nothing closed.
  main->SourceConfigWriteExecute(form);
  EXPECT_EQ(LastBox(), "Network connection needs login to change configuration!");
  EXPECT_TRUE(form->LoginToken.empty());

  loginNumber = "DeadBeef";
  main->SourceConfigWriteExecute(form);
  // This is an assertion because the loop below reads positions up to 7.
  ASSERT_EQ(form->LoginToken.size(), 8u);
  // The text typed in mixed case is read as the hexadecimal number 0xDEADBEEF. Only four positions
  // are compared, because the second value that went into the form's token is not known here.
  const std::string keyHalf = BuildLoginToken(0xDEADBEEF, 0);
  for (size_t i : {2u, 3u, 5u, 7u}) EXPECT_EQ(form->LoginToken[i], keyHalf[i]);

  // The same token through a session's command queue, then every log file.
  a->SetCommand(LoginCommand(form->LoginToken), "Network login");
  // Both references to the debug configuration are dropped before the files are read, so that it
  // is no longer writing to them.
  debug.reset();
  SetDebugConf(nullptr);
  const std::string files = AllFiles();
  // The token is searched for both as hexadecimal text and as raw bytes.
  EXPECT_EQ(files.find(StrToHex(form->LoginToken)), std::string::npos);
  EXPECT_EQ(files.find(form->LoginToken), std::string::npos);
}

TEST_F(MainProtectedActionsTest, ReopenAfterWritePatchesOpenStrings) {
  auto a = Add(1, "192.168.1.10:1024 -x", ctNetwork);
  auto b = Add(2, "192.168.1.10:2000", ctNetwork);
  auto usb = Add(3, "QMJ-Lab:opt", ctUSB);
  TFormConfigDevice* form = main->ConfigDeviceForm();
  form->InitSession(a);
  form->NewIPAddress = "10.0.0.7";
  form->NewUSBName = "QMJ-New";
  // The form is bound to the first counter only, but the second has the same host and is changed
  // too. Ports and options stay, such as ":1024 -x", and for USB only the name before the colon is
  // replaced.
  main->SourceConfigWriteExecute(nullptr);
  EXPECT_EQ(a->GetOpenString(), "10.0.0.7:1024 -x");
  EXPECT_EQ(b->GetOpenString(), "10.0.0.7:2000");
  EXPECT_EQ(usb->GetOpenString(), "QMJ-New:opt");
}

}  // namespace
}  // namespace zrv::testing
