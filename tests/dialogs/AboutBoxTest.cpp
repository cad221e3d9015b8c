// The About box and the licence viewer offscreen: version lines with and
// without the fake LabJack and closed libraries, each library asked once per
// run, and the licence texts of the linked libraries.
#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <string>

#include "dialogs/LibraryVersions.h"
#include "dialogs/LicenseDialog.h"
#include "dialogs/about.h"
#include "fakes/RunInChild.h"
#include "fakes/labjack/FakeLabJackControl.h"
#include "foundation/SettingsTestSupport.h"
#include "sessions/LabJack_Library.h"
#include "transport_net/YDW_Library.h"

namespace zrv {
namespace {

using testing::FakeLabJack;
using testing::TempFolder;

// The same path goes to the loader in SetUp and to the FakeLabJack object, so the values a test
// sets through the object are the ones the version code reads from the loaded library.
const std::string kFakeLjmPath = std::string(ZRV_FAKE_LJM_DIR) + "/libLabJackM.so";

class AboutLabJackTest : public ::testing::Test {
 protected:
  // The fake is a member, so it exists before SetUp runs and is destroyed after TearDown. Its
  // state is reset before the load so that nothing set by an earlier test is carried over, and
  // ASSERT_TRUE ends the test at once if the library can't be loaded.
  void SetUp() override {
    fake.Reset();
    ASSERT_TRUE(LoadLabJackLibrary(kFakeLjmPath));
  }
  void TearDown() override { UnloadLabJackLibrary(); }
  FakeLabJack fake{kFakeLjmPath};
};

TEST(AboutVersions, WithoutTheVendorLibraries) {
  // Another test in the same process may have left the library loaded, so it is unloaded here
  // first. The result then doesn't depend on the order of the tests.
  UnloadLabJackLibrary();
  EXPECT_EQ(LabJackVersionText(), "Library libLabJackM.so not loaded");
  // The closed library is loaded only in child processes of these tests.
  ASSERT_FALSE(TYDWLib::IsLoaded());
  EXPECT_EQ(YDWVersionText(), "libtavrom_cdylib.so not loaded");
}

TEST_F(AboutLabJackTest, TheLibraryVersionInItsShortestForm) {
  struct Case {
    int code;
    double value;
    std::string text;
  };
  // With code 0 the value is printed without trailing zeros: 1.2003 keeps its four decimals and
  // 2.0 becomes "2" without a point. Any other code makes the text carry the error's name, and the
  // value is left out, as 1227 with 0.0 shows.
  const Case cases[] = {
      {0, 1.2, "libLabJackM.so: version 1.2"},
      {0, 1.2003, "libLabJackM.so: version 1.2003"},
      {0, 2.0, "libLabJackM.so: version 2"},
      {1227, 0.0, "libLabJackM.so: Reading library version failed: LJME_DEVICE_NOT_FOUND"},
  };
  for (const Case& c : cases) {
    fake.SetLibraryConfig(c.code, c.value);
    EXPECT_EQ(LabJackVersionText(), c.text);
  }
  EXPECT_EQ(fake.LastConfigName(), "LJM_LIBRARY_VERSION");
}

TEST_F(AboutLabJackTest, TheBoxAsksEachLibraryOncePerRun) {
  fake.SetLibraryConfig(0, 1.2003);
  TAboutBox box;
  int ydwCalls = 0;
  // The replacement counts its calls and still returns the real text. It has to be in place before
  // show(), because the labels are already filled when the window is first exposed.
  box.YDWVersion = [&ydwCalls] {
    ++ydwCalls;
    return YDWVersionText();
  };
  box.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
  EXPECT_EQ(box.LabJackVersionLabel()->text().toStdString(), "libLabJackM.so: version 1.2003");
  EXPECT_EQ(box.YDWVersionLabel()->text().toStdString(), "libtavrom_cdylib.so not loaded");
  EXPECT_EQ(box.windowTitle().toStdString(), "Info");
  EXPECT_EQ(box.ProductName()->text().toStdString(), "Name des Produkts");
  box.hide();
  box.show();
  // A second show and a direct call both try to fill the labels again. Both counts below must stay
  // at 1, so the first answers are kept.
  box.FillLibraryVersions();
  EXPECT_EQ(fake.Count("LJM_ReadLibraryConfigS"), 1);
  EXPECT_EQ(ydwCalls, 1);
}

TEST(AboutVersions, TheClosedLibraryVersionWhenItIsLoaded) {
  // A loaded closed library stays loaded: only in a child process.
  testing::RunInChild([] {
    // The folder is set before the load call, so that the fake library is the one found.
    TYDWLib::SetLibraryFolder(ZRV_FAKE_YDW_DIR);
    TYDWLib::LoadInitYDWLibrary(false, -1);
    EXPECT_EQ(YDWVersionText(), "fake tavrom 1.0 2024-01-01");
  });
}

TEST(AboutBox, IdentityLinesAndShowLicense) {
  TAboutBox box;
  // A fixed string stands in for the LabJack query, so this test needs no loaded library.
  box.LabJackVersion = [] { return std::string("lj"); };
  box.SetIdentity({"ZRV_App", "1.0 2026-12-12", "Version 21.2.4 26-06-03", "(c)", "Counters", "", ""});
  EXPECT_EQ(box.DllInfo()->text().toStdString(), "Version 21.2.4 26-06-03");
  TFormLicense* shown = nullptr;
  // The hook receives the viewer that would be shown, so the test goes on without a dialog waiting
  // for input. The pointer is read after click() has returned, which relies on the viewer
  // outliving the click handler.
  box.ShowLicense = [&shown](TFormLicense& viewer) { shown = &viewer; };
  box.ShowLicenseButton()->click();
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->windowTitle().toStdString(), "Third Party Licenses");
  box.OkButton()->click();
  EXPECT_EQ(box.result(), QDialog::Accepted);
}

TEST(LicenseViewer, ShowsTheSelectedLibrarysText) {
  TempFolder docs;
  const auto& libraries = ThirdPartyLibraries();
  // Only libraries[1] gets a folder and a text. libraries[0] stays without a file and later takes
  // the "not installed" path.
  std::filesystem::create_directories(docs.File(libraries[1].Package));
  testing::WriteText(LicenseFileName(libraries[1], docs.Path()), "libusb licence text\n");
  TFormLicense viewer(nullptr, docs.Path());
  viewer.show();
  EXPECT_EQ(viewer.TextArea()->toPlainText().toStdString(), "Please select Third Party");
  EXPECT_EQ(viewer.ItemCount(), static_cast<int>(libraries.size()));
  // The button ids equal the indexes in the library list, so button 1 must show the text written
  // for libraries[1].
  viewer.RadioGroup()->button(1)->click();
  EXPECT_EQ(viewer.TextArea()->toPlainText().toStdString(), "libusb licence text\n");
  viewer.SelectItem(0);
  EXPECT_EQ(viewer.TextArea()->toPlainText().toStdString(),
            "The licence text of " + libraries[0].Caption + " is not installed here (" +
                LicenseFileName(libraries[0], docs.Path()) + ").");
  // An index of -1 clears the choice: the text becomes empty instead of returning to the opening
  // prompt, and the group reports -1, its value for no checked button.
  viewer.SelectItem(-1);
  EXPECT_EQ(viewer.TextArea()->toPlainText().toStdString(), "");
  EXPECT_EQ(viewer.RadioGroup()->checkedId(), -1);
  viewer.CloseButton()->click();
  EXPECT_EQ(viewer.result(), QDialog::Accepted);
}

// The list names the packages this build links against: each one's licence
// text is installed with the build dependencies.
TEST(LicenseViewer, EveryListedLibraryHasItsInstalledLicence) {
  for (const TThirdPartyLibrary& library : ThirdPartyLibraries()) {
    // Without a folder argument the default licence location is used. The package name is streamed
    // into both checks so that a failure tells which library it concerns.
    EXPECT_TRUE(std::filesystem::is_regular_file(LicenseFileName(library))) << library.Package;
    EXPECT_NE(LicenseText(library).find("Copyright"), std::string::npos) << library.Package;
  }
}

}  // namespace
}  // namespace zrv
