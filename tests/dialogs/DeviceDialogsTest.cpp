// The device information and hex command dialogs on Qt's offscreen
// platform with scripted counter sessions: the rows of a device's sources,
// the users by unit, "Update" and "Reset Device", and the mask read that
// answers, stays silent, or answers after the dialog was reopened for
// another device; the hex command's bytes as the source API receives them.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <chrono>
#include <thread>

#include "device/Tavro_BaseDevice.h"
#include "dialogs/DevicesInfo.h"
#include "dialogs/InternSendCommand.h"
#include "sessions/CounterSessionTestSupport.h"
#include "sessions/SessionLists.h"
#include "sessions/ZRV_Thread.h"

namespace zrv {
namespace {

TEST(DeviceInfoTexts, ProcessorTypeAndMask) {
  // Both Coldfire and ESP have display names that differ from their enumerator, and an unknown
  // type gives an empty text.
  EXPECT_EQ(ProcessorTypeText(TTavro_PeerType::Unknown), "");
  EXPECT_EQ(ProcessorTypeText(TTavro_PeerType::Coldfire), "QMJ");
  EXPECT_EQ(ProcessorTypeText(TTavro_PeerType::ESP), "QMJ2");
  EXPECT_EQ(ProcessorTypeText(TTavro_PeerType::YDW), "YDW");
  EXPECT_EQ(MaskText(0xFFFFFF00u), "255.255.255.0");
  EXPECT_EQ(MaskText(0x0A000001u), "10.0.0.1");
  EXPECT_EQ(MaskText(0), "");
}

TEST(HexCommandKeys, Table) {
  struct Case {
    int key;
    bool allowed;
  };
  // Hex digits pass, and so do the editing and closing keys, without which the input could not be
  // corrected or left. X is refused, so a 0x prefix cannot be typed.
  const Case cases[] = {{Qt::Key_0, true},     {Qt::Key_9, true},         {Qt::Key_A, true},
                        {Qt::Key_F, true},     {Qt::Key_G, false},        {Qt::Key_Space, false},
                        {Qt::Key_X, false},    {Qt::Key_Backspace, true}, {Qt::Key_Return, true},
                        {Qt::Key_Escape, true}};
  for (const Case& c : cases) EXPECT_EQ(HexCommandKeyAllowed(c.key), c.allowed) << c.key;
}

// Answers the user request and the reset as the device list says.
class DeviceApi : public testing::RecordingCounterApi {
 public:
  using RecordingCounterApi::RecordingCounterApi;
  // The argument is ignored; a test changes Answer between two clicks to play a request that is
  // refused and then one that goes out.
  TMultiResultCode Multi_RequestConnectedUser(int32_t) override { return Answer; }
  TMultiResultCode Multi_ResetDevice(int32_t) override { return Answer; }
  TMultiResultCode Answer = mrOk;
};

class DeviceDialogsTest : public testing::CounterSessionTest {
 protected:
  void SetUp() override {
    CounterSessionTest::SetUp();
    // The session list is process-wide, so the one found here is kept and put back in TearDown;
    // otherwise later tests would see this fixture's counters.
    previous = SessionList();
    SetSessionList(list);
  }
  void TearDown() override {
    // The sessions hold the base fixture's events and settings, so the list lets go of them before
    // the base class is torn down.
    list->Clear();
    SetSessionList(previous);
    CounterSessionTest::TearDown();
  }
  // A counter at index on the device serial, connected by type.
  std::shared_ptr<testing::TTestCounterSession> Counter(uint32_t index, int32_t serial,
                                                        int32_t type = ctUSB) {
    // The APIs are kept in order of creation, so apis[0] belongs to the first counter a test
    // makes, whatever its session index is.
    auto api = std::make_shared<DeviceApi>(events);
    api->SerialNumber = serial;
    apis.push_back(api);
    auto s = std::make_shared<testing::TTestCounterSession>(logId, index, settings, api, events);
    s->SetKeyPrefixValue("Session_" + std::to_string(index) + "_");
    s->SetOpenParams(type == ctUSB ? "USB:1" : "192.168.1.2", type, 0xFFFF00, "Dev" + std::to_string(index));
    s->SetFirmwareValue(100);
    list->Put(static_cast<int32_t>(index), s);
    // Events recorded while the session was set up are thrown away, so a test sees just what its
    // own actions cause.
    events->Take();
    return s;
  }
  // A device entry of the process-wide list (serial numbers unique per test).
  TTavro_DeviceInfo Device(int32_t serial, TTavro_PeerType type, const std::string& mask = "") {
    TTavro_DeviceInfo info;
    info.SetSerialNumber(serial);
    info.SetPeerType(type);
    info.IP = "192.168.1.2";
    info.Mask = mask;
    // The two user sets get different texts for the same number, so a label shows which unit's
    // users were chosen: user1 for the first unit, second1 for the second.
    for (int i = 1; i <= 4; ++i) {
      info.SetUser(i, "user" + std::to_string(i));
      info.SetUserU2(i, "second" + std::to_string(i));
    }
    TavroDeviceInfoList().AddInfo(info);
    // The list outlives the test (and its repeats): start from this mask.
    TavroDeviceInfoList().Update(serial, [&mask](TTavro_DeviceInfo& e) { e.Mask = mask; });
    // The caller gets a copy. A mask stored later does not show up in it, so the tests look the
    // entry up again by serial number.
    return *TavroDeviceInfoList().FindBySerial(serial);
  }
  std::string Text(TFormDevicesInfo& f, const char* name) { return f.Label(name)->text().toStdString(); }
  // Results handed over from another thread wait in the event queue; this runs them on the calling
  // thread, which is the main thread in these tests.
  void Drain() { QCoreApplication::processEvents(); }

  std::shared_ptr<TSessionList> list = std::make_shared<TSessionList>();
  std::shared_ptr<TSessionList> previous;
  std::vector<std::shared_ptr<DeviceApi>> apis;
};

// Records the mask reads started and answers them when the test says so.
struct MaskReads {
  void Install(TFormDevicesInfo& form) {
    // Nothing is answered here, so the read counts as running until the test calls the stored
    // callback. The lambda keeps a pointer to this recorder, which therefore has to exist whenever
    // the form can start a read.
    form.StartMaskRead = [this](std::shared_ptr<TTavroSessionItem> s, TFormDevicesInfo::TMaskDone done) {
      sessions.push_back(std::move(s));
      dones.push_back(std::move(done));
    };
  }
  // Both vectors grow together: sessions[n] and dones[n] belong to the same read.
  std::vector<std::shared_ptr<TTavroSessionItem>> sessions;
  std::vector<TFormDevicesInfo::TMaskDone> dones;
};

TEST_F(DeviceDialogsTest, DeviceWithoutSourcesDisablesItsButtons) {
  TFormDevicesInfo form;
  MaskReads reads;
  reads.Install(form);
  form.InitDeviceInfo(Device(0x64000101, TTavro_PeerType::Coldfire));
  // The title shows the serial number in hexadecimal, which is why the tests write their serials
  // that way.
  EXPECT_EQ(form.windowTitle().toStdString(), "Tavro Device 64000101");
  EXPECT_EQ(Text(form, "LabelPeerType"), "QMJ");
  EXPECT_EQ(form.ListViewSources()->rowCount(), 0);
  EXPECT_FALSE(form.RequestUserBtn()->isEnabled());
  EXPECT_FALSE(form.ResetDeviceBtn()->isEnabled());
  EXPECT_TRUE(reads.dones.empty()) << "no source: no mask read";
}

TEST_F(DeviceDialogsTest, SourcesAndUsersByUnit) {
  Counter(0, 0x64000201, ctUSB);
  Counter(1, 0x64000999, ctUSB);  // another device
  Counter(2, 0x64000201, ctNetwork);
  TFormDevicesInfo form;
  MaskReads reads;
  reads.Install(form);
  form.InitDeviceInfo(Device(0x64000201, TTavro_PeerType::ESP, "255.255.0.0"));
  ASSERT_EQ(form.ListViewSources()->rowCount(), 2);
  // The letters come from the session index and not from the row: indexes 0 and 2 give A and C,
  // and the counter of the other device leaves no empty row for B.
  EXPECT_EQ(form.ListViewSources()->item(0, 0)->text().toStdString(), "A");
  EXPECT_EQ(form.ListViewSources()->item(1, 0)->text().toStdString(), "C");
  EXPECT_EQ(Text(form, "LabelIPMask"), "255.255.0.0");
  EXPECT_TRUE(reads.dones.empty()) << "a known mask is not read again";
  // The test has selected no row yet, so the users shown are those of the first row, the USB
  // source.
  EXPECT_EQ(Text(form, "LabelUser1"), "second1") << "QMJ2 on USB: the second unit's users";
  // Selecting the network row changes the labels at once; no event processing is needed in
  // between.
  form.ListViewSources()->selectRow(1);
  EXPECT_EQ(Text(form, "LabelUser4"), "user4") << "on the network: the first unit's";
  EXPECT_TRUE(form.RequestUserBtn()->isEnabled());
  EXPECT_TRUE(form.ResetDeviceBtn()->isEnabled());
}

TEST_F(DeviceDialogsTest, UpdateAndResetGoToTheSelectedSource) {
  auto a = Counter(0, 0x64000301);
  TFormDevicesInfo form;
  // The device comes with a known mask, so no read starts and the hook can stay empty.
  form.StartMaskRead = nullptr;
  form.InitDeviceInfo(Device(0x64000301, TTavro_PeerType::Coldfire, "255.0.0.0"));
  apis[0]->Answer = mrNotConnected;
  form.RequestUserBtnClick();
  EXPECT_TRUE(form.RequestUserBtn()->isEnabled()) << "a request that did not go out changes nothing";
  // A dialog that was not shown reports itself as not visible anyway, so it must be open for the
  // two reset checks to tell staying open from closing.
  form.show();
  form.ResetDeviceBtnClick();
  EXPECT_TRUE(form.isVisible());
  apis[0]->Answer = mrOk;
  form.RequestUserBtnClick();
  EXPECT_FALSE(form.RequestUserBtn()->isEnabled());
  // isHidden reports the label's own state, whereas isVisible would also depend on its parent
  // windows.
  EXPECT_FALSE(form.Label("LabelReqUser")->isHidden());
  form.UpdateUsers();  // the answer came (sync 21)
  EXPECT_TRUE(form.RequestUserBtn()->isEnabled());
  EXPECT_TRUE(form.Label("LabelReqUser")->isHidden());
  form.ResetDeviceBtnClick();
  EXPECT_FALSE(form.isVisible()) << "a reset that went out closes the dialog";
}

TEST_F(DeviceDialogsTest, MaskReadAnswersOnTheMainThread) {
  auto a = Counter(0, 0x64000401);
  TFormDevicesInfo form;
  MaskReads reads;
  reads.Install(form);
  form.InitDeviceInfo(Device(0x64000401, TTavro_PeerType::Coldfire));
  ASSERT_EQ(reads.dones.size(), 1u);
  EXPECT_EQ(reads.sessions[0], a);
  EXPECT_TRUE(form.MaskReadRunning());
  // The join makes sure the callback has returned before the next check. The label is still empty
  // then because the result has only been queued, not because the thread was slow.
  std::thread([&] { reads.dones[0](TTavroSessionThread::srOk, 0xFFFFFF00u); }).join();
  EXPECT_EQ(Text(form, "LabelIPMask"), "") << "not before the main thread runs it";
  Drain();
  EXPECT_EQ(Text(form, "LabelIPMask"), "255.255.255.0");
  // One answer goes to two places, the label and the device list entry; the entry is what spares
  // the next opening another read.
  EXPECT_EQ(TavroDeviceInfoList().FindBySerial(0x64000401)->Mask, "255.255.255.0");
  EXPECT_FALSE(form.MaskReadRunning());
}

TEST_F(DeviceDialogsTest, SilentOrFailedMaskReadLeavesTheMaskEmpty) {
  Counter(0, 0x64000501);
  TFormDevicesInfo form;
  MaskReads reads;
  reads.Install(form);
  form.InitDeviceInfo(Device(0x64000501, TTavro_PeerType::Coldfire));
  reads.dones[0](TTavroSessionThread::srTimeout, 0);
  Drain();
  EXPECT_EQ(Text(form, "LabelIPMask"), "");
  EXPECT_EQ(TavroDeviceInfoList().FindBySerial(0x64000501)->Mask, "");
  // The entry still has no mask after the timeout, so opening the dialog again starts a second
  // read.
  form.InitDeviceInfo(*TavroDeviceInfoList().FindBySerial(0x64000501));
  ASSERT_EQ(reads.dones.size(), 2u);
  // A successful read of 0 ends like the timeout, because MaskText turns 0 into an empty text.
  reads.dones[1](TTavroSessionThread::srOk, 0);  // unset memory reads 0
  Drain();
  EXPECT_EQ(Text(form, "LabelIPMask"), "");
}

TEST_F(DeviceDialogsTest, LateMaskBelongsToTheDeviceItWasReadFrom) {
  Counter(0, 0x64000601);
  Counter(1, 0x64000602);
  TFormDevicesInfo form;
  MaskReads reads;
  reads.Install(form);
  form.InitDeviceInfo(Device(0x64000601, TTavro_PeerType::Coldfire));
  // Reopening for the second device leaves the first read outstanding, so two callbacks are open
  // at once and each has to remember its own device.
  form.InitDeviceInfo(Device(0x64000602, TTavro_PeerType::Coldfire));
  ASSERT_EQ(reads.dones.size(), 2u);
  reads.dones[0](TTavroSessionThread::srOk, 0xFFFF0000u);  // the first device answers late
  Drain();
  EXPECT_EQ(TavroDeviceInfoList().FindBySerial(0x64000601)->Mask, "255.255.0.0");
  EXPECT_EQ(TavroDeviceInfoList().FindBySerial(0x64000602)->Mask, "") << "not the shown device's entry";
  EXPECT_EQ(Text(form, "LabelIPMask"), "");
  EXPECT_TRUE(form.MaskReadRunning()) << "the second device's read still runs";
  // The last byte F0 is 240, and this time the answer belongs to the shown device, so label and
  // list entry both change.
  reads.dones[1](TTavroSessionThread::srOk, 0xFFFFFFF0u);
  Drain();
  EXPECT_EQ(Text(form, "LabelIPMask"), "255.255.255.240");
  EXPECT_EQ(TavroDeviceInfoList().FindBySerial(0x64000602)->Mask, "255.255.255.240");
}

TEST_F(DeviceDialogsTest, RealWorkerEndsAndTheDialogCanGoWhileOneRuns) {
  Counter(0, 0x64000801);
  {
    // No recorder is installed here, so the form keeps the StartMaskRead it was constructed with.
    TFormDevicesInfo form;  // the session worker of the program
    form.InitDeviceInfo(Device(0x64000801, TTavro_PeerType::Coldfire));
    ASSERT_TRUE(form.MaskReadRunning());
    // The scripted device never answers the read: the worker ends with an
    // error or is still waiting; either way the dialog goes without a hang.
    for (int i = 0; i < 50 && form.MaskReadRunning(); ++i) {
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // The dialog is gone by now; an answer that was still queued for it is run here and must neither
  // crash nor store a mask.
  Drain();
  EXPECT_EQ(TavroDeviceInfoList().FindBySerial(0x64000801)->Mask, "");
}

TEST_F(DeviceDialogsTest, HexCommandReachesTheChosenCounter) {
  TFormIntern empty;
  empty.FillComboSource({});
  EXPECT_EQ(empty.ComboSource()->count(), 0);
  EXPECT_FALSE(empty.CmdInput()->isEnabled());
  EXPECT_FALSE(empty.BtnSend()->isEnabled());

  auto a = Counter(0, 0x64000701);
  auto b = Counter(1, 0x64000702);
  TFormIntern form;
  // The null session gets no entry, so combo row 1 is b although b came third in the list.
  // SelectedSession has to follow the entries and not the positions passed in.
  form.FillComboSource({a, nullptr, b});
  ASSERT_EQ(form.ComboSource()->count(), 2);
  EXPECT_EQ(form.ComboSource()->itemText(0).toStdString(), "A: Dev0");
  EXPECT_EQ(form.SelectedSession(), a);
  form.ComboSource()->setCurrentIndex(1);
  EXPECT_EQ(form.SelectedSession(), b);
  events->Take();
  struct Case {
    const char* text;
    const char* sent;
  };
  // Letters are sent in upper case. An incomplete byte such as "0" and a non-hex digit as in "0G"
  // still produce a send, but one without bytes.
  const Case cases[] = {{"02", "02"}, {"0a1B", "0A1B"}, {"0", ""}, {"0G", ""}};
  for (const Case& c : cases) {
    form.CmdInput()->setText(c.text);
    form.BtnSendClick();
    // The start value tells "no send recorded" apart from a send with an empty command, which
    // gives an empty text.
    std::string sent = "<none>";
    for (const std::string& e : events->Take()) {
      // The rfind call with position 0 tests whether the event begins with "Send". The bytes start
      // after that word and one separator, at offset 5; an event no longer than that carries none.
      if (e.rfind("Send", 0) == 0) sent = e.size() > 5 ? e.substr(5) : "";
    }
    EXPECT_EQ(sent, c.sent) << c.text;
  }
}

}  // namespace
}  // namespace zrv
