// The connection dialog offscreen, with a temporary settings file, a fake
// device enumeration, a scripted host look-up and the fake LabJack library:
// every page gives its open string, strings read back into the inputs give
// themselves again, and the address checks, key filters and "Ok" refusals.
// Also the local server and address selection dialogs.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTest>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "dialogs/ConnectionForm.h"
#include "dialogs/LocalServerSelection.h"
#include "dialogs/SelectIPFromHost.h"
#include "fakes/labjack/FakeLabJackControl.h"
#include "foundation/SettingsTestSupport.h"
#include "foundation/ZRV_Common.h"
#include "foundation/ZRV_Settings.h"
#include "sessions/LabJack_Library.h"
#include "views/WidgetFitTestSupport.h"

namespace zrv {
namespace {

using testing::FakeLabJack;
using testing::TempFolder;

// Runs the connection dialog with its surroundings scripted: device lists, host look-ups, the
// settings file and, where a test loads it, the LabJack library. Form() builds the dialog from the
// two fakes, and creation already enumerates devices and reads stored inputs, so scripts and
// settings have to be in place first. The tests then work the inputs or SetOpenParams and compare
// the open string, the stored settings and the message boxes. Settings, message boxes and library
// are global, so the fixture puts them back after each test.
const std::string kFakeLjmPath = std::string(ZRV_FAKE_LJM_DIR) + "/libLabJackM.so";

// The source API's enumeration as the tests script it, per kind.
struct FakeEnumeration {
  // In the scripts here Failed is 0 for success and otherwise repeats the kind that failed, such
  // as 1 for the serial list under key 1.
  struct Answer {
    uint8_t Failed = 0;
    std::string List;
    std::string Error;
  };
  std::map<uint8_t, Answer> Answers{{4, {4, "", "CAN devices not supported"}}};
  std::map<uint8_t, int> Calls;

  // The returned function keeps a pointer to this object and reads Answers at each call, not when
  // Fn() runs. The object must therefore outlive the dialog, and a test can change an answer while
  // the dialog is open.
  TFormConnectionSettings::TEnumerator Fn() {
    return [this](uint8_t kinds, std::string& list, std::string& error) -> uint8_t {
      ++Calls[kinds];
      // operator[] adds an empty Answer for a kind without a script: success with no devices.
      const Answer a = Answers[kinds];
      list = a.List;
      error = a.Error;
      return a.Failed;
    };
  }
};

// Host names and their addresses; a name in Blocked waits until released.
struct FakeLookup {
  std::map<std::string, std::vector<std::string>> Hosts;
  std::mutex Lock;
  std::condition_variable Released;
  bool Blocked = false;
  int Calls = 0;

  // The dialog calls this function on a worker thread, so the shared members are used under Lock.
  // It can stay blocked for as long as a test needs, which is how a slow look-up is played.
  TFormConnectionSettings::THostLookup Fn() {
    return [this](const std::string& host, std::string& error) {
      std::unique_lock lock(Lock);
      ++Calls;
      // wait gives the lock back while it sleeps, which lets Release() take it. With Blocked false
      // it returns at once, and a spurious wake-up just tests the condition again.
      Released.wait(lock, [this] { return !Blocked; });
      const auto it = Hosts.find(host);
      if (it == Hosts.end()) {
        error = "Error: host " + host + " not resolved";
        return std::vector<std::string>{};
      }
      return it->second;
    };
  }
  // Clearing the flag under the lock keeps a waiter from testing the old value and then sleeping
  // through the notification.
  void Release() {
    std::lock_guard lock(Lock);
    Blocked = false;
    Released.notify_all();
  }
};

class ConnectionFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetMessageBoxes(&boxes);
    settings = std::make_shared<TZRVSettings>(folder.File("ZRV_App.ini"));
    // Installed before Form(), since the constructor reads its stored inputs through the global
    // settings.
    SetZRVSettings(settings);
    // The loaded library is process-wide and decides whether session type 2 is offered, so one
    // left loaded by an earlier test would change the results.
    UnloadLabJackLibrary();
    // Key 2 feeds the USB list and key 1 the serial list. One script separates its entries with a
    // comma and a blank, the other with a comma alone; both must split into names without blanks
    // around them.
    enumeration.Answers[2] = {0, "QMJ2 #1001, QMJ2 #1002", ""};
    enumeration.Answers[1] = {0, "/dev/ttyS0,/dev/ttyUSB0", ""};
    lookup.Hosts["lab-host"] = {"10.0.0.42"};
    lookup.Hosts["twin-host"] = {"10.0.0.1", "10.0.0.2"};
  }
  void TearDown() override {
    // The dialog goes first, while the library, settings and message boxes it uses are still
    // installed; its destructor also joins the look-up thread.
    form.reset();
    UnloadLabJackLibrary();
    SetZRVSettings(nullptr);
    SetMessageBoxes(nullptr);
  }
  TFormConnectionSettings& Form(int timeoutMs = 2000) {
    form = std::make_unique<TFormConnectionSettings>(nullptr, enumeration.Fn(), lookup.Fn(), timeoutMs);
    return *form;
  }
  std::vector<std::string> ComboTexts(QComboBox* combo) {
    std::vector<std::string> texts;
    for (int i = 0; i < combo->count(); ++i) texts.push_back(combo->itemText(i).toStdString());
    return texts;
  }
  std::string LastBox() {
    const auto shown = boxes.ShownBoxes();
    return shown.empty() ? std::string() : shown.back().Text;
  }

  TempFolder folder;
  std::shared_ptr<TZRVSettings> settings;
  TNonInteractiveMessageBoxes boxes;
  FakeEnumeration enumeration;
  FakeLookup lookup;
  std::unique_ptr<TFormConnectionSettings> form;
};

TEST_F(ConnectionFormTest, CreationOffersTheDeviceTypesAndStartsOnUsb) {
  TFormConnectionSettings& f = Form();
  EXPECT_EQ(f.windowTitle().toStdString(), "ZRV Connection Settings");
  EXPECT_EQ(ComboTexts(f.ComboSession()), (std::vector<std::string>{"Tavro QMJ/VKP Device", "TCW122B-CM"}));
  EXPECT_EQ(f.ConnectionType(), 0);
  EXPECT_EQ(f.Pages()->currentWidget(), f.Page(0));
  EXPECT_EQ(settings->ReadInteger("ConnectionType", -1), 0);
  EXPECT_EQ(ComboTexts(f.ComboUSB()), (std::vector<std::string>{"QMJ2 #1001", "QMJ2 #1002"}));
  EXPECT_EQ(f.CanState(), 1);  // the source API has no CAN support
  EXPECT_EQ(f.CanLabel()->text().toStdString(), "CAN devices not supported");
  // The dialog is not shown in this test, so isVisible() would be false for every control;
  // isVisibleTo() tells what showing it would reveal.
  EXPECT_FALSE(f.ConnectionButton(6)->isVisibleTo(&f));
  EXPECT_TRUE(f.ClearTransmitBuffer()->isChecked());

  // Without the LabJack library type 2 falls back to the counter.
  f.SetSessionType(2);
  EXPECT_EQ(f.GetSessionType(), 0);
  f.SetSessionType(3);
  EXPECT_EQ(f.GetSessionType(), 0);
  // Type 1 works over the network: the connection moves from 0 to 2 by itself and the USB button
  // is disabled.
  f.SetSessionType(1);
  EXPECT_EQ(f.GetSessionType(), 1);
  EXPECT_EQ(f.ConnectionType(), 2);
  EXPECT_FALSE(f.ConnectionButton(0)->isEnabled());
  EXPECT_FALSE(f.DataConnectionGroup()->isVisibleTo(&f));
}

// Each page keeps its controls whole, and the page area is as high as the
// page shown: a short page leaves no empty band; "None / Demo" follows "CAN".
TEST_F(ConnectionFormTest, PagesFitTheirContents) {
  TFormConnectionSettings& f = Form();
  f.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
  std::map<int32_t, int> heights;
  for (const int32_t type : {0, 2, 8}) {
    f.ConnectionButton(type)->click();
    testing::LayOut(&f);
    EXPECT_EQ(testing::CutControls(&f), std::vector<std::string>()) << type;
    EXPECT_LE(f.frameGeometry().height(), f.screen()->availableGeometry().height()) << type;
    heights[type] = f.Pages()->height();
  }
  EXPECT_LT(heights[8], heights[2]);
  const QPoint can = f.ConnectionButton(5)->pos();
  const QPoint demo = f.ConnectionButton(8)->pos();
  EXPECT_EQ(demo.y(), can.y());
  // The distance between the left edges of the two buttons stays under two CAN widths plus 20
  // pixels, so with a button 60 pixels wide it must be below 140.
  EXPECT_LT(demo.x() - can.x(), 2 * f.ConnectionButton(5)->width() + 20);
}

TEST_F(ConnectionFormTest, StoredInputsComeBack) {
  settings->WriteInteger("UserID", 2);
  settings->WriteInteger("PortColor", 0xFF00FF);
  settings->WriteString("RemoteIP", "lab-host");
  settings->WriteString("RemoteServerIP", "10.1.1.1");
  settings->WriteString("RemoteServerPort", "7000");
  settings->WriteString("LocalFilename", "/data/run.bin");
  settings->WriteBool("FileLoop", true);
  settings->WriteString("USB", "QMJ2 #1002");
  TFormConnectionSettings& f = Form();
  EXPECT_EQ(f.ComboUserID()->currentIndex(), 2);
  EXPECT_EQ(f.GetColor(), 0xFF00FFu);
  EXPECT_EQ(f.ComboNode()->currentText().toStdString(), "F");
  EXPECT_EQ(f.RemoteServerIPPort()->text().toStdString(), "10.1.1.1:7000");
  EXPECT_EQ(f.LocalFilename()->text().toStdString(), "/data/run.bin");
  EXPECT_TRUE(f.LoopForEver()->isChecked());
  EXPECT_EQ(f.ComboUSB()->currentText().toStdString(), "QMJ2 #1002");
  // A stored host name is looked up at creation.
  EXPECT_EQ(f.HostName(), "lab-host");
  EXPECT_EQ(f.IPAddress(), "10.0.0.42");
}

TEST_F(ConnectionFormTest, EachPageGivesItsOpenString) {
  TFormConnectionSettings& f = Form();
  f.SetOpenParams("", 0, 0xFFFF00, "", 0);
  f.ComboUSB()->setCurrentIndex(1);
  // An index above 0 adds its number to the open string, here USERID=3. Index 0 adds nothing,
  // which is why it is set back before the other pages are tried.
  f.ComboUserID()->setCurrentIndex(3);
  EXPECT_EQ(f.BuildOpenString(), "QMJ2 #1002 USERID=3");
  ASSERT_TRUE(f.OkClick());
  EXPECT_EQ(settings->ReadString("USB", ""), "QMJ2 #1002");
  EXPECT_EQ(settings->ReadInteger("UserID", 0), 3);
  f.ComboUserID()->setCurrentIndex(0);

  f.ConnectionButton(1)->click();
  f.ComboSerial()->setCurrentIndex(1);
  f.BaudRateInput()->setText("57600");
  EXPECT_EQ(f.BuildOpenString(), "/dev/ttyUSB0:57600");

  f.ConnectionButton(2)->click();
  f.RemoteIP()->setText("10.0.0.5");
  f.LocalDataPort()->setText("5000");
  ASSERT_TRUE(f.OkClick());  // leaves the address input first
  EXPECT_EQ(f.BuildOpenString(), "10.0.0.5:5000");
  EXPECT_EQ(settings->ReadString("RemoteIP", ""), "10.0.0.5");

  f.ConnectionButton(3)->click();
  f.RemoteServerIPPort()->setText("10.1.1.1:7000");
  EXPECT_EQ(f.BuildOpenString(), "TCP:10.1.1.1:7000");

  f.ConnectionButton(4)->click();
  EXPECT_FALSE(f.ClearTransmitBuffer()->isChecked());
  f.LocalFilename()->setText("/data/run.bin");
  // Each option box adds its word behind the path; with the loop box off only WAIT_INTERVAL
  // appears.
  f.WaitInterval()->setChecked(true);
  f.LoopForEver()->setChecked(false);
  EXPECT_EQ(f.BuildOpenString(), "/data/run.bin WAIT_INTERVAL");
  ASSERT_TRUE(f.OkClick());
  EXPECT_TRUE(settings->ReadBool("FileWait", false));

  f.ConnectionButton(5)->click();
  // The string is built even with no CAN device; the refusal comes only with Ok.
  EXPECT_EQ(f.BuildOpenString(), "CAN:REDIRF CHANNEL0 TYPE=0x20");
  EXPECT_FALSE(f.OkClick());
  EXPECT_EQ(LastBox(), "No CAN devices, please change connection type!");

  f.ConnectionButton(8)->click();
  EXPECT_EQ(f.BuildOpenString(), "none");
  // Demo data brings its own colour and name. The dialog has to remember the ones before it, since
  // going back to USB must restore them.
  f.DemoButton()->click();
  EXPECT_EQ(f.BuildOpenString(), "DemoData");
  EXPECT_EQ(f.GetColor(), TFormConnectionSettings::kRed);
  EXPECT_EQ(f.GetFriendlyName(), "Demo QMJ");
  // Back on USB the demo's colour and name are undone.
  f.ConnectionButton(0)->click();
  EXPECT_EQ(f.GetColor(), TFormConnectionSettings::kAqua);
  EXPECT_EQ(f.GetFriendlyName(), "QMJ");
  EXPECT_EQ(f.Pages()->currentWidget(), f.Page(0));
}

TEST_F(ConnectionFormTest, OkRefusesMissingInputWithTheMissingText) {
  // An empty list with Failed at 0 is no enumeration error, so the missing device is refused on
  // Ok.
  enumeration.Answers[2] = {0, "", ""};
  TFormConnectionSettings& f = Form();
  f.SetOpenParams("", 0, 0xFFFF00, "", 0);
  EXPECT_FALSE(f.OkClick());
  EXPECT_EQ(LastBox(), "No Tavro devices found on USB");
  f.ConnectionButton(4)->click();
  f.LocalFilename()->clear();
  // An option alone must not pass for a file name, although its word would make the open string
  // non-empty.
  f.LoopForEver()->setChecked(true);
  EXPECT_FALSE(f.OkClick());
  EXPECT_EQ(LastBox(), "Filename missing");
  f.ConnectionButton(2)->click();
  f.RemoteIP()->clear();
  f.LocalDataPort()->setText("5000");
  EXPECT_FALSE(f.OkClick());
  EXPECT_EQ(LastBox(), "Network address missing");
}

TEST_F(ConnectionFormTest, EnumerationFailureIsShown) {
  enumeration.Answers[1] = {1, "", "no serial folder"};
  TFormConnectionSettings& f = Form();
  EXPECT_EQ(LastBox(), "Enumerate Devices failed: no serial folder");
  EXPECT_EQ(f.ComboSerial()->count(), 0);
  // The list is refilled when it drops down.
  enumeration.Answers[1] = {0, "/dev/ttyS1", ""};
  f.ComboSerial()->OnDropDown();
  EXPECT_EQ(ComboTexts(f.ComboSerial()), std::vector<std::string>{"/dev/ttyS1"});
  EXPECT_EQ(f.ComboSerial()->currentIndex(), 0);  // the only entry, nothing stored
}

TEST_F(ConnectionFormTest, OpenStringsReadBackGiveThemselves) {
  TFormConnectionSettings& f = Form();
  struct Case {
    std::string Open;
    int32_t Connection;
    int32_t Session;
  };
  const Case cases[] = {
      {"QMJ2 #1002 USERID=2", 0, 0},
      {"/dev/ttyUSB0:9600", 1, 0},
      {"/dev/ttyS0:115200 USERID=4", 1, 0},
      {"10.0.0.5:5000", 2, 0},
      {"HOST:/lab-host:5000", 2, 0},
      {"10.0.0.6", 2, 0},
      {"TCW122B-CM: 10.0.0.8", 2, 1},
      {"TCP:10.1.1.1:7000", 3, 0},
      {"/data/run.bin LOOP_FOR_EVER WAIT_INTERVAL", 4, 0},
      {"/data/other.txt", 4, 0},
      {"none", 8, 0},
      {"DemoData USERID=3", 8, 0},
      {"DemoSensor", 8, 1},
  };
  for (const Case& c : cases) {
    f.SetOpenParams(c.Open, c.Connection, 0x00FF00, "Bench", c.Session);
    EXPECT_EQ(f.ConnectionType(), c.Connection) << c.Open;
    EXPECT_EQ(f.GetSessionType(), c.Session) << c.Open;
    EXPECT_EQ(f.BuildOpenString(), c.Open);
    EXPECT_EQ(f.GetFriendlyName(), "Bench");
    EXPECT_EQ(f.GetColor(), 0x00FF00u) << c.Open;
  }
  // A raw device's prefix selects the counter type and keeps the colour.
  f.SetOpenParams("RawQMJ:/QMJ2 #1001", 0, 0x00FF00, "", 0);
  EXPECT_EQ(f.GetSessionType(), 0);
  EXPECT_EQ(f.GetColor(), 0x00FF00u);
  EXPECT_EQ(f.ComboUSB()->currentText().toStdString(), "QMJ2 #1001");

  // A host name is looked up again when read back.
  const int before = lookup.Calls;
  f.SetOpenParams("HOST:/lab-host:5000", 2, 0, "", 0);
  EXPECT_EQ(lookup.Calls, before + 1);
  EXPECT_EQ(f.RemoteIP()->text().toStdString(), "lab-host");
  EXPECT_EQ(f.LabelHostToIP()->text().toStdString(), "lab-host -> 10.0.0.42");
  EXPECT_EQ(f.GetConnectionText(), "10.0.0.42:5000");
}

TEST_F(ConnectionFormTest, SensorOnTheNetworkTakesNoDataPort) {
  TFormConnectionSettings& f = Form();
  f.SetOpenParams("10.0.0.5:5000", 2, 0, "", 0);
  ASSERT_EQ(f.LocalDataPort()->text().toStdString(), "5000");
  f.SetSessionType(1);
  f.RemoteIP()->setText("10.0.0.8");
  ASSERT_TRUE(f.OkClick());
  EXPECT_EQ(f.BuildOpenString(), "TCW122B-CM: 10.0.0.8");
  EXPECT_EQ(f.GetIPforPeer(), "");
}

TEST_F(ConnectionFormTest, AddressChecks) {
  TFormConnectionSettings& f = Form();
  f.SetOpenParams("", 2, 0, "", 0);
  // Digits and dots are judged as an address, and 1.2.3 lacks a part, so the error differs from
  // that of a name that is not resolved.
  EXPECT_FALSE(f.CheckRemoteIP("1.2.3"));
  EXPECT_EQ(f.RemoteError(), "invalid IP");
  EXPECT_FALSE(f.CheckRemoteIP("nowhere"));
  EXPECT_EQ(f.RemoteError(), "Error: host nowhere not resolved");

  // Several addresses: the selection decides.
  int shown = 0;
  // Replaces the running of the selection dialog, so no modal loop blocks the test. The result
  // plays the user's choice, false for cancel and true for Ok.
  f.SetRunSelection([&](TFormSelectIPFromHost& dialog) {
    ++shown;
    EXPECT_FALSE(dialog.OkButton()->isEnabled());
    EXPECT_EQ(dialog.HostLabel()->text().toStdString(),
              "twin-host is not a unique host name. Please select IP address.");
    return false;
  });
  EXPECT_FALSE(f.CheckRemoteIP("twin-host"));
  EXPECT_EQ(f.RemoteError(), "IP not selected");
  f.SetRunSelection([&](TFormSelectIPFromHost& dialog) {
    ++shown;
    dialog.SelectIP(1);
    EXPECT_TRUE(dialog.OkButton()->isEnabled());
    return true;
  });
  EXPECT_TRUE(f.CheckRemoteIP("twin-host"));
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(f.IPAddress(), "10.0.0.2");
  EXPECT_EQ(f.HostName(), "");  // the address is used, not the ambiguous name

  // Leaving the input with the same error a second time lets the focus go.
  f.RemoteIP()->setText("1.2.3");
  // False means the focus has to stay in the input. The dialog remembers the error it has shown,
  // or the user could never leave a field with a bad value.
  EXPECT_FALSE(f.InputExit(TAddressInput::RemoteIP));
  EXPECT_EQ(f.LabelRemoteError()->text().toStdString(), "invalid IP");
  EXPECT_TRUE(f.InputExit(TAddressInput::RemoteIP));
  EXPECT_EQ(f.RemoteIP()->text().toStdString(), "1.2.3");

  // Server input: a port above 65535 is refused, an address alone accepted.
  f.RemoteServerIPPort()->setText("10.1.1.1:70000");
  EXPECT_FALSE(f.InputExit(TAddressInput::RemoteServer));
  f.RemoteServerIPPort()->setText("10.1.1.9");
  EXPECT_TRUE(f.InputExit(TAddressInput::RemoteServer));
  EXPECT_EQ(settings->ReadString("RemoteServerIP", ""), "10.1.1.9");
  // The default x tells two cases apart: an empty result means the key was written without a port,
  // while a missing key would give x.
  EXPECT_EQ(settings->ReadString("RemoteServerPort", "x"), "");

  // Peer address: only empty or valid.
  f.SetIPforPeer("10.9.9.9");
  // The setter ignores a bad address and keeps the last valid one. Put into the input itself, a
  // bad one is refused on leaving, and Esc brings the valid one back.
  f.SetIPforPeer("not an address");
  EXPECT_EQ(f.IPforPeer()->text().toStdString(), "10.9.9.9");
  EXPECT_EQ(f.GetIPforPeer(), "10.9.9.9");
  f.IPforPeer()->setText("10.9.9");
  EXPECT_FALSE(f.InputExit(TAddressInput::IPforPeer));
  f.InputEscape(TAddressInput::IPforPeer);
  EXPECT_EQ(f.IPforPeer()->text().toStdString(), "10.9.9.9");
}

TEST_F(ConnectionFormTest, KeysOfTheAddressInputs) {
  TFormConnectionSettings& f = Form();
  f.SetOpenParams("", 2, 0, "", 0);
  f.show();
  f.RemoteIP()->clear();
  f.RemoteIP()->setFocus();
  // The comma becomes a dot and the underscore is dropped: 10,0_0.7 ends as 10.00.7.
  QTest::keyClicks(f.RemoteIP(), "10,0_0.7");
  EXPECT_EQ(f.RemoteIP()->text().toStdString(), "10.00.7");
  f.RemoteIP()->setText("10.0.0.7");
  QTest::keyClick(f.RemoteIP(), Qt::Key_Return);
  EXPECT_EQ(settings->ReadString("RemoteIP", ""), "10.0.0.7");
  EXPECT_TRUE(f.isVisible());  // Enter belongs to the input, not to "Ok"
  f.RemoteIP()->setText("garbage-typed");
  QTest::keyClick(f.RemoteIP(), Qt::Key_Escape);
  EXPECT_EQ(f.RemoteIP()->text().toStdString(), "10.0.0.7");
  EXPECT_TRUE(f.isVisible());

  f.LocalDataPort()->clear();
  QTest::keyClicks(f.LocalDataPort(), "12a,3");
  EXPECT_EQ(f.LocalDataPort()->text().toStdString(), "123");
  f.LocalDataPort()->setText("70000");
  QTest::keyClick(f.LocalDataPort(), Qt::Key_Enter);
  EXPECT_EQ(settings->ReadString("LocalDataPort", ""), "");
  f.LocalDataPort()->setText("6000");
  QTest::keyClick(f.LocalDataPort(), Qt::Key_Enter);
  EXPECT_EQ(settings->ReadString("LocalDataPort", ""), "6000");
  f.hide();
}

TEST_F(ConnectionFormTest, SlowHostLookupDoesNotHoldTheDialog) {
  lookup.Blocked = true;
  settings->WriteString("RemoteIP", "10.0.0.1");  // no look-up at creation
  TFormConnectionSettings& f = Form(50);
  // Gives up after the 50 ms passed to Form() while the worker still waits in the fake. The next
  // check takes a numeric address and needs no look-up.
  EXPECT_FALSE(f.CheckRemoteIP("slow-host"));
  EXPECT_EQ(f.RemoteError(), "Host name lookup timed out");
  EXPECT_TRUE(f.CheckRemoteIP("10.0.0.3"));
  // Has to come before the reset: the destructor joins the worker, which would otherwise wait in
  // the fake for good.
  lookup.Release();
  form.reset();  // joins the worker
  EXPECT_EQ(lookup.Calls, 1);
}

TEST_F(ConnectionFormTest, LabJackUnitsFromTheLibrary) {
  FakeLabJack fake(kFakeLjmPath);
  fake.Reset();
  // The address is packed with its first part in the top byte: 0x0A000007 is 0A 00 00 07, that is
  // 10.0.0.7.
  fake.AddListed(4, 3, 470011111, 0x0A000007);  // Ethernet 10.0.0.7
  fake.AddListed(4, 1, 470022222, 0);           // USB
  fake.AddListed(4, 3, 470033333, 0xC0A80105);  // Ethernet 192.168.1.5
  ASSERT_TRUE(LoadLabJackLibrary(kFakeLjmPath));
  TFormConnectionSettings& f = Form();
  ASSERT_EQ(f.ComboSession()->count(), 3);
  f.SetOpenParams("", 2, 0, "", 2);
  EXPECT_EQ(f.GetSessionType(), 2);
  EXPECT_EQ(f.ConnectionType(), 2);
  EXPECT_EQ(fake.Count("LJM_ListAll"), 1);
  // The listing is split by connection: Ethernet units appear on the network page by address, the
  // USB unit on the USB page by serial number.
  EXPECT_EQ(ComboTexts(f.ComboIP()), (std::vector<std::string>{"10.0.0.7", "192.168.1.5"}));
  EXPECT_TRUE(f.ComboIP()->isVisibleTo(&f));
  EXPECT_FALSE(f.RemoteIP()->isVisibleTo(&f));
  EXPECT_TRUE(f.RefreshButton()->isVisibleTo(&f));
  f.ComboIP()->setCurrentIndex(1);
  EXPECT_EQ(f.BuildOpenString(), "LabJack-T4: 192.168.1.5");
  ASSERT_TRUE(f.OkClick());

  f.ConnectionButton(0)->click();
  EXPECT_EQ(ComboTexts(f.ComboUSB()), std::vector<std::string>{"470022222"});
  EXPECT_EQ(f.BuildOpenString(), "LabJack-T4: 470022222");
  // Read back, the same unit is selected.
  f.SetOpenParams("LabJack-T4: 470022222", 0, 0, "", 2);
  EXPECT_EQ(f.BuildOpenString(), "LabJack-T4: 470022222");
  f.SetOpenParams("LabJack-T4: 192.168.1.5", 2, 0, "", 2);
  EXPECT_EQ(f.BuildOpenString(), "LabJack-T4: 192.168.1.5");
  // None/Demo is not offered; asking for it gives the network.
  f.SetConnectionType(8);
  EXPECT_EQ(f.ConnectionType(), 2);

  // A failed listing offers no unit, whatever count it claims.
  fake.SetListResult(1227, 5);
  f.RefreshClick();
  EXPECT_EQ(f.LabJackList().Count, 0);
  EXPECT_EQ(ComboTexts(f.ComboIP()), std::vector<std::string>{kNoLabJackDevices});
  EXPECT_FALSE(f.ComboIP()->isEnabled());
  EXPECT_FALSE(f.OkClick());
  EXPECT_EQ(LastBox(), kNoLabJackDevices);
  // A count beyond the library's arrays is cut to them.
  fake.SetListResult(0, 100000);
  f.RefreshClick();
  EXPECT_EQ(f.LabJackList().Count, TLabJackDeviceList::kSize);
  // fake is local and ends before TearDown runs, so the dialog is taken down here while it still
  // exists.
  form.reset();
}

TEST_F(ConnectionFormTest, YDWDevicesFromTheSourceApi) {
  enumeration.Answers[8] = {0, "YDW:/10.0.0.9, YDW:/10.0.0.10", ""};
  TFormConnectionSettings& f = Form();
  f.UpdateComboSession(0x1F);  // the YDW entry is not offered by default
  f.SetOpenParams("YDW:/10.0.0.10", 0, 0, "", 4);
  EXPECT_EQ(f.GetSessionType(), 4);
  EXPECT_EQ(f.ConnectionType(), 2);  // YDW devices are always on the network
  EXPECT_EQ(ComboTexts(f.ComboIP()), (std::vector<std::string>{"YDW:/10.0.0.9", "YDW:/10.0.0.10"}));
  EXPECT_EQ(f.BuildOpenString(), "YDW:/10.0.0.10");
  // The setting is read when the string is built, so the extra word appears without a new dialog.
  settings->WriteBool("LogYDWlibrary", true);
  EXPECT_EQ(f.BuildOpenString(), "YDW:/10.0.0.10 LIBLOG");

  // On failure the box holds only the placeholder but is editable, where the LabJack one is
  // disabled. The placeholder must not count as input: the open string is empty and Ok refuses.
  enumeration.Answers[8] = {8, "", "libtavrom_cdylib.so not loaded"};
  f.RefreshClick();
  EXPECT_EQ(f.LabelRemoteError()->text().toStdString(), "libtavrom_cdylib.so not loaded");
  EXPECT_EQ(ComboTexts(f.ComboIP()), std::vector<std::string>{kNoYDWDevices});
  EXPECT_TRUE(f.ComboIP()->isEditable());
  EXPECT_EQ(f.BuildOpenString(), "");
  EXPECT_FALSE(f.OkClick());
  EXPECT_EQ(LastBox(), "Network address missing");
}

TEST(LocalServerSelection, PortTextsAndParams) {
  TFormLocalServerSelection dialog;
  EXPECT_EQ(dialog.windowTitle().toStdString(), "Local Server Settings");
  EXPECT_FALSE(dialog.LocalIPLabel()->text().isEmpty());  // an address or why there is none
  dialog.SetParams(true, 0);
  EXPECT_TRUE(dialog.GetRunServer());
  EXPECT_EQ(dialog.PortInput()->text().toStdString(), "auto");
  EXPECT_EQ(dialog.GetPort(), 0);
  dialog.SetParams(false, 4001);
  EXPECT_FALSE(dialog.GetRunServer());
  EXPECT_EQ(dialog.GetPort(), 4001);
  // Valid ports are 1 to 65535 and other texts fall back to 0: 65536 is one too many, and 40x1 is
  // not cut to its leading 40.
  for (const char* text : {"0", "-5", "65536", "40x1", "Auto"}) {
    dialog.PortInput()->setText(text);
    EXPECT_EQ(dialog.GetPort(), 0) << text;
  }
}

TEST(SelectIPFromHost, OkOnlyAfterAPick) {
  TFormSelectIPFromHost dialog;
  dialog.SetIPs({"10.0.0.1", "10.0.0.2"});
  EXPECT_FALSE(dialog.OkButton()->isEnabled());
  EXPECT_EQ(dialog.GetSelectedIP(), "");
  dialog.SelectIP(0);
  EXPECT_TRUE(dialog.OkButton()->isEnabled());
  EXPECT_EQ(dialog.GetSelectedIP(), "10.0.0.1");
  // A new list drops the earlier pick, so Ok cannot return an address that is no longer offered.
  dialog.SetIPs({"10.0.0.3"});
  EXPECT_FALSE(dialog.OkButton()->isEnabled());
  EXPECT_EQ(dialog.GetSelectedIP(), "");
}

}  // namespace
}  // namespace zrv
