// Serial-port discovery over a temporary folder that stands in for "/".
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "transport_local/Tavro_LocalDevice.h"

namespace zrv {
namespace {

namespace fs = std::filesystem;

// Checks which port paths Tavro_EnumSerialPorts returns and which error text it leaves, using
// plain files and symbolic links in a fresh temporary folder. SetUp hands that folder to
// SetSerialPortRoot, so a test fills root first and calls Enum afterwards. The member errorText
// starts as "stale", so a test that expects an empty text also proves that the call cleared it.
// TearDown resets the root before it deletes the folder.
class SerialDiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the template must be a writable array.
    char tmpl[] = "/tmp/zrv_serial_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root = tmpl;
    fs::create_directories(root + "/dev");
    SetSerialPortRoot(root);
  }
  void TearDown() override {
    SetSerialPortRoot("");
    fs::remove_all(root);
  }
  void Touch(const std::string& rel) { std::ofstream(root + "/" + rel).put('x'); }
  // The target is stored as given and need not exist; only rel is taken below root.
  void Link(const std::string& target, const std::string& rel) {
    ASSERT_EQ(::symlink(target.c_str(), (root + "/" + rel).c_str()), 0);
  }
  std::vector<std::string> Enum() { return Tavro_EnumSerialPorts(errorText); }

  std::string root;
  std::string errorText = "stale";
};

TEST_F(SerialDiscoveryTest, WithoutSerialFolderOnlyExistingTtySPortsAreListed) {
  EXPECT_TRUE(Enum().empty());
  EXPECT_EQ(errorText, "");

  Touch("dev/ttyS1");
  EXPECT_EQ(Enum(), std::vector<std::string>{root + "/dev/ttyS1"});
  Touch("dev/ttyS0");
  // ttyS1 was created first, yet ttyS0 is expected in front: the result does not follow the order
  // of creation.
  EXPECT_EQ(Enum(), (std::vector<std::string>{root + "/dev/ttyS0", root + "/dev/ttyS1"}));
  EXPECT_EQ(errorText, "");
}

TEST_F(SerialDiscoveryTest, SerialFolderWithoutByPathIsReported) {
  fs::create_directories(root + "/dev/serial/by-id");
  Touch("dev/ttyS0");
  EXPECT_EQ(Enum(), std::vector<std::string>{root + "/dev/ttyS0"});
  EXPECT_EQ(errorText, "Directory does not exist: " + root + "/dev/serial/by-path/");
}

TEST_F(SerialDiscoveryTest, LinksAreResolvedRelativeToTheirFolder) {
  fs::create_directories(root + "/dev/serial/by-path/sub");
  // Seen from dev/serial/by-path, "../../ttyUSB0" leads to dev/ttyUSB0. That file is never
  // created, so a dangling link is listed too.
  Link("../../ttyUSB0", "dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0");
  Link("../../ttyACM1", "dev/serial/by-path/pci-0000:00:14.0-usb-0:3:1.0");
  // An absolute target comes back unchanged, without the root in front.
  Link("/dev/pts/77", "dev/serial/by-path/platform-absolute");
  Touch("dev/ttyS0");

  EXPECT_EQ(Enum(), (std::vector<std::string>{root + "/dev/ttyUSB0", root + "/dev/ttyACM1", "/dev/pts/77",
                                              root + "/dev/ttyS0"}));
  EXPECT_EQ(errorText, "");
}

TEST_F(SerialDiscoveryTest, AnEntryThatIsNoLinkIsReportedAndTheOthersStay) {
  fs::create_directories(root + "/dev/serial/by-path");
  // Reading a plain file as a link fails with EINVAL, the 22 in the expected text.
  Touch("dev/serial/by-path/a-plain-file");
  Link("../../ttyUSB3", "dev/serial/by-path/b-link");

  EXPECT_EQ(Enum(), std::vector<std::string>{root + "/dev/ttyUSB3"});
  EXPECT_EQ(errorText, "Reading link from file " + root +
                           "/dev/serial/by-path/a-plain-file failed(22)=" + "Invalid argument");
}

}  // namespace
}  // namespace zrv
