// Sources over the transport devices of this build, as RegisterTransportDevices
// makes them known: every kind is either registered or fails naming itself,
// and the real devices behave as the factory expects.
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include "source/SourceTestSupport.h"
#include "transport_net/FakeNetworkModule.h"
#include "transport_net/YDW_Library.h"

namespace zrv::testing {
namespace {

class SourceTransports : public SourceFixture {
 protected:
  SourceTransports() {
    for (int k = 0; k < kSourceDeviceKinds; ++k)
      host.Registry.Register(static_cast<TSourceDeviceKind>(k), nullptr);
    RegisterTransportDevices(host.Registry);
  }
};

TEST_F(SourceTransports, EveryKindIsRegisteredOrNamedWhenMissing) {
  for (TSourceDeviceKind kind :
       {TSourceDeviceKind::Simulator, TSourceDeviceKind::Serial, TSourceDeviceKind::Usb,
        TSourceDeviceKind::File, TSourceDeviceKind::ClosedLibrary, TSourceDeviceKind::TcpDevice,
        TSourceDeviceKind::TcpArchive})
    EXPECT_TRUE(host.Registry.Has(kind)) << SourceDeviceKindToStr(kind);
  TSourceDeviceParams params;
  for (int k = 0; k < kSourceDeviceKinds; ++k) {
    const auto kind = static_cast<TSourceDeviceKind>(k);
    if (host.Registry.Has(kind)) continue;
    const TSourceDeviceResult result = host.Registry.Create(kind, params);
    EXPECT_EQ(result.Device, nullptr);
    EXPECT_EQ(result.Code, Tavro_DLL_internalError);
    EXPECT_EQ(result.ErrorText, "No " + SourceDeviceKindToStr(kind) + " in this build");
  }
}

TEST_F(SourceTransports, NetworkKindsOfThisBuild) {
  struct Case {
    std::string text;
    TSourceDeviceKind kind;
  };
  const Case cases[] = {
      {"tcp:10.0.0.2:4711", TSourceDeviceKind::TcpDevice},
      {"ARCHIVE:10.0.0.2:4711 20240101_120000", TSourceDeviceKind::TcpArchive},
      {"192.168.1.20:5000", TSourceDeviceKind::NetworkModule},
      {"HOST:/localhost", TSourceDeviceKind::NetworkModule},
  };
  for (const Case& c : cases) {
    // A kind of this build would reach out to the address: its own tests
    // cover it on loopback peers.
    if (host.Registry.Has(c.kind)) continue;
    const Tavro_Result result = Open(c.text);
    EXPECT_EQ(result, Tavro_DLL_internalError) << c.text;
    EXPECT_EQ(source->GetErrorText(), "No " + SourceDeviceKindToStr(c.kind) + " in this build") << c.text;
    EXPECT_FALSE(source->HasDevice()) << c.text;
  }
}

TEST_F(SourceTransports, NetworkModuleOpensAndClosesThroughTheSource) {
  // A module on a loopback address of its own; the real ping reaches it.
  const auto owned = test::FakeNetworkModule::OnFreeAddress(95);
  test::FakeNetworkModule& module = *owned;
  ASSERT_TRUE(module.Listening()) << module.Ip();
  ASSERT_EQ(Open(module.Ip()), Tavro_No_Err) << source->GetErrorText();
  const uint16_t port = source->GetServerPort();
  EXPECT_NE(port, 0);
  EXPECT_EQ(source->GetServerAddress(), "127.0.0.1:" + std::to_string(port));
  EXPECT_TRUE(module.DataConnected());
  source->CloseConnection();
  EXPECT_FALSE(source->HasDevice());
  const std::vector<std::string> words = module.Words();
  EXPECT_EQ(words, (std::vector<std::string>{"CONNECT", "DISCONN"}));
}

TEST_F(SourceTransports, PortThatIsNotEnumeratedIsNotFound) {
  // A real terminal device that the enumeration did not list: neither a
  // counter nor a recording to replay.
  int master = -1, slave = -1;
  char name[256] = {};
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  host.Enumerate("/dev/ttyUSB0", Tavro_Serial);
  EXPECT_EQ(Open(std::string(name)), Tavro_DeviceNotFound);
  EXPECT_EQ(source->GetErrorText(), "Tavro Device " + std::string(name) + " not found");
  EXPECT_EQ(Open(std::string(name) + ":9600"), Tavro_DeviceNotFound);
  EXPECT_EQ(source->GetErrorText(), "Tavro Device " + std::string(name) + " not found");
  EXPECT_FALSE(source->HasDevice());
  // Nothing enumerated at all.
  host.Enumerated.clear();
  EXPECT_EQ(Open(std::string(name)), Tavro_DeviceNotFound);
  EXPECT_EQ(source->GetErrorText(), "No Tavro Devices found");
  ::close(slave);
  ::close(master);
}

TEST_F(SourceTransports, ClosedLibraryThatIsMissing) {
  TYDWLib::SetLibraryFolder(folder.Path().string());
  EXPECT_EQ(Open("YDW:/10.0.0.5 LIBLOG"), Tavro_DLL_internalError);
  EXPECT_NE(source->GetErrorText().find("libtavrom_cdylib.so"), std::string::npos) << source->GetErrorText();
  EXPECT_FALSE(source->HasDevice());
  TYDWLib::SetLibraryFolder("");
}

}  // namespace
}  // namespace zrv::testing
