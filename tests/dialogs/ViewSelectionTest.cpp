// The rules of the view selection dialogs without a screen: tau captions,
// column lengths, centre formats and offsets, the persistence tables, and the
// graphic view selection's model driven like the dialog drives it.
#include <gtest/gtest.h>

#include "dialogs/ViewSelection.h"

namespace zrv {
namespace {

// ---- Text view selection ----

struct TauCase {
  // Milliseconds, multiplied by Factor to give the tau. The product can exceed 32 bits, although
  // both parts fit.
  int32_t Interval;
  int32_t Factor;
  const char* Caption;
};

// The unit changes at exactly 1000 ms: 999 still shows as "999 ms" and 1000 as "1 s". An interval
// of 0 gives "0 ms" and no error.
TEST(TauCaption, MillisecondsBelowASecondElseWholeSeconds) {
  const TauCase cases[] = {
      {100, 1, "100 ms"},     {100, 10, "1 s"},
      {500, 5, "2 s"},  // 2500 ms: the remainder is dropped
      {1, 500, "500 ms"},     {1, 1000, "1 s"},
      {999, 1, "999 ms"},     {1000, 1, "1 s"},
      {1, 1000000, "1000 s"}, {2000000, 1, "2000 s"},
      {0, 5, "0 ms"},         {2000000, 1000000, "2000000000 s"},  // 2e12 ms, beyond 32 bits
  };
  for (const TauCase& c : cases)
    EXPECT_EQ(TauCaption(c.Interval, c.Factor), c.Caption) << c.Interval << " x " << c.Factor;
}

TEST(TauCaption, TheLadderHas19FactorsFrom1To1000000) {
  // The order of the factors matters to callers, since the text dialog numbers its tau boxes by
  // position in this list.
  const auto& f = TauFactors();
  ASSERT_EQ(f.size(), 19u);
  EXPECT_EQ(f.front(), 1);
  EXPECT_EQ(f[2], 5);
  EXPECT_EQ(f.back(), 1000000);
}

// The length depends on the family of the kind and not on whether its channels are virtual: 6 for
// standard, 19 for Allan with one column per tau factor, 4 for VKP, 1 for the single-column kinds
// and 0 when nothing is chosen.
TEST(TextColumnLength, FollowsTheKind) {
  const std::pair<TTextKind, int32_t> cases[] = {
      {TTextKind::QMJStandard, 6}, {TTextKind::QMJVirtual, 6},
      {TTextKind::YDWStandard, 6}, {TTextKind::YDWVirtual, 6},
      {TTextKind::QMJAllan, 19},   {TTextKind::QMJAllanVirtual, 19},
      {TTextKind::YDWAllan, 19},   {TTextKind::YDWAllanVirtual, 19},
      {TTextKind::VKPStandard, 4}, {TTextKind::VKPVirtual, 4},
      {TTextKind::QMJRaw, 1},      {TTextKind::Sensor, 1},
      {TTextKind::Other, 1},       {TTextKind::None, 0},
  };
  for (const auto& [kind, length] : cases)
    EXPECT_EQ(TextColumnLength(kind), length) << static_cast<int>(kind);
}

// ---- Centre dialogs ----

TEST(CenterFormat, ExponentFixed2AndFixed11) {
  TFormatSettings dot;
  TFormatSettings comma;
  comma.DecimalSeparator = ',';
  // Both separators are swapped. With the decimal comma alone, the comma would stand for the
  // thousands as well and "1.000,5" could not be read.
  comma.ThousandSeparator = '.';
  struct Case {
    double Value;
    int32_t Format;
    const TFormatSettings* Fs;
    const char* Text;
  } cases[] = {
      {1.23456789e-7, 1, &dot, "1.2345679E-07"},
      {-5e-12, 1, &dot, "-5.0000000E-12"},
      {1234.5, 1, &comma, "1,2345000E+03"},
      {0.0, 1, &dot, "0.0000000E+00"},
      {12.3456, 2, &dot, "12.35"},
      {-0.5, 2, &comma, "-0,50"},
      {0.5, 0, &dot, "0.50000000000"},
      {10000001.25, 7, &dot, "10000001.25000000000"},
      {std::numeric_limits<double>::quiet_NaN(), 0, &dot, "NAN"},
  };
  // Formats other than 1 and 2 fall to eleven decimals, as the cases for 0 and 7 show. No
  // thousands separator is written, so 10000001.25 stays one run of digits, and NaN becomes "NAN"
  // whatever the format.
  for (const Case& c : cases) EXPECT_EQ(FormatCenterValue(c.Value, c.Format, *c.Fs), c.Text) << c.Value;
}

// INT32_MIN is among the cases because it has no positive counterpart in 32 bits, so a range check
// that negates the value would overflow on it.
TEST(CenterFormat, OffsetStaysInsideTheTrackBarElseZero) {
  const std::pair<int32_t, int32_t> cases[] = {{-5, 0}, {5, 0}, {-4, -4},      {4, 4},
                                               {0, 0},  {1, 1}, {INT32_MIN, 0}};
  for (const auto& [in, out] : cases) EXPECT_EQ(ClampCenterOffset(in), out) << in;
}

TEST(CenterFormat, ParseTakesBlanksAndThousandsSeparators) {
  TFormatSettings dot;
  TFormatSettings comma;
  comma.DecimalSeparator = ',';
  comma.ThousandSeparator = '.';
  double v = 0;
  EXPECT_TRUE(ParseCenterValue(" 1.5 ", dot, v));
  EXPECT_EQ(v, 1.5);
  EXPECT_TRUE(ParseCenterValue("1,000.25 ", dot, v));
  EXPECT_EQ(v, 1000.25);
  EXPECT_TRUE(ParseCenterValue("1.000,5", comma, v));
  EXPECT_EQ(v, 1000.5);
  // This is the text a centre cell holds after formatting, with its blank at the end, so an
  // unedited cell can be read back.
  EXPECT_TRUE(ParseCenterValue("1.2345679E-07 ", dot, v));
  EXPECT_DOUBLE_EQ(v, 1.2345679e-7);
  // A known value is put in first to show that a failed parse leaves the caller's variable alone.
  v = 7;
  EXPECT_FALSE(ParseCenterValue("12abc", dot, v));
  EXPECT_FALSE(ParseCenterValue("", dot, v));
  EXPECT_EQ(v, 7);
}

// ---- Persistence selection ----

TEST(PersistTables, PersistMarksShowOnTheSecondPageOnly) {
  TTavro_ChannelData table;
  table.Init(0);
  // Switched off before the persist mark is tried below, since the mark is refused only for a
  // channel that is already off.
  table.SetEnabled(2, false);
  table.SetPersist(3, true);
  table.SetPersist(2, true);  // refused: channel 2 is off
  const TPersistTables t = MakePersistTables(table);
  // Init turns all 24 channels on and one was switched off, which leaves 23.
  EXPECT_EQ(t.EnabledCount, 23);
  EXPECT_FALSE(t.ChannelOnOff.GetPersist(3));
  EXPECT_FALSE(t.ChannelOnOff.GetEnabled(2));
  // The second page enables even a channel that is off in the source table, because its subject is
  // the mark and not the display.
  EXPECT_TRUE(t.PersistOnOff.GetEnabled(2));
  EXPECT_TRUE(t.PersistOnOff.GetPersist(3));
  EXPECT_FALSE(t.PersistOnOff.GetPersist(1));
  for (int32_t c = 1; c <= 24; ++c) EXPECT_FALSE(t.ClearPersist.GetEnabled(c)) << c;
}

// ---- Graphic view selection ----

TViewSourceInfo Counter(char letter, bool qmj = true, bool vkp = false, int32_t channels = 4) {
  TViewSourceInfo s;
  s.Type = 0;
  s.Letter = letter;
  s.HasQMJ = qmj;
  s.HasVKP = vkp;
  // Without a QMJ part the store count is 0, so a source built for VKP alone cannot offer channels
  // by accident.
  s.StoreCount = qmj ? channels : 0;
  s.VKPCount = vkp ? 2 : 0;
  s.Channels.Init(0);
  // The virtual tables are initialised with 1 and the real ones with 0.
  s.VirtualChannels.Init(1);
  s.VKPChannels.Init(0);
  s.VKPVirtualChannels.Init(1);
  s.IntervalMs = 100;
  return s;
}

// Sets neither the QMJ nor the VKP part, so the model has to recognise a sensor by its Type.
TViewSourceInfo Sensor(char letter) {
  TViewSourceInfo s;
  s.Type = 1;
  s.Letter = letter;
  s.StoreCount = 3;
  s.Channels.Init(0);
  return s;
}

// Starts as a normal counter and then drops the QMJ flag. The four store channels taken over from
// Counter stay.
TViewSourceInfo Ydw(char letter, int32_t virtualCount = 0) {
  TViewSourceInfo s = Counter(letter);
  s.Type = 4;
  s.HasQMJ = false;
  s.VirtualCount = virtualCount;
  s.VirtualDescription = "YDW virtual";
  return s;
}

class GraphicViewModelTest : public ::testing::Test {
 protected:
  // The window kind is set before the sources, as filling the list applies the defaults for it.
  // Calling this again within a test starts over with new sources.
  void New(const std::vector<TViewSourceInfo>& sources) {
    m.SetNewWindow(true);
    m.FillComboSource(sources);
  }
  // The mode number is used directly as the index into the buttons.
  bool ModeShown(int32_t mode) const { return m.ModeButtons[static_cast<std::size_t>(mode)].Visible; }
  bool ModeEnabled(int32_t mode) const { return m.ModeButtons[static_cast<std::size_t>(mode)].Enabled; }
  bool ModeChecked(int32_t mode) const { return m.ModeButtons[static_cast<std::size_t>(mode)].Checked; }
  TGraphicViewModel m;
};

TEST_F(GraphicViewModelTest, ASingleSourceLeavesDoubleOffTwoOfferTheOtherOnTheRight) {
  New({Counter('A')});
  EXPECT_FALSE(m.rbDouble.Enabled);
  EXPECT_TRUE(m.OkEnabled());
  EXPECT_EQ(m.Side(1).Kind, vskQMJ);
  EXPECT_EQ(m.Side(1).ChannelsMax, 4);
  EXPECT_EQ(m.Side(1).EnabledCount, 4);

  New({Counter('A'), Counter('B')});
  EXPECT_TRUE(m.rbDouble.Enabled);
  // The right list leaves out the source chosen on the left, so two sources give one entry.
  ASSERT_EQ(m.Side(2).Combo.size(), 1u);
  EXPECT_EQ(m.ComboText(2, 0), "B");
  m.ClickStandardDouble(true);
  // This is the index into the sources passed in, not the row of the list: counter B is row 0 on
  // the right but source 1.
  EXPECT_EQ(m.GetSourceRight(), 1);
  EXPECT_EQ(m.Side(2).Kind, vskQMJ);
  // Choosing Double first disables the Allan modes.
  for (int32_t mode = 8; mode <= 10; ++mode) EXPECT_FALSE(ModeEnabled(mode)) << mode;
  TTavro_ChannelData table;
  int32_t mode = -1;
  m.GetChannelData(2, table, mode);
  // Mode 6 was never clicked, it is what a new window starts with.
  EXPECT_EQ(mode, 6);
  EXPECT_EQ(table.Count, 4);
}

TEST_F(GraphicViewModelTest, TheRightListKeepsOnlyCountersWithTheSameParts) {
  TViewSourceInfo vkpOnly = Counter('B', false, true);
  TViewSourceInfo sensor = Sensor('C');
  New({Counter('A'), vkpOnly, sensor, Counter('D')});
  // With a QMJ counter on the left, B is dropped because it has only a VKP part, while the sensor
  // stays. Sensors are not held to the comparison of parts.
  ASSERT_EQ(m.Side(2).Combo.size(), 2u);
  EXPECT_EQ(m.ComboText(2, 0), "C");
  EXPECT_EQ(m.ComboText(2, 1), "D");
  // And the reverse: a VKP-only counter on the left takes no counter without
  // a VKP part (with the VKP family chosen, the VKP parts are compared).
  m.ComboSourceChange(1, 1);
  EXPECT_EQ(m.Side(1).Kind, vskVKP);
  // Now A and D are dropped for lack of a VKP part, and again only the sensor is left.
  ASSERT_EQ(m.Side(2).Combo.size(), 1u);
  EXPECT_EQ(m.ComboText(2, 0), "C");
  EXPECT_TRUE(m.ChannelsVKPLayout);
  EXPECT_TRUE(m.rgVKP.Visible);
  EXPECT_FALSE(m.gbQMJ.Visible);
  TTavro_ChannelData table;
  int32_t mode = -1;
  m.GetChannelData(1, table, mode);
  // A VKP axis reports mode 5 without any mode having been clicked, and the table takes its count
  // from the two VKP channels.
  EXPECT_EQ(mode, 5);
  EXPECT_EQ(table.Count, 2);
}

TEST_F(GraphicViewModelTest, PhaseTrimOnlyWithTheScramblerAndFallsBackToTheResidual) {
  TViewSourceInfo trim = Counter('A');
  trim.ScramblerState = 2;
  New({trim});
  EXPECT_TRUE(ModeShown(4));
  m.ClickMode(4);
  EXPECT_EQ(m.Mode(), 4);
  for (uint8_t state : {0, 1}) {
    TViewSourceInfo off = Counter('B');
    off.ScramblerState = state;
    m.SetNewWindow(true);
    // Mode 4 is chosen before the source arrives, so the fallback has to happen while the list is
    // filled.
    m.ClickMode(4);
    m.FillComboSource({off});
    EXPECT_FALSE(ModeShown(4)) << int(state);
    EXPECT_TRUE(ModeChecked(6)) << int(state);
    EXPECT_EQ(m.Mode(), 6) << int(state);
  }
  // The same source with state 3 shows the button again, so the states 2 and 3 offer the trim and
  // 0 and 1 do not.
  trim.ScramblerState = 3;
  New({trim});
  EXPECT_TRUE(ModeShown(4));
}

TEST_F(GraphicViewModelTest, VirtualQMJChannelsHaveNoAllanNoTrimVirtualYDWKeepsAllan) {
  TViewSourceInfo a = Counter('A');
  // This state would show mode 4 for real channels, so its absence further down can come only from
  // the virtual ones.
  a.ScramblerState = 2;
  a.VirtualCount = 3;
  a.VirtualDescription = "A-B";
  New({a});
  EXPECT_TRUE(m.SourceButtons[TGraphicViewModel::sbQMJvirtual].Visible);
  EXPECT_EQ(m.SourceCaptions[TGraphicViewModel::sbQMJvirtual], "A-B");
  // The virtual source button takes a second row, and the panel grows to fit it.
  EXPECT_EQ(m.Layout().SourcePanelHeight, m.Design.TwoRowHeight);
  // An Allan mode is chosen first on purpose: the change to virtual channels hides it and must not
  // leave it as the current mode.
  m.ClickMode(9);
  m.ClickSourceButton(TGraphicViewModel::sbQMJvirtual);
  EXPECT_TRUE(m.IsVirtual());
  for (int32_t mode : {4, 8, 9, 10}) EXPECT_FALSE(ModeShown(mode)) << mode;
  EXPECT_EQ(m.Mode(), 6);  // the hidden Allan choice falls back
  EXPECT_EQ(m.Side(1).ChannelsMax, 3);

  New({Ydw('Y', 2)});
  EXPECT_EQ(m.gbQMJCaption, "Phase+Frequency Counter YDW");
  EXPECT_FALSE(m.SourceButtons[TGraphicViewModel::sbVKP].Visible);
  m.ClickSourceButton(TGraphicViewModel::sbYDWvirtual);
  // Virtual YDW channels keep the Allan modes that virtual QMJ channels lose, while the trim is
  // gone for both.
  for (int32_t mode : {8, 9, 10}) EXPECT_TRUE(ModeShown(mode)) << mode;
  EXPECT_FALSE(ModeShown(4));
  EXPECT_EQ(m.Side(1).ChannelsMax, 2);
}

TEST_F(GraphicViewModelTest, AnAllanModeTakesStandardAndHidesTheWidthBox) {
  New({Counter('A'), Counter('B')});
  m.ClickStandardDouble(true);
  m.ClickMode(6);
  m.ClickStandardDouble(false);
  // Going back to Standard has to enable the Allan modes again, otherwise the next click would
  // have nothing to choose.
  EXPECT_TRUE(ModeEnabled(10));
  m.ClickMode(10);
  EXPECT_FALSE(m.rbDouble.Enabled);
  EXPECT_TRUE(m.rbStandard.Checked);
  EXPECT_FALSE(m.cbAdjust256.Visible);
  // The Allan mode is the mode number less 8, so 10 gives 2. The table call below still reports
  // the full number 10.
  EXPECT_EQ(m.GetAllanMode(), 2);
  // Without Double there is no right source, which is reported as -1 even though B is in the list.
  EXPECT_EQ(m.GetSourceRight(), -1);
  TTavro_ChannelData table;
  int32_t mode = -1;
  m.GetChannelData(1, table, mode);
  EXPECT_EQ(mode, 10);
  m.ClickMode(1);
  EXPECT_TRUE(m.rbDouble.Enabled);
  EXPECT_TRUE(m.cbAdjust256.Visible);
}

TEST_F(GraphicViewModelTest, AnExistingTimePlotKeepsItsFamilyAndPresetMode) {
  const std::vector<TViewSourceInfo> sources{Counter('A', true, true), Counter('B', true, true)};
  TTavro_ChannelData preset;
  preset.Init(0);
  preset.SetEnabled(1, false);
  m.SetNewWindow(false);
  m.FillComboSource(sources);
  // The presets are handed over before SetSessions, which comes last and applies them. Giving two
  // sources there is what checks Double.
  m.SetChannelData(1, 2, preset);
  m.SetChannelData(2, 2, preset);
  m.SetSessions(0, 1);
  EXPECT_EQ(m.Caption, "Select Channels and Mode for Display");
  EXPECT_FALSE(m.ComboSourceLeft.Enabled);
  EXPECT_TRUE(m.rbDouble.Checked);
  EXPECT_EQ(m.GetSourceRight(), 1);
  EXPECT_TRUE(ModeChecked(2));
  // Counters with both parts are used here, so the buttons are disabled because the existing plot
  // fixes the family, not because a part is lacking.
  EXPECT_FALSE(m.SourceButtons[TGraphicViewModel::sbQMJ].Enabled);
  EXPECT_FALSE(m.SourceButtons[TGraphicViewModel::sbVKP].Enabled);
  for (int32_t mode = 8; mode <= 10; ++mode) EXPECT_FALSE(ModeEnabled(mode)) << mode;
  EXPECT_FALSE(m.Side(1).Channels.GetEnabled(1));
  // Four channels less the one switched off in the preset.
  EXPECT_EQ(m.Side(1).EnabledCount, 3);
  EXPECT_TRUE(m.OkEnabled());

  // A VKP plot opens on the VKP part.
  m.SetNewWindow(false);
  m.FillComboSource(sources);
  // Mode 5 in the preset is what leads to the VKP part, although the same counters opened on QMJ
  // above.
  m.SetChannelData(1, 5, preset);
  m.SetSessions(0, -1);
  EXPECT_EQ(m.Side(1).Kind, vskVKP);
  EXPECT_TRUE(m.SourceButtons[TGraphicViewModel::sbVKP].Checked);
}

TEST_F(GraphicViewModelTest, AnExistingAllanPlotOpensWithItsKindAndNoOtherMode) {
  TTavro_ChannelData preset;
  preset.Init(0);
  m.SetNewWindow(false);
  m.FillComboSource({Counter('A')});
  m.SetChannelData(1, 8, preset);
  // The plot itself is stored as mode 8 and the kind is given separately, so 8 plus 1 checks
  // button 9.
  m.SetAllanMode(1);
  m.SetSessions(0, -1);
  EXPECT_TRUE(ModeChecked(9));
  // The list leaves out 3 and 5, which belong to sensor and VKP axes. The checked mode 9 is
  // disabled too, so it cannot be clicked again.
  for (int32_t mode : {0, 1, 2, 4, 6, 7, 8, 9, 10}) EXPECT_FALSE(ModeEnabled(mode)) << mode;
  EXPECT_EQ(m.GetAllanMode(), 1);
}

TEST_F(GraphicViewModelTest, OkNeedsAChannelOnEverySideWithASource) {
  New({Counter('A'), Counter('B')});
  EXPECT_TRUE(m.OkEnabled());
  m.SelectAll(1, false);
  EXPECT_FALSE(m.OkEnabled());
  m.EnableChannel(1, false, 3, true);
  EXPECT_TRUE(m.OkEnabled());
  m.EnableChannel(1, false, 3, true);  // no change, no count
  EXPECT_EQ(m.Side(1).EnabledCount, 1);
  m.ClickStandardDouble(true);
  m.SelectAll(2, false);
  // Channel 3 is still on at the left, so one empty side is enough to refuse OK.
  EXPECT_FALSE(m.OkEnabled());
  m.SelectAll(2, true);
  EXPECT_TRUE(m.OkEnabled());
}

TEST_F(GraphicViewModelTest, SensorAxesReportMode3) {
  New({Sensor('S'), Counter('A')});
  EXPECT_FALSE(m.SourcePanel.Visible);
  EXPECT_EQ(m.Side(1).Kind, vskSensor);
  EXPECT_EQ(m.Side(1).ChannelsMax, 3);
  // A sensor alone needs no mode button, so OK is allowed at once.
  EXPECT_TRUE(m.OkEnabled());
  TTavro_ChannelData table;
  int32_t mode = -1;
  m.GetChannelData(1, table, mode);
  EXPECT_EQ(mode, 3);
  // A counter on the right needs a mode of its own choosing: the sensor axis
  // had none.
  m.ClickStandardDouble(true);
  m.GetChannelData(2, table, mode);
  // The variable still holds 3 from the call before, so the -1 is written by this call and means
  // that no mode is chosen yet.
  EXPECT_EQ(mode, -1);
  EXPECT_FALSE(m.OkEnabled());
  m.ClickMode(1);
  EXPECT_TRUE(m.OkEnabled());
  m.GetChannelData(2, table, mode);
  EXPECT_EQ(mode, 1);
  m.GetChannelData(1, table, mode);
  // The mode picked for the counter applies to the right side only; the sensor axis keeps
  // reporting 3.
  EXPECT_EQ(mode, 3);
}

TEST_F(GraphicViewModelTest, NoSourceShows24DefaultChannelsAndNoOk) {
  New({});
  EXPECT_TRUE(m.Side(1).ChannelsVisible);
  // With no source to set a limit, the selector falls back to the full table of 24.
  EXPECT_EQ(m.Side(1).ChannelsMax, 24);
  EXPECT_TRUE(m.Side(1).Channels.GetEnabled(24));
  EXPECT_FALSE(m.Side(2).ChannelsVisible);
  EXPECT_FALSE(m.OkEnabled());
  EXPECT_EQ(m.GetSourceLeft(), -1);
}

TEST_F(GraphicViewModelTest, RawQMJSourcesOfferNothing) {
  TViewSourceInfo raw = Counter('R');
  // Only the type differs from a normal counter. The QMJ flag and the four channels are still set,
  // so the type alone has to rule the source out.
  raw.Type = 3;
  New({raw});
  EXPECT_EQ(m.Side(1).Kind, vskNone);
  EXPECT_FALSE(m.OkEnabled());
}

TEST_F(GraphicViewModelTest, LayoutStacksTheShownGroups) {
  New({Counter('A')});
  TGraphicViewModel::TLayout l = m.Layout();
  const auto& d = m.Design;
  EXPECT_EQ(l.gbStandardDoubleTop, 0);
  EXPECT_EQ(l.gbSourceTop, d.gbStandardDouble);
  // The group holds the offset of its panel, one row of buttons since there are no virtual
  // channels, and 8 more below.
  EXPECT_EQ(l.gbSource, d.SourcePanelTop + d.OneRowHeight + 8);
  EXPECT_EQ(l.gbChannels, d.ChannelsHeight);
  // Each group starts where the one above it ends, so a change in one height moves everything
  // below it, down to the height of the window.
  EXPECT_EQ(l.gbQMJTop, l.gbChannelsTop + d.ChannelsHeight);
  EXPECT_EQ(l.gbTitleTop, l.gbQMJTop + d.gbQMJ);
  EXPECT_EQ(l.ClientHeight, l.ButtonPanelTop + d.ButtonPanel);
  m.SetNewWindow(false);
  l = m.Layout();
  // For an existing window the caption label takes the top, and the first group moves down by its
  // height instead of starting at 0.
  EXPECT_EQ(l.gbStandardDoubleTop, d.LabelChildCaption);
}

}  // namespace
}  // namespace zrv
