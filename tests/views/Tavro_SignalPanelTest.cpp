// The signal lamps without a screen: lamp sizes and looks, the lamp state
// table, latching, acknowledging and clicking, the inactive mask and Show
// All, the layout of rows and columns with their separators, and the parts
// of a card panel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "views/Tavro_SignalPanel.h"

namespace zrv {
namespace {

// The inset is a fifth of the limited size rounded to nearest, not cut off: 13 / 5 = 2.6 gives 3,
// while 12 / 5 = 2.4 gives 2. No tie can arise, since a fifth of a whole number never ends in one
// half.
TEST(SignalShape, SizeIsLimitedAndTheInsetIsAFifth) {
  struct Case {
    int32_t asked, size, inset, part;
  };
  const Case cases[] = {
      {60, 50, 10, 40}, {5, 11, 2, 9},   {11, 11, 2, 9},   {12, 12, 2, 10},
      {13, 13, 3, 10},  {30, 30, 6, 24}, {50, 50, 10, 40}, {-3, 11, 2, 9},
  };
  for (const Case& c : cases) {
    TSignalShape lamp;
    lamp.SetSignalSize(c.asked);
    lamp.SetPosition(7, 3);
    EXPECT_EQ(lamp.SignalSize(), c.size) << c.asked;
    EXPECT_EQ(lamp.Inset(), c.inset) << c.asked;
    EXPECT_EQ(lamp.BackRect(), (TSignalRect{7, 3, c.part, c.part})) << c.asked;
    // Both parts are squares of size minus inset, with the front one moved right and down by the
    // inset. They overlap, yet together they span exactly the bounds: for size 30 the front starts
    // at 6 and is 24 wide, so it ends at 30.
    EXPECT_EQ(lamp.FrontRect(), (TSignalRect{7 + c.inset, 3 + c.inset, c.part, c.part})) << c.asked;
    EXPECT_EQ(lamp.Bounds(), (TSignalRect{7, 3, c.size, c.size})) << c.asked;
  }
  const TSignalShape fresh;
  EXPECT_EQ(fresh.SignalSize(), 11);
  EXPECT_EQ(fresh.Inset(), 2);
  EXPECT_EQ(fresh.ShapeType(), TShapeType::stRoundSquare);
  EXPECT_EQ(fresh.SignalState(), ssInactive);
}

// The first colour is the front part and the second the back part. The flag is false just for the
// two steady states; every changed state and the inactive one set it.
TEST(SignalShape, LooksOfTheStates) {
  constexpr TColor H = 0x0080FF;
  constexpr TColor L = 0xA09E5F;
  constexpr TColor I = 0x80000000;
  const std::pair<TSignalState, TSignalLook> cases[] = {
      {ssInactive, {I, I, true}}, {ssHigh, {H, H, false}},   {ssLow, {L, L, false}},
      {ssHighHigh, {H, H, true}}, {ssHighLow, {H, L, true}}, {ssLowLow, {L, L, true}},
      {ssLowHigh, {L, H, true}},
  };
  for (const auto& [state, look] : cases) EXPECT_EQ(SignalLook(state), look) << int(state);
}

// The checks have an order: the inactive bit wins over everything, then the changed bit decides
// between a steady and a latched state. Without a change the reference is ignored. With one, the
// value gives the first half of the state's name and the reference the second, so value 1 with
// reference 0 is ssHighLow.
TEST(SignalPanel, LampStateTable) {
  struct Case {
    uint32_t inactive, value, changed, reference;
    TSignalState state;
  };
  // Input 3 (bit 2): every row of the table.
  constexpr uint32_t b = 1u << 2;
  const Case cases[] = {
      {b, b, b, b, ssInactive}, {b, 0, 0, 0, ssInactive}, {0, b, 0, 0, ssHigh},  {0, b, 0, b, ssHigh},
      {0, b, b, b, ssHighHigh}, {0, b, b, 0, ssHighLow},  {0, 0, 0, b, ssLow},   {0, 0, 0, 0, ssLow},
      {0, 0, b, b, ssLowHigh},  {0, 0, b, 0, ssLowLow},   {~b, b, 0, 0, ssHigh},  // other bits do not matter
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ComputeLampState(c.inactive, c.value, c.changed, c.reference, 3), c.state)
        << std::hex << c.inactive << " " << c.value << " " << c.changed << " " << c.reference;
  }
  // Input n reads bit n - 1, so 32 is the last input with a bit in the word. Numbers outside 1 to
  // 32 have no bit to shift to and give ssInactive even when the whole value word is set.
  EXPECT_EQ(ComputeLampState(0, 0xFFFFFFFF, 0, 0, 32), ssHigh);
  EXPECT_EQ(ComputeLampState(0, 0xFFFFFFFF, 0, 0, 0), ssInactive);
  EXPECT_EQ(ComputeLampState(0, 0xFFFFFFFF, 0, 0, 33), ssInactive);
}

TEST(SignalPanel, Texts) {
  EXPECT_EQ(ByteLabelText(0x1F), "0x1F=31");
  EXPECT_EQ(ByteLabelText(0x00), "0x00=0");
  EXPECT_EQ(ByteLabelText(0xFF), "0xFF=255");
  // The argument is the input number counted from 1, but the text shows the bit number counted
  // from 0, padded with a blank to two characters.
  EXPECT_EQ(BitNumberText(1), " 0");
  EXPECT_EQ(BitNumberText(32), "31");
}

// GetLamp returns null for a number outside 1 to Count, and the result is dereferenced unchecked
// here and in Tops, so callers may pass existing lamps only.
std::vector<int32_t> Lefts(const TSignalPanel& p, std::initializer_list<int32_t> lamps) {
  std::vector<int32_t> v;
  for (int32_t n : lamps) v.push_back(p.GetLamp(n)->Bounds().Left);
  return v;
}
std::vector<int32_t> Tops(const TSignalPanel& p, std::initializer_list<int32_t> lamps) {
  std::vector<int32_t> v;
  for (int32_t n : lamps) v.push_back(p.GetLamp(n)->Bounds().Top);
  return v;
}

TEST(SignalPanel, ARowOf430Pixels) {
  TSignalPanel p;
  EXPECT_EQ(p.Count(), 32);
  EXPECT_EQ(p.Bounds(), (TSignalRect{0, 0, 430, 13}));
  EXPECT_EQ(p.Thickness(), 13);
  EXPECT_EQ(p.InactiveMask(), 0xFFFFFFFFu);
  EXPECT_TRUE(p.ShowAll());
  // step = (430 - 12) div 32 = 13: lamps of 11 at 1, 14, 27, ...
  EXPECT_EQ(Lefts(p, {1, 2, 3, 8}), (std::vector<int32_t>{1, 14, 27, 92}));
  EXPECT_EQ(p.GetLamp(1)->SignalSize(), 11);
  EXPECT_EQ(p.GetLamp(1)->Bounds().Top, 1);
  // Each byte boundary costs 4 pixels, and three of them make up the 12 taken off the length. Lamp
  // 8 starts at 92, the separator one step later at 105, and lamp 9 at 92 + 13 + 4 = 109.
  EXPECT_EQ(p.Separators()[0], (TSignalRect{105, 1, 3, 11}));
  EXPECT_EQ(Lefts(p, {9, 16, 17, 25, 32}), (std::vector<int32_t>{109, 200, 217, 325, 416}));
  EXPECT_EQ(p.Separators()[1].Left, 213);
  EXPECT_EQ(p.Separators()[2].Left, 321);
  for (int32_t n = 1; n <= 32; ++n) EXPECT_EQ(p.GetLamp(n)->Tag, n);

  // Bit 0 last: lamp 32 at the left; separator k still lies between bits
  // 8k and 8k + 1.
  p.SetLowBitFirst(false);
  EXPECT_EQ(Lefts(p, {32, 25, 24, 17, 16, 9, 8, 1}),
            (std::vector<int32_t>{1, 92, 109, 200, 217, 308, 325, 416}));
  EXPECT_EQ(p.Separators()[2].Left, 105);
  EXPECT_EQ(p.Separators()[1].Left, 213);
  EXPECT_EQ(p.Separators()[0].Left, 321);
}

TEST(SignalPanel, AColumnAndLargerLamps) {
  TSignalPanel p;
  int resizes = 0;
  p.OnResizeNeeded = [&] { ++resizes; };
  p.SetHorizontal(false);
  EXPECT_EQ(p.Bounds(), (TSignalRect{0, 0, 13, 430}));
  EXPECT_EQ(Tops(p, {1, 2, 9}), (std::vector<int32_t>{1, 14, 109}));
  EXPECT_EQ(p.GetLamp(9)->Bounds().Left, 1);
  EXPECT_EQ(p.Separators()[0], (TSignalRect{1, 105, 11, 3}));
  // OnResizeNeeded reports a new thickness, not a new direction: turning the row swaps width and
  // height, but the lamps stay at 11.
  EXPECT_EQ(resizes, 0) << "the thickness stayed 13";

  // A longer column: step (1036 - 12) div 32 = 32, lamps of 30, and the
  // panel's width follows.
  p.SetBounds({0, 0, 13, 1036});
  EXPECT_EQ(p.GetLamp(1)->SignalSize(), 30);
  EXPECT_EQ(p.Thickness(), 32);
  EXPECT_EQ(p.Bounds().Width, 32);
  EXPECT_EQ(Tops(p, {1, 2, 9}), (std::vector<int32_t>{1, 33, 261}));
  EXPECT_EQ(resizes, 1);
  // Lamps never grow beyond 50.
  p.SetBounds({0, 0, 32, 4000});
  // The step would be (4000 - 12) div 32 = 124, but the lamp size is cut to 50. The lamps are then
  // spaced by their own size plus 2, so lamp 2 starts at 1 + 52 = 53 and the rest of the length
  // stays empty.
  EXPECT_EQ(p.GetLamp(1)->SignalSize(), 50);
  EXPECT_EQ(p.Thickness(), 52);
  EXPECT_EQ(p.GetLamp(2)->Bounds().Top, 53);
  // ... nor shrink below 11.
  p.SetBounds({0, 0, 52, 100});
  // Here (100 - 12) div 32 is only 2. The smallest size wins over fitting the lamps into the
  // length.
  EXPECT_EQ(p.GetLamp(1)->SignalSize(), 11);
  EXPECT_EQ(p.Thickness(), 13);
}

TEST(SignalPanel, CountOutsideOneTo32ChangesNothing) {
  TSignalPanel p;
  // A bad count is ignored, not limited to the nearest valid one: 0 leaves 32 and does not become
  // 1.
  for (int32_t n : {0, 33, -1}) {
    p.SetCount(n);
    EXPECT_EQ(p.Count(), 32) << n;
  }
  EXPECT_EQ(p.GetLamp(0), nullptr);
  EXPECT_EQ(p.GetLamp(33), nullptr);
  p.SetCount(8);
  EXPECT_EQ(p.Count(), 8);
  EXPECT_EQ(p.GetLamp(9), nullptr);
  EXPECT_EQ(p.GetLamp(1)->SignalSize(), 50) << "(430 - 12) div 8 - 2 = 50";
  p.SetLampHint(9, "none");  // no lamp 9: nothing
  p.SetLampHint(3, "Valve");
  EXPECT_EQ(p.GetLamp(3)->Hint, "Valve");
  // These clicks have no expectation of their own; they must simply return, although no such lamp
  // exists.
  p.LampClick(9);
  p.LampClick(0);
}

TEST(SignalPanel, DefaultMaskKeepsEveryLampInactive) {
  TSignalPanel p;
  for (uint32_t v : {0x1u, 0x0u, 0xFFFFFFFFu}) p.SetValue(v);
  for (int32_t n = 1; n <= 32; ++n) EXPECT_EQ(p.GetLamp(n)->SignalState(), ssInactive) << n;
}

TEST(SignalPanel, ShowAllWithoutAValueShowsActiveInputsHigh) {
  TSignalPanel p;
  p.SetInactiveMask(0x0000FFFF);  // the first mask switches Show All off
  EXPECT_FALSE(p.ShowAll());
  EXPECT_TRUE(p.MaskSet());
  // No value has arrived yet, so high is only how an active input is shown until then; HasValue
  // still says false at the end.
  EXPECT_EQ(p.GetLamp(17)->SignalState(), ssHigh);
  EXPECT_EQ(p.GetLamp(1)->SignalState(), ssInactive);
  EXPECT_FALSE(p.GetLamp(1)->Visible);
  EXPECT_EQ(p.VisibleLampCount(), 16);
  // Show All decides only which lamps are visible. The masked inputs come back into view but stay
  // inactive.
  p.SetShowAll(true);
  EXPECT_TRUE(p.GetLamp(1)->Visible);
  EXPECT_EQ(p.GetLamp(1)->SignalState(), ssInactive);
  EXPECT_EQ(p.GetLamp(32)->SignalState(), ssHigh);
  EXPECT_FALSE(p.HasValue());
}

// A panel with input 1 (and every other) active and Show All off.
TSignalPanel ActivePanel() {
  // Mask 0 counts as the first mask, which is what switches Show All off. It is set before a test
  // attaches its callbacks, so their counters and lists start empty.
  TSignalPanel p;
  p.SetInactiveMask(0);
  return p;
}

// The first value after construction becomes the reference without latching, so each case needs a
// fresh panel. A later value that differs sets the changed bit and leaves the reference alone;
// acknowledging copies the value into the reference and clears the bit. In the first case 1 then 0
// gives ssLowHigh with reference 1, and the click makes it ssLow with reference 0.
TEST(SignalPanel, ChangesLatchUntilAcknowledged) {
  struct Step {
    // The value is read only for Value steps; the zeros in Click and AckAll steps are fillers.
    enum { Value, Click, AckAll } what;
    uint32_t value;
    TSignalState lamp1;
    uint32_t reference, changed;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"a fall latches, a click acknowledges, a rise latches again",
       {{Step::Value, 1, ssHigh, 1, 0},
        {Step::Value, 0, ssLowHigh, 1, 1},
        {Step::Click, 0, ssLow, 0, 0},
        {Step::Value, 1, ssHighLow, 0, 1}}},
      {"low and back high stays latched",
       {{Step::Value, 1, ssHigh, 1, 0},
        {Step::Value, 0, ssLowHigh, 1, 1},
        {Step::Value, 1, ssHighHigh, 1, 1}}},
      {"a click on high-high acknowledges high",
       {{Step::Value, 1, ssHigh, 1, 0},
        {Step::Value, 0, ssLowHigh, 1, 1},
        {Step::Value, 1, ssHighHigh, 1, 1},
        {Step::Click, 0, ssHigh, 1, 0}}},
      {"acknowledging all",
       {{Step::Value, 0, ssLow, 0, 0},
        {Step::Value, 1, ssHighLow, 0, 1},
        {Step::AckAll, 0, ssHigh, 1, 0},
        {Step::Value, 0, ssLowHigh, 1, 1},
        {Step::Value, 0, ssLowHigh, 1, 1},
        {Step::AckAll, 0, ssLow, 0, 0},
        {Step::AckAll, 0, ssLow, 0, 0}}},
      {"low-low after a rise and a fall",
       {{Step::Value, 0, ssLow, 0, 0},
        {Step::Value, 1, ssHighLow, 0, 1},
        {Step::Value, 0, ssLowLow, 0, 1},
        {Step::Click, 0, ssLow, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TSignalPanel p = ActivePanel();
    int i = 0;
    for (const Step& s : c.steps) {
      SCOPED_TRACE(++i);
      if (s.what == Step::Value) p.SetValue(s.value);
      if (s.what == Step::Click) p.LampClick(1);
      if (s.what == Step::AckAll) p.AcknowledgeAll();
      EXPECT_EQ(p.GetLamp(1)->SignalState(), s.lamp1);
      EXPECT_EQ(p.Reference() & 1u, s.reference);
      EXPECT_EQ(p.Changed() & 1u, s.changed);
    }
    // A click has two meanings: on a latched lamp it acknowledges, and only on a steady one does
    // it change the mask. All clicks in the table hit latched lamps, so the mask must still be 0.
    EXPECT_EQ(p.InactiveMask(), 0u) << "acknowledging never deactivates";
  }
}

TEST(SignalPanel, ClicksOnSteadyLampsSwitchInputsInactiveAndBack) {
  TSignalPanel p = ActivePanel();
  std::vector<uint32_t> masks;
  int resizes = 0;
  p.OnInactiveMaskChanged = [&](uint32_t m) { masks.push_back(m); };
  p.OnResizeNeeded = [&] { ++resizes; };
  p.SetValue(0x00000005);
  // The lamp must be steady here, or the click below would acknowledge it instead of masking it.
  ASSERT_EQ(p.GetLamp(1)->SignalState(), ssHigh);
  EXPECT_EQ(Lefts(p, {1, 2}), (std::vector<int32_t>{1, 14}));

  // A steady high input becomes inactive and leaves the row; the others
  // close up.
  p.LampClick(1);
  EXPECT_EQ(p.GetLamp(1)->SignalState(), ssInactive);
  EXPECT_FALSE(p.GetLamp(1)->Visible);
  EXPECT_EQ(p.InactiveMask(), 0x1u);
  EXPECT_EQ(masks, (std::vector<uint32_t>{0x1}));
  // A lamp leaving the row calls OnResizeNeeded too. Lamp sizes give no cause for it: 418 div 31
  // is 13, just as 418 div 32 is.
  EXPECT_EQ(resizes, 1);
  EXPECT_EQ(p.GetLamp(2)->Bounds().Left, 1);
  EXPECT_EQ(p.VisibleLampCount(), 31);
  // A steady low one too.
  p.LampClick(2);
  EXPECT_EQ(p.InactiveMask(), 0x3u);
  // Its value changes unseen meanwhile.
  p.SetValue(0x00000004);
  EXPECT_EQ(p.GetLamp(1)->SignalState(), ssInactive);
  // Bit 0 fell from 1 to 0 while masked, and an inactive input must not latch; otherwise it would
  // show an old change as soon as it became active again.
  EXPECT_EQ(p.Changed() & 0x3u, 0u);

  // Shown again, a click makes it active with its current value as reference.
  p.SetShowAll(true);
  p.LampClick(1);
  EXPECT_EQ(p.GetLamp(1)->SignalState(), ssLow);
  EXPECT_EQ(p.Reference() & 1u, 0u);
  EXPECT_EQ(p.InactiveMask(), 0x2u);
  EXPECT_EQ(masks.back(), 0x2u);
  p.SetValue(0x00000005);
  // The reference taken at reactivation was 0, so this rise counts as a change. The high value
  // from before the masking plays no part.
  EXPECT_EQ(p.GetLamp(1)->SignalState(), ssHighLow);
}

TEST(SignalPanel, LampAtAPoint) {
  TSignalPanel p = ActivePanel();
  EXPECT_EQ(p.LampAt(1, 1), 1);
  // A lamp covers its left and top edge but not the one at left plus size: lamp 1 holds pixels 1
  // to 11, and 12 and 13 are the gap. The answer 0 can mean no lamp because numbers start at 1.
  EXPECT_EQ(p.LampAt(11, 11), 1);
  EXPECT_EQ(p.LampAt(12, 5), 0) << "the gap";
  EXPECT_EQ(p.LampAt(14, 5), 2);
  EXPECT_EQ(p.LampAt(106, 5), 0) << "a separator";
  EXPECT_EQ(p.LampAt(110, 5), 9);
  EXPECT_EQ(p.LampAt(0, 0), 0);
  p.SetInactiveMask(0x1);
  EXPECT_EQ(p.LampAt(1, 1), 2) << "lamp 1 is hidden; lamp 2 took its place";
}

TEST(LRTPanelLayout, PartsOfRowsAndColumns) {
  TSignalPanel row;
  row.SetLowBitFirst(false);
  const auto& s = row.Separators();
  // A row with bit 0 first: numbers over the lamps, no byte strip.
  TLRTPanelLayout a = LayoutLRTPanel(true, true, 430, 33, 13, 50, s);
  EXPECT_EQ(a.PaintBox, (TSignalRect{0, 0, 430, 20}));
  EXPECT_EQ(a.SignalPanel, (TSignalRect{0, 20, 430, 13}));
  EXPECT_FALSE(a.LabelPanelVisible);
  EXPECT_EQ(a.Thickness, 33);
  // Bit 0 last: the byte strip below, label k behind separator k, label 4
  // (the top byte) at the left.
  TLRTPanelLayout b = LayoutLRTPanel(true, false, 430, 33, 13, 50, s);
  EXPECT_TRUE(b.LabelPanelVisible);
  EXPECT_EQ(b.LabelPanel, (TSignalRect{0, 33, 430, 20}));
  EXPECT_EQ(b.Thickness, 53);
  // A label starts 3 pixels after its separator's left edge, 321 + 3 = 324 for the lowest byte.
  // The top byte has no separator before it and so gets a fixed 3.
  EXPECT_EQ(b.ByteLabels[0].Left, 324);
  EXPECT_EQ(b.ByteLabels[1].Left, 216);
  EXPECT_EQ(b.ByteLabels[2].Left, 108);
  EXPECT_EQ(b.ByteLabels[3].Left, 3);
  EXPECT_EQ(b.ByteLabels[0].Top, 2);

  // A column: lamps, then the names (widest + 20), then the byte strip.
  TSignalPanel column;
  column.SetLowBitFirst(false);
  // The separators must come from a panel with the same direction and bit order as the layout that
  // uses them, because in a column their Top, not their Left, places the labels.
  column.SetHorizontal(false);
  TLRTPanelLayout c = LayoutLRTPanel(false, true, 83, 430, 13, 50, column.Separators());
  EXPECT_EQ(c.SignalPanel, (TSignalRect{0, 0, 13, 430}));
  EXPECT_EQ(c.PaintBox, (TSignalRect{13, 0, 70, 430}));
  EXPECT_EQ(c.Thickness, 83);
  TLRTPanelLayout d = LayoutLRTPanel(false, false, 83, 430, 13, 50, column.Separators());
  EXPECT_EQ(d.LabelPanel, (TSignalRect{83, 0, 64, 430}));
  // The lamps take 13, the names 50 + 20 = 70 and the byte strip 64, together 147.
  EXPECT_EQ(d.Thickness, 147);
  EXPECT_EQ(d.ByteLabels[0], (TSignalRect{2, 324, 0, 0}));
  // The label without a separator starts at 2 in a column, not at 3 as in a row. Width and height
  // stay 0, since the layout gives only a position.
  EXPECT_EQ(d.ByteLabels[3], (TSignalRect{2, 2, 0, 0}));
}

}  // namespace
}  // namespace zrv
