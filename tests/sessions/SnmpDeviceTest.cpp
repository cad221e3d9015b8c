// The TCW122B-CM sensor over SNMP against a real snmpd on loopback: values,
// unit conversion, the unit request, time-outs, missing objects and a sensor
// that is not there, on the device and through a sensor session.
#include <condition_variable>

#include "sessions/LabJack_Device.h"
#include "sessions/RegisterSensorDevices.h"
#include "sessions/SNMP_Device.h"
#include "sessions/SensorTestSupport.h"
#include "sessions/SnmpAgentSupport.h"

namespace zrv::testing {
namespace {

// The device tests set values on the agent, run a measuring cycle by hand and compare the
// readings, the error code and the agent's request log. Calling GenerateData and then GetReport on
// the test's own thread makes each cycle's outcome predictable. The session tests register a
// device with its normal wait instead, so its own thread measures while the test polls the
// session. The value texts are an SNMP type and a number in tenths, listed in channel order.
const std::vector<std::string> kSixValues = {"integer 235", "string -12",  "gauge 1000",
                                             "integer 455", "integer 210", "integer 500"};

class SnmpDeviceTest : public SensorSessionTest {
 protected:
  void SetUp() override {
    SensorSessionTest::SetUp();
    // A fatal failure here skips the test body, but TearDown still runs; resetting a null device
    // and stopping an agent that is not running do nothing.
    ASSERT_TRUE(agent.Start());
    agent.SetSensor(0, kSixValues);
  }
  void TearDown() override {
    // The device goes before the agent, so it does not send requests to an agent that has already
    // stopped.
    device.reset();
    agent.Stop();
    SensorSessionTest::TearDown();
  }
  // A device on the agent's port whose thread stays idle.
  std::shared_ptr<TSNMP_Device> OpenDevice(uint32_t timeoutMs = TSNMP_Device::kDefaultTimeoutMs) {
    auto made = std::make_shared<TSNMP_Device>(settings);
    made->SetPort(agent.Port());
    made->SetTimeoutMs(timeoutMs);
    // The wait function is set before the connection opens, so the requests counted in the tests
    // come from direct GenerateData calls and not from the device's thread.
    made->SetWaitFunction(IdleWait());
    EXPECT_EQ(made->OpenConnection("127.0.0.1"), "");
    return made;
  }
  // One cycle; the code and values GetReport gives after it.
  std::pair<uint8_t, std::vector<double>> Cycle() {
    device->GenerateData();
    std::vector<double> values;
    const uint8_t code = device->GetReport(values);
    return {code, values};
  }

  TSnmpAgent agent;
  std::shared_ptr<TSNMP_Device> device;
};

TEST_F(SnmpDeviceTest, ReadingsFollowTheUnitRequest) {
  device = OpenDevice();
  EXPECT_EQ(device->GetConnectionKind(), sckSNMP);
  EXPECT_EQ(device->GetChannelSignalName(1), "Voltage");
  EXPECT_EQ(device->GetChannelSignalName(3), "Temperature");
  EXPECT_EQ(device->GetChannelSignalName(6), "Humidity");
  const auto [code, values] = Cycle();
  EXPECT_EQ(code, Tavro_No_Err);
  // INTEGER, decimal OCTET STRING and Gauge32 alike; tenths.
  EXPECT_EQ(values, (std::vector<double>{23.5, -1.2, 100.0, 45.5, 21.0, 50.0}));
  // The unit object 15.0 is asked for first, then the six values in channel order, where 11.0
  // comes before 10.0.
  EXPECT_EQ(agent.Requests(),
            (std::vector<std::string>{"15.0", "7.0", "8.0", "9.0", "11.0", "10.0", "12.0"}));
  // One request fetched the unit and a second fetched all six values together. The next cycle adds
  // six objects to the log but raises the id by one only.
  EXPECT_EQ(device->GetRequestId(), 2u);
  EXPECT_EQ(device->GetSensorTempUnit(), 0);
  // The unit is asked for once.
  agent.ClearRequests();
  EXPECT_EQ(Cycle().first, Tavro_No_Err);
  EXPECT_EQ(agent.Requests().size(), 6u);
  EXPECT_EQ(device->GetRequestId(), 3u);
}

struct UnitCase {
  int sensorUnit;
  int appUnit;
  // The same text is used for both temperature channels, which are indexes 2 and 4 of the values.
  std::string temperature;  // the sensor's value of channels 3 and 5
  double expected;          // what is stored
};

TEST_F(SnmpDeviceTest, TemperaturesConvertOnlyWhenTheUnitsDiffer) {
  // The numbers are tenths: 770 is 77.0 Fahrenheit, and (77 - 32) * 5 / 9 = 25.0 Celsius; the
  // other way, 25 * 9 / 5 + 32 = 77.0.
  const UnitCase cases[] = {
      {0, 0, "integer 250", 25.0},  // Celsius both
      {1, 0, "integer 770", 25.0},  // Fahrenheit sensor, Celsius program
      {0, 1, "integer 250", 77.0},  // Celsius sensor, Fahrenheit program
      {1, 1, "integer 770", 77.0},  // Fahrenheit both
      {2, 1, "integer 770", 77.0},  // any non-zero unit is Fahrenheit: no second conversion
      {2, 0, "integer 770", 25.0},
  };
  for (const UnitCase& c : cases) {
    SCOPED_TRACE("sensor unit " + std::to_string(c.sensorUnit) + ", program " + std::to_string(c.appUnit));
    settings->SetTempUnit(c.appUnit);
    agent.SetSensor(c.sensorUnit, {"integer 120", "integer 121", c.temperature, "integer 455", c.temperature,
                                   "integer 500"});
    // Each case needs a new device, because a device asks for the sensor's unit once and then
    // keeps it.
    device = OpenDevice();
    const auto [code, values] = Cycle();
    // These two checks stop the test on failure, since the lines below index into values.
    ASSERT_EQ(code, Tavro_No_Err);
    ASSERT_EQ(values.size(), 6u);
    EXPECT_DOUBLE_EQ(values[2], c.expected);
    EXPECT_DOUBLE_EQ(values[4], c.expected);
    // Voltages and humidities never convert.
    EXPECT_EQ(values[0], 12.0);
    EXPECT_EQ(values[1], 12.1);
    EXPECT_EQ(values[3], 45.5);
    EXPECT_EQ(values[5], 50.0);
    device.reset();
  }
}

TEST_F(SnmpDeviceTest, TwoActiveChannelsStoreTheVoltagesOnly) {
  // The sensor reports Celsius and the program uses Fahrenheit, so a conversion is due for
  // temperatures. The two voltages must still come out unchanged.
  settings->SetTempUnit(1);
  agent.SetSensor(0, kSixValues);
  device = OpenDevice();
  // The command is the single character '2', after which only the first two channels are stored.
  ASSERT_EQ(device->SendCommand(std::string(1, '\x32')), Tavro_No_Err);
  const auto [code, values] = Cycle();
  EXPECT_EQ(code, Tavro_No_Err);
  EXPECT_EQ(values, (std::vector<double>{23.5, -1.2}));
}

TEST_F(SnmpDeviceTest, MissingObjectIsAFailedRequestReportedOnce) {
  device = OpenDevice();
  // A good cycle comes first so that the unit is already known and the failure below concerns the
  // values request alone.
  ASSERT_EQ(Cycle().first, Tavro_No_Err);
  // Object 12.0, the sixth value, is left out. The five that are present are not stored either: a
  // cycle gives all its values or none.
  agent.SetValues({"15.0 integer 0", "7.0 integer 1", "8.0 integer 2", "9.0 integer 3", "11.0 integer 4",
                   "10.0 integer 5"});
  const auto [code, values] = Cycle();
  EXPECT_EQ(code, Tavro_Err_RequestFailed);
  EXPECT_TRUE(values.empty());
  EXPECT_EQ(device->GetErrorText(), "SNMP request failed 'noSuchInstance' is not a valid integer value");
  std::vector<double> more;
  EXPECT_EQ(device->GetReport(more), Tavro_No_Err);  // reported once; nothing was stored
  EXPECT_TRUE(more.empty());
  // A failed values request leaves the device running, unlike a unit that cannot be read.
  EXPECT_TRUE(device->IsRunning());
}

TEST_F(SnmpDeviceTest, WrongCommunityTimesOutAndMeasuringGoesOn) {
  device = OpenDevice();
  ASSERT_EQ(Cycle().first, Tavro_No_Err);
  // The timeout is shortened only after the good cycle, so that the unanswered request below ends
  // soon.
  device->SetTimeoutMs(200);
  // The sensor's community changes: requests go unanswered.
  ASSERT_TRUE(agent.Start("private", agent.Port()));
  agent.SetSensor(0, kSixValues);
  EXPECT_EQ(Cycle().first, Tavro_Err_RequestTimeout);
  std::vector<double> values;
  EXPECT_EQ(device->GetReport(values), Tavro_No_Err);
  EXPECT_TRUE(device->IsRunning());
  // The request log outlives the agent's restart, so the seven entries are the unit and six values
  // of the first cycle.
  EXPECT_EQ(agent.Requests().size(), 7u);  // the wrong community's request never reached the sensor's objects
}

TEST_F(SnmpDeviceTest, SensorWithoutUnitIsNotConnectedAfterTwoTries) {
  agent.SetValues({"7.0 integer 1"});
  device = OpenDevice();
  std::vector<double> values;
  device->GenerateData();
  // Both tries are made within one GenerateData call. The agent is running and answers, but
  // without the unit object the sensor counts as not connected.
  EXPECT_EQ(agent.Requests(), (std::vector<std::string>{"15.0", "15.0"}));
  // A negative unit means that it has not been read; 0 is Celsius and other values are Fahrenheit.
  EXPECT_LT(device->GetSensorTempUnit(), 0);
  EXPECT_EQ(device->GetReport(values), Tavro_DeviceNotConnected);
  EXPECT_EQ(device->GetErrorText(), "No device at 127.0.0.1 Please check SNMP support in the device");
  EXPECT_FALSE(device->IsRunning());
  // No more requests once it is not connected.
  device->GenerateData();
  EXPECT_EQ(agent.Requests().size(), 2u);
}

TEST_F(SnmpDeviceTest, InvalidAddressStartsNothing) {
  auto made = std::make_shared<TSNMP_Device>(settings);
  // OpenConnection returns an error text, or an empty one on success. An address of three parts is
  // refused and the device does not run.
  EXPECT_EQ(made->OpenConnection("10.0.0"), "Invalid IP address: 10.0.0");
  EXPECT_FALSE(made->IsRunning());
}

TEST_F(SensorSessionTest, ProgramRegistersTheSnmpAndLabJackClasses) {
  RegisterSensorDevices();
  // The cast gives null both when no device was created and when it is of another class, so one
  // check covers the two.
  EXPECT_NE(std::dynamic_pointer_cast<TSNMP_Device>(CreateSensorDevice(TSensorDeviceClass::SNMP, settings)),
            nullptr);
  EXPECT_NE(
      std::dynamic_pointer_cast<TLabJack_Device>(CreateSensorDevice(TSensorDeviceClass::LabJack, settings)),
      nullptr);
}

TEST(SnmpValueTest, WholeDecimalNumbersOnly) {
  // The last number would fit into 64 bits, whose limit is 9223372036854775807, and is still
  // refused: the accepted range is narrower than the result type.
  const std::pair<std::string, bool> cases[] = {{"235", true},
                                                {"-12", true},
                                                {"+7", true},
                                                {"0", true},
                                                {"", false},
                                                {"-", false},
                                                {"2.5", false},
                                                {" 1", false},
                                                {"1e3", false},
                                                {"noSuchObject", false},
                                                {"1234567890123456789", false}};
  for (const auto& [text, ok] : cases) {
    int64_t value = 0;
    EXPECT_EQ(SnmpValueToInt(text, value), ok) << text;
  }
  int64_t value = 0;
  ASSERT_TRUE(SnmpValueToInt("-12", value));
  EXPECT_EQ(value, -12);
}

// ---- Through a sensor session ----

class SnmpSessionTest : public SnmpDeviceTest {
 protected:
  // The registry's SNMP device on the agent's port.
  void UseAgent(uint16_t port, uint32_t timeoutMs) {
    // This replaces the registered SNMP class and so must come before the session opens its
    // device. The device is also kept in the fixture, which releases its share in TearDown.
    RegisterSensorDevice(TSensorDeviceClass::SNMP, [this, port, timeoutMs](std::shared_ptr<TZRVSettings> s) {
      auto made = std::make_shared<TSNMP_Device>(std::move(s));
      made->SetPort(port);
      made->SetTimeoutMs(timeoutMs);
      device = made;
      return made;
    });
    settings->WriteInteger("Session_0_Interval", 1);
  }
};

TEST_F(SnmpSessionTest, ReadingsReachTheStore) {
  UseAgent(agent.Port(), TSNMP_Device::kDefaultTimeoutMs);
  auto session = MakeSession("TCW122B-CM: 127.0.0.1");
  ASSERT_EQ(session->OpenDevice(), "");
  // Readings come from the device's own thread here, so the session is polled until a report has
  // arrived.
  ASSERT_TRUE(WaitUntil([&] { return session->GetReport(); }));
  EXPECT_EQ(session->GetSensorDM()->GetLastValues(),
            (std::vector<double>{23.5, -1.2, 100.0, 45.5, 21.0, 50.0}));
  session->CloseDevice(true);
  EXPECT_EQ(Messages().front(), "I71:Connecting to: TCW122B-CM: 127.0.0.1");
  EXPECT_EQ(Messages().back(), "I71:Disconnect");
}

TEST_F(SnmpSessionTest, NoAgentClosesTheSession) {
  const uint16_t port = agent.Port();
  agent.Stop();
  UseAgent(port, 100);
  auto session = MakeSession("TCW122B-CM: 127.0.0.1");
  // Opening succeeds although nothing listens on the port, since UDP makes no connection; the
  // failure only shows in later reports.
  ASSERT_EQ(session->OpenDevice(), "");
  ASSERT_TRUE(WaitUntil([&] {
    // The call is made for its effect, not its result: the session learns of the device's error
    // through GetReport and closes itself.
    session->GetReport();
    return !session->IsOpened();
  }));
  // The whole list is compared, so the error must appear once and no "Disconnect" message may
  // follow it.
  EXPECT_EQ(Messages(),
            (std::vector<std::string>{"I71:Connecting to: TCW122B-CM: 127.0.0.1",
                                      "E72:No device at 127.0.0.1 Please check SNMP support in the device"}));
  // The session has let go of its device, though the fixture still holds a share of it.
  EXPECT_EQ(session->GetDevice(), nullptr);
}

}  // namespace
}  // namespace zrv::testing
