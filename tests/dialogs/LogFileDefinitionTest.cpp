// The log definition dialog: the size and name rules and the availability
// table, then offscreen round trips definition -> dialog -> definition for a
// counter's QMJ part, its VKP part through the copy session and a sensor, the
// automatic name, removing a source, the different-devices warning and "Ok"
// creating the folder.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QScrollArea>
#include <QTest>
#include <filesystem>

#include "dialogs/LogFileDefinition.h"
#include "foundation/ZRV_Common.h"
#include "views/WidgetFitTestSupport.h"

namespace zrv {
namespace {

// Tests the log definition dialog in two layers: free functions that map sizes, names and log
// types are checked against small tables, then a TFormLogFileDefinition is driven as an operator
// would do it. The dialog tests share three sources: counter A with a QMJ part only, counter B
// whose VKP part lives in its copy, and sensor C. Sources are filled in before a stored definition
// is loaded, because panels are made only for sessions found among them. After an accepted OkClick
// the outcome is read through GetLogDefinition, and files go to a folder of this process that is
// wiped before and after each test.
TEST(LogFileDefinitionRules, FileSizeMapsBothWays) {
  // Index 0 is size 0; from index 1 on the size doubles, so index 5 is 134217728 * 16 =
  // 2147483648. That is one more than a signed 32-bit value can hold, so sizes have to stay 64
  // bits wide.
  const struct {
    int32_t index;
    int64_t bytes;
  } cases[] = {{0, 0},           {1, 134217728LL},  {2, 268435456LL},
               {3, 536870912LL}, {4, 1073741824LL}, {5, 2147483648LL}};
  for (const auto& c : cases) {
    EXPECT_EQ(LogFileSizeFromIndex(c.index), c.bytes) << c.index;
    EXPECT_EQ(LogFileSizeIndex(c.bytes), c.index) << c.bytes;
  }
  // Indexes outside 0 to 5 give size 0.
  EXPECT_EQ(LogFileSizeFromIndex(6), 0);
  EXPECT_EQ(LogFileSizeFromIndex(-1), 0);
  // A size that is not in the table, such as 20 MiB, falls back to index 0.
  EXPECT_EQ(LogFileSizeIndex(20LL * 1024 * 1024), 0);
  // This is what 2147483648 turns into when cut to a signed 32-bit value; it gives index 0, not 5.
  EXPECT_EQ(LogFileSizeIndex(-2147483648LL), 0);
}

TEST(LogFileDefinitionRules, AutomaticNameAndPrefixes) {
  // The definition index counts from 0 and the number in the name from 1, so index 2 gives "_3".
  // Without types or without sources there is no automatic name.
  EXPECT_EQ(LogAutoFileName("PhaseFreq", "AB", 2), "PhaseFreq_AB_3.txt");
  EXPECT_EQ(LogAutoFileName("", "AB", 2), "");
  EXPECT_EQ(LogAutoFileName("Sensor", "", 0), "");
  // The prefix runs through the second underscore when a part such as QMJ or YDW follows the
  // letter. "E_Panel" names no part, so only "E_" is left.
  const struct {
    const char* name;
    const char* prefix;
  } cases[] = {{"A_QMJ_cbPhase", "A_QMJ_"},
               {"B_VKPV_Panel", "B_VKPV_"},
               {"C_YDWV_Channels", "C_YDWV_"},
               {"D_YDW_LRT_1", "D_YDW_"},
               {"E_Panel", "E_"}};
  for (const auto& c : cases) EXPECT_EQ(LogComponentPrefix(c.name), c.prefix) << c.name;
}

TEST(LogFileDefinitionRules, AvailabilityTable) {
  // Relies on the defaults of TLogSource for whatever is not set here.
  TLogSource phase;  // counter in phase mode, one VKP channel
  phase.VKPChannelCount = 1;
  TLogSource freqOnly;
  // Without phase residual and difference, types 0, 2, 6 and 15 are refused while 1, 5 and 11
  // remain.
  freqOnly.HasPhaseResidual = false;
  freqOnly.HasPhaseDifference = false;
  freqOnly.VKPChannelCount = 2;
  TLogSource sensor;
  sensor.SessionType = 1;
  sensor.HasFrequency = false;
  // Type 5 depends on the channel count: refused with one VKP channel, offered with two. A type of
  // -1 counts as available.
  const struct {
    const TLogSource* source;
    int32_t type;
    bool available;
  } cases[] = {{&phase, 0, true},     {&phase, 15, true},     {&phase, 3, false},   {&phase, 4, true},
               {&phase, 5, false},    {&freqOnly, 0, false},  {&freqOnly, 1, true}, {&freqOnly, 2, false},
               {&freqOnly, 6, false}, {&freqOnly, 15, false}, {&freqOnly, 5, true}, {&freqOnly, 11, true},
               {&sensor, 1, true},    {&phase, -1, true}};
  for (const auto& c : cases) EXPECT_EQ(IsLogTypeAvailable(*c.source, c.type), c.available) << c.type;
  // Raw data only in expert mode; each kind's boxes in their order.
  EXPECT_EQ(LogTypesOfKind(0, false).size(), 5u);
  // A box's position in its kind is not its log type: position 4 holds type 3 here.
  EXPECT_EQ(LogTypesOfKind(0, true)[4].LogType, 3);
  EXPECT_EQ(LogTypesOfKind(5, false)[1].LogType, 2);
  EXPECT_EQ(LogTypesOfKind(3, false)[0].LogType, 10);
  EXPECT_TRUE(LogTypesOfKind(7, false).empty());
}

class LogFileDefinitionDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    SetMessageBoxes(&boxes);
    TLogSource a;
    a.Letter = "A";
    a.FriendlyName = "Lab";
    a.SessionIndex = 0;
    a.ChannelCount = 4;
    a.SerialNumber = 0x1234;
    a.LRTCardCount = 2;
    TLogSource b;  // counter with both parts; its VKP part lives in its copy
    b.Letter = "B";
    b.SessionIndex = 1;
    b.HasCopy = true;
    b.HasVKP = true;
    b.VKPChannelCount = 3;
    b.ChannelCount = 8;
    // Differs from A's number, so that using both counters in one definition brings up the
    // different-devices warning.
    b.SerialNumber = 0x9999;
    TLogSource c;
    c.Letter = "C";
    c.SessionType = 1;
    c.SessionIndex = 2;
    c.ChannelCount = 6;
    sources = {a, b, c};
    // The process id keeps test processes that run at the same time out of each other's folder.
    dir = std::filesystem::temp_directory_path() / ("zrv_logdef_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
  }
  void TearDown() override {
    SetMessageBoxes(nullptr);
    std::filesystem::remove_all(dir);
  }

  TNonInteractiveMessageBoxes boxes;
  std::vector<TLogSource> sources;
  std::filesystem::path dir;
};

// Every box of the source panels lies within the visible width of their
// scroll area, which scrolls vertically only; the scroll area with its
// scroll bar lies within the form, and the form within the screen.
TEST_F(LogFileDefinitionDialog, SourcePanelsShowEveryBox) {
  TFormLogFileDefinition form;
  form.ClearDefinition();
  form.FillComboSource(sources);
  form.AddClick();
  form.SelectSource(2);
  form.AddClick();
  ASSERT_EQ(form.PanelCount(), 2);
  form.show();
  // Positions and widths are measured below, so the window has to be up and laid out first.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  const QScrollArea* scroll = form.findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  std::vector<std::string> cut;
  for (const QCheckBox* box : scroll->widget()->findChildren<QCheckBox*>()) {
    // Positions are taken relative to the viewport, and the width comes from the size hint, so a
    // box squeezed below the room its text needs is reported as well.
    const int left = box->mapTo(scroll->viewport(), QPoint(0, 0)).x();
    if (left < 0 || left + box->sizeHint().width() > scroll->viewport()->width())
      cut.push_back(box->text().toStdString());
  }
  EXPECT_EQ(cut, std::vector<std::string>{});
  EXPECT_LE(scroll->mapTo(&form, QPoint(scroll->width(), 0)).x(), form.width());
  EXPECT_EQ(testing::CutControls(&form), std::vector<std::string>());
  EXPECT_EQ(testing::OffScreen(&form), "");
}

// Sources added while the dialog is shown (as the operator adds them) get
// panels whose boxes keep their size.
TEST_F(LogFileDefinitionDialog, PanelsAddedWhileShownKeepTheirBoxes) {
  TFormLogFileDefinition form;
  form.ClearDefinition();
  form.FillComboSource(sources);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  form.AddClick();
  form.SelectSource(1);
  // B has two parts and neither is preselected, so one must be checked before it can be added.
  // Boxes already checked are passed over, as a click would uncheck them.
  for (QCheckBox* box : form.findChildren<QCheckBox*>())
    if (box->text() == "Phase+Frequency QMJ" && box->isEnabled() && !box->isChecked()) box->click();
  form.AddClick();
  ASSERT_EQ(form.PanelCount(), 2);
  // Lets the event loop run so that the new panel is laid out before it is measured.
  QTest::qWait(50);
  EXPECT_EQ(testing::CutControls(&form), std::vector<std::string>());
  EXPECT_EQ(testing::OffScreen(&form), "");
}

TEST_F(LogFileDefinitionDialog, NewDefinitionNamesItselfAndCreatesItsFolder) {
  TFormLogFileDefinition form;
  form.ClearDefinition();
  form.FillComboSource(sources);
  // Two folder levels that do not exist yet, both to be created by "Ok". The path ends in a slash
  // because the file name is appended to it directly.
  form.LogPath = (dir / "x" / "y").string() + "/";
  form.DefinitionIndex = 2;
  // A has only a QMJ part: preselected, "Add" at once.
  EXPECT_TRUE(form.AddEnabled());
  EXPECT_TRUE(form.SourceBox(0)->isChecked());
  form.AddClick();
  ASSERT_EQ(form.PanelCount(), 1);
  EXPECT_EQ(form.PanelName(0), "A_QMJ_Panel");
  EXPECT_EQ(form.PanelCaption(0), "A: Lab - Phase+Frequency QMJ (00001234)");
  // A panel without a checked type keeps "Ok" disabled.
  EXPECT_FALSE(form.OkEnabled());
  // B has both parts: a box must be checked first.
  form.SelectSource(1);
  EXPECT_FALSE(form.AddEnabled());
  form.SourceBox(0)->setChecked(true);
  // setChecked does not emit clicked, so the click handling is called by hand.
  form.SourceBoxClick();
  EXPECT_TRUE(form.AddEnabled());
  form.AddClick();
  EXPECT_TRUE(form.WarningShown());
  // The arguments are panel, position of the box and state. The two types give "PhaseFreq", the
  // two letters "AB", and index 2 the closing 3.
  form.SetTypeChecked(0, 0, true);
  form.SetTypeChecked(0, 1, true);
  EXPECT_EQ(form.LogFileName(), "PhaseFreq_AB_3.txt");
  // Channels count from 1 here: channel 1 becomes the first character of the enabled string read
  // below.
  form.SetChannelEnabled(0, 1, true);
  form.SetChannelEnabled(0, 5, true);  // above A's 4 channels: refused
  EXPECT_FALSE(form.ChannelEnabled(0, 5));
  EXPECT_FALSE(form.OkEnabled());  // B's panel has no type yet
  form.SetTypeChecked(1, 1, true);
  form.SelectAll(1, true);
  EXPECT_TRUE(form.OkEnabled());
  form.SetFileSizeIndex(5);
  ASSERT_TRUE(form.OkClick());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "x" / "y"));
  auto def = form.GetLogDefinition();
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->FileSize, 2147483648LL);
  EXPECT_TRUE(def->DifferentDevices);
  EXPECT_EQ(def->FileName, form.LogPath + "PhaseFreq_AB_3.txt");
  ASSERT_EQ(def->GetSimpleCount(), 2);
  // Bit n of the mask stands for log type n, so types 0 and 1 give 0x3.
  EXPECT_EQ(def->GetSimple(0)->LogTypes, 0x3u);
  EXPECT_EQ(def->GetSimple(0)->GetEnabledString(1), "100000000000000000000000");
  // Selecting all sets just the 8 channels that B has, out of the 24 places in the string.
  EXPECT_EQ(def->GetSimple(1)->GetEnabledString(1), "111111110000000000000000");

  // Removing A (added first) leaves B alone and hides the warning.
  form.SelectSource(0);
  EXPECT_TRUE(form.RemoveEnabled());
  form.RemoveClick();
  EXPECT_EQ(form.PanelCount(), 1);
  EXPECT_EQ(form.NameSources(), "B");
  // Name parts are worked out from the panels that remain, and B has only type 1 checked.
  EXPECT_EQ(form.NameTypes(), "Freq");
  EXPECT_FALSE(form.WarningShown());
}

TEST_F(LogFileDefinitionDialog, StoredDefinitionRoundTrips) {
  TLogEnabledMatrix qmj{};
  qmj[0][0] = qmj[0][2] = true;
  qmj[2][1] = true;  // card 2
  TLogEnabledMatrix vkp{};
  vkp[0][1] = true;
  TLogEnabledMatrix sensor{};
  // The sixth column, the last one that C's six channels allow.
  sensor[0][5] = true;
  TLogDefinition stored;
  // 0x8001 has bits 15 and 0 set, so this entry logs types 15 and 0.
  stored.AddSimple(std::make_unique<TSimpleLogDefinition>(0, 0x8001u, false, TLogStringClass::Standard, qmj));
  // 0x30 is types 4 and 5. The copy flag leads this entry to B's VKP panel rather than its QMJ
  // one.
  stored.AddSimple(std::make_unique<TSimpleLogDefinition>(1, 0x30u, true, TLogStringClass::Standard, vkp));
  stored.AddSimple(std::make_unique<TSimpleLogDefinition>(2, 0x1u, false, TLogStringClass::Standard, sensor));
  // No source has session index 9, so this entry gets no panel. It comes last, which lets the
  // comparison below pair the other three by index.
  stored.AddSimple(std::make_unique<TSimpleLogDefinition>(9, 0x1u, false, TLogStringClass::Standard, sensor));
  stored.FileName = (dir / "PhaseRes_ABC_1.txt").string();
  stored.FileSize = 536870912LL;
  stored.PrependDate = true;
  stored.AddHeader = false;
  stored.Enabled = true;
  stored.Option = true;

  TFormLogFileDefinition form;
  form.FillComboSource(sources);
  form.SetLogDefinition(0, &stored);
  ASSERT_EQ(form.PanelCount(), 3);  // session 9 no longer exists
  EXPECT_EQ(form.PanelName(0), "A_QMJ_Panel");
  EXPECT_EQ(form.PanelName(1), "B_VKP_Panel");
  EXPECT_EQ(form.PanelName(2), "C_Panel");
  // Dropping the entry of a missing session does not count as a modification, unlike losing a log
  // type.
  EXPECT_FALSE(form.Modified);
  EXPECT_TRUE(form.OkEnabled());
  ASSERT_TRUE(form.OkClick());
  EXPECT_FALSE(form.Modified);
  auto def = form.GetLogDefinition();
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->FileName, stored.FileName);
  EXPECT_EQ(def->FileSize, stored.FileSize);
  EXPECT_TRUE(def->PrependDate);
  EXPECT_FALSE(def->AddHeader);
  EXPECT_TRUE(def->Option);
  ASSERT_EQ(def->GetSimpleCount(), 3);
  for (int i = 0; i < 3; ++i) {
    const auto* want = stored.GetSimple(i);
    const auto* got = def->GetSimple(i);
    EXPECT_EQ(got->SessionIndex, want->SessionIndex) << i;
    EXPECT_EQ(got->SourceCopy, want->SourceCopy) << i;
    EXPECT_EQ(got->LogTypes, want->LogTypes) << i;
    EXPECT_EQ(got->StringClass, want->StringClass) << i;
    for (int row = 1; row <= 4; ++row)
      EXPECT_EQ(got->GetEnabledString(row), want->GetEnabledString(row)) << i;
  }
  // Loading the same slot again changes nothing; the size entry changes "Modified".
  form.SetLogDefinition(0, &stored);
  EXPECT_EQ(form.PanelCount(), 3);
  // Index 0 replaces the stored 536870912, which is index 3.
  form.SetFileSizeIndex(0);
  ASSERT_TRUE(form.OkClick());
  EXPECT_TRUE(form.Modified);
}

TEST_F(LogFileDefinitionDialog, LostTypeMarksModifiedAndEmptyFolderIsRefused) {
  // Has to happen before the sources are handed to the form.
  sources[0].HasPhaseResidual = false;  // phase (0) no longer offered
  TLogEnabledMatrix m{};
  m[0][0] = true;
  TLogDefinition stored;
  stored.AddSimple(std::make_unique<TSimpleLogDefinition>(0, 0x3u, false, TLogStringClass::Standard, m));
  stored.FileName = "Freq_A_1.txt";  // no folder
  TFormLogFileDefinition form;
  form.FillComboSource(sources);
  form.SetLogDefinition(0, &stored);
  EXPECT_TRUE(form.TypesLost());
  EXPECT_TRUE(form.Modified);
  // Of the stored types 0 and 1 only type 1 can be kept, so the mask shrinks from 0x3 to 0x2.
  EXPECT_EQ(form.GetSimpleDefinition(0)->LogTypes, 0x2u);
  EXPECT_FALSE(form.OkClick());
  // Stops the test here if no box was shown, since back() on an empty container is undefined.
  ASSERT_FALSE(boxes.ShownBoxes().empty());
  // The text ends in a space because the path that would follow it is empty.
  EXPECT_EQ(boxes.ShownBoxes().back().Text, "Invalid path ");
}

TEST_F(LogFileDefinitionDialog, NoSourceOffersNothing) {
  TFormLogFileDefinition form;
  form.FillComboSource({});
  EXPECT_FALSE(form.AddEnabled());
  // Adding without a source is a call without effect, not an error.
  form.AddClick();
  EXPECT_EQ(form.PanelCount(), 0);
  EXPECT_FALSE(form.OkEnabled());
  // No definition exists, as "Ok" was never accepted.
  EXPECT_EQ(form.GetLogDefinition(), nullptr);
}

}  // namespace
}  // namespace zrv
