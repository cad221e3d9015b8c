// The message list's rules without a window: merging of repeated messages,
// removal of superseded errors, the bound, and the colours of sources.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/MainDrives.h"
#include "app/MainMessageList.h"

namespace zrv {
namespace {

// Feeds timed errors, warnings and infos into a TMainMessageList and compares what is left with
// expected codes and counts. A TStep goes through Add, which lets Item build the message and picks
// the list's method by kind; Left reads the result back, oldest first. The table in kCases runs
// through one parameterized test with a new list for each case. Separate tests cover the debug
// lines, the size limit, the end of the merge walk, colours and reading. The last two check the
// functions behind the drive list and the logging indicator.
constexpr double kDay = 86400.0;
// Message times are counted in days. The start is half a day into a day, so steps of a few hundred
// seconds cross no day boundary.
constexpr double kStart = 46000.5;

// One message of a case: seconds after the start, kind, source, code, text.
struct TStep {
  double At;
  uint8_t Kind;
  int32_t Source;
  int32_t Code;
  std::string Text;
};

// What stays: code and count of each item, oldest first.
struct TLeft {
  int32_t Code;
  // Errors, and infos of a kind that can merge, start at 1; other infos and warnings stay at 0. An
  // info with code 23 therefore leaves {23, 1}, one with code 13 leaves {13, 0}.
  int32_t Count;
  // Lets the test framework compare whole vectors, which checks order, codes and counts in one
  // expectation.
  bool operator==(const TLeft&) const = default;
};

struct TCase {
  // Becomes part of the test's name, so it must be unique in the table and made of letters, digits
  // and underscores only.
  const char* Name;
  std::vector<TStep> Steps;
  std::vector<TLeft> Left;
};

// Found by the test framework through the argument's namespace, so it has to stay in the namespace
// of TCase; otherwise a failure would show raw bytes.
void PrintTo(const TCase& c, std::ostream* os) {
  *os << c.Name;
}

void PrintTo(const TLeft& left, std::ostream* os) {
  *os << "{" << left.Code << ", " << left.Count << "}";
}

TMessageItem Item(const TStep& step) {
  TMessageItem item;
  item.Source = step.Source;
  item.Code = step.Code;
  item.Text = step.Text;
  // Seconds become a fraction of a day: 30 s is 30 / 86400, about 0.00035. Near 46000 a double
  // still resolves less than a microsecond in this unit, far finer than the whole seconds of the
  // steps.
  item.Time = kStart + step.At / kDay;
  return item;
}

void Add(TMainMessageList& list, const TStep& step, std::vector<std::string>& debug) {
  switch (step.Kind) {
    case mkError:
      list.AddError(Item(step), debug);
      break;
    case mkWarning:
      list.AddWarning(Item(step));
      break;
    // Every kind other than error and warning is added as an info. AddWarning takes no debug
    // lines, unlike the other two.
    default:
      list.AddInfo(Item(step), debug);
      break;
  }
}

std::vector<TLeft> Left(const TMainMessageList& list) {
  std::vector<TLeft> left;
  for (const TMessageItem& item : list.Items()) left.push_back({item.Code, item.RepeatCount});
  return left;
}

// This text and the next must be defined before kCases, which copies them during static
// initialization in the order of definition.
const std::string kPll = "PLL unlocked";
const std::string kTransfer = "Data transfer interrupted (3)";

// Each case gives its steps in order of arrival, then what must stay. A merge deletes the older
// twin and appends the new message with the count raised, so the item moves to the end. In
// MergeFromBehindOtherMessages the error at 3 s finds its twin from 0 s behind a warning and an
// error of source 1; left are {5, 1} of source 1, {6, 0} and {5, 2}. Code 0x7FF9 also removes PLL
// and transfer messages of its own source less than 5 s old: at 3 s it does, at exactly 5 s it
// does not.
const std::vector<TCase> kCases = {
    {"ErrorTwiceIn30sMerges", {{0, mkError, 0, 5, "x"}, {30, mkError, 0, 5, "x"}}, {{5, 2}}},
    {"ErrorTwice90sApartStays", {{0, mkError, 0, 5, "x"}, {90, mkError, 0, 5, "x"}}, {{5, 1}, {5, 1}}},
    {"ThreeErrorsInAMinuteCountThree",
     {{0, mkError, 0, 5, "x"}, {20, mkError, 0, 5, "x"}, {40, mkError, 0, 5, "x"}},
     {{5, 3}}},
    {"MergeFromBehindOtherMessages",
     {{0, mkError, 0, 5, "x"}, {1, mkError, 1, 5, "x"}, {2, mkWarning, 0, 6, "w"}, {3, mkError, 0, 5, "x"}},
     {{5, 1}, {6, 0}, {5, 2}}},
    {"OtherTextStays", {{0, mkError, 0, 5, "x"}, {1, mkError, 0, 5, "y"}}, {{5, 1}, {5, 1}}},
    {"TextIgnoredForCode152", {{0, mkError, 0, 152, "x"}, {1, mkError, 0, 152, "y"}}, {{152, 2}}},
    {"DataLossNeverMerged",
     {{0, mkError, 0, 0x7F21, "x"}, {1, mkError, 0, 0x7F21, "x"}},
     {{0x7F21, 1}, {0x7F21, 1}}},
    {"OverflowNeverMerged",
     {{0, mkError, 0, 0x7FF24, "x"}, {1, mkError, 0, 0x7FF24, "x"}},
     {{0x7FF24, 1}, {0x7FF24, 1}}},
    {"InfoCode23Merges", {{0, mkInfo, 0, 23, "x"}, {10, mkInfo, 0, 23, "x"}}, {{23, 2}}},
    {"InfoRefClockOkMerges", {{0, mkInfo, 0, 0x7FF8, "x"}, {10, mkInfo, 0, 0x7FF8, "x"}}, {{0x7FF8, 2}}},
    {"OtherInfoStays", {{0, mkInfo, 0, 13, "x"}, {10, mkInfo, 0, 13, "x"}}, {{13, 0}, {13, 0}}},
    {"WarningsNeverMerged", {{0, mkWarning, 0, 7, "x"}, {1, mkWarning, 0, 7, "x"}}, {{7, 0}, {7, 0}}},
    {"InfoDoesNotMergeWithError", {{0, mkError, 0, 23, "x"}, {1, mkInfo, 0, 23, "x"}}, {{23, 1}, {23, 1}}},
    {"PllRemovedByRefInvalidWithin5s",
     {{0, mkError, 0, 0x7FFF, kPll}, {3, mkError, 0, 0x7FF9, "invalid"}},
     {{0x7FF9, 1}}},
    {"PllOlderThan5sStays",
     {{0, mkError, 0, 0x7FFF, kPll}, {10, mkError, 0, 0x7FF9, "invalid"}},
     {{0x7FFF, 1}, {0x7FF9, 1}}},
    {"PllExactly5sOlderStays",
     {{0, mkError, 0, 0x7FFF, kPll}, {5, mkError, 0, 0x7FF9, "invalid"}},
     {{0x7FFF, 1}, {0x7FF9, 1}}},
    {"PllOfOtherSourceStays",
     {{0, mkError, 1, 0x7FFF, kPll}, {3, mkError, 0, 0x7FF9, "invalid"}},
     {{0x7FFF, 1}, {0x7FF9, 1}}},
    {"TransferInterruptedRemoved",
     {{0, mkError, 0, 40, kTransfer},
      {1, mkError, 0, 0x7FFF, kPll},
      {2, mkError, 0, 41, "other"},
      {4, mkError, 0, 0x7FF9, "invalid"}},
     {{41, 1}, {0x7FF9, 1}}},
    {"TransferWarningRemovedToo",
     {{0, mkWarning, 0, 40, kTransfer}, {4, mkError, 0, 0x7FF9, "invalid"}},
     {{0x7FF9, 1}}},
    {"RefInvalidMergesAfterRemoval",
     {{0, mkError, 0, 0x7FF9, "invalid"}, {1, mkError, 0, 0x7FFF, kPll}, {2, mkError, 0, 0x7FF9, "invalid"}},
     {{0x7FF9, 2}}},
};

class MessageListRules : public ::testing::TestWithParam<TCase> {};

TEST_P(MessageListRules, LeavesExpectedItems) {
  TMainMessageList list;
  std::vector<std::string> debug;
  // Steps act on one list, so a case can combine rules. In RefInvalidMergesAfterRemoval the
  // message at 2 s removes the PLL error from 1 s and also merges with its twin from 0 s, which
  // leaves one item with count 2.
  for (const TStep& step : GetParam().Steps) Add(list, step, debug);
  EXPECT_EQ(Left(list), GetParam().Left);
}

INSTANTIATE_TEST_SUITE_P(Table, MessageListRules, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TCase>& info) {
                           return std::string(info.param.Name);
                         });

TEST(MainMessageList, DebugLinesNameWhatWasRemoved) {
  TMainMessageList list;
  std::vector<std::string> debug;
  Add(list, {0, mkError, 0, 0x7FFF, kPll}, debug);
  Add(list, {1, mkError, 0, 40, kTransfer}, debug);
  Add(list, {2, mkError, 0, 0x7FF9, "invalid"}, debug);
  Add(list, {3, mkInfo, 0, 23, "again"}, debug);
  Add(list, {4, mkInfo, 0, 23, "again"}, debug);
  Add(list, {5, mkError, 0, 0x7FF9, "invalid"}, debug);
  // The error at 2 s deletes two messages, the newer one first; the info at 4 s and the error at 5
  // s each delete their twin. That makes four lines, as adding without a deletion writes none.
  ASSERT_EQ(debug.size(), 4u);
  EXPECT_EQ(debug[0], "TMainForm.AddErrorIntern delete Data transfer interrupted error");
  EXPECT_EQ(debug[1], "TMainForm.AddErrorIntern delete PLL error");
  // rfind from position 0 with result 0 means "starts with"; the rest of the line is left open.
  EXPECT_EQ(debug[2].rfind("TMainForm.AddInfoIntern delete duplicate msg ", 0), 0u) << debug[2];
  EXPECT_NE(debug[2].find("again"), std::string::npos);
  EXPECT_EQ(debug[3].rfind("TMainForm.AddErrorIntern delete duplicate msg(0: ", 0), 0u) << debug[3];
}

// The bound: the newest entries stay; merging still works at the end.
TEST(MainMessageList, KeepsNewestUpToLimit) {
  TMainMessageList list(3);
  std::vector<std::string> debug;
  // Codes 100 to 104 arrive 100 s apart, so none merge, and the limit of 3 drops 100 and 101.
  for (int i = 0; i < 5; ++i) Add(list, {double(i) * 100, mkError, 0, 100 + i, "x"}, debug);
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(Left(list), (std::vector<TLeft>{{102, 1}, {103, 1}, {104, 1}}));
  // 10 s after its twin from 400 s. The twin is deleted as the new one comes in, so the count
  // stays at three and 102 is not pushed out.
  Add(list, {410, mkError, 0, 104, "x"}, debug);
  EXPECT_EQ(Left(list), (std::vector<TLeft>{{102, 1}, {103, 1}, {104, 2}}));
}

// A twin behind an entry older than the merge window is not searched for:
// the walk ends there (the list is in order of arrival).
TEST(MainMessageList, MergeWalkEndsAtOldEntries) {
  TMainMessageList list;
  std::vector<std::string> debug;
  Add(list, {0, mkError, 0, 5, "x"}, debug);
  Add(list, {70, mkError, 1, 6, "y"}, debug);
  // The walk passes the error from 70 s, then meets the one from 0 s, by now 75 s old, and ends;
  // the new error is added with count 1.
  Add(list, {75, mkError, 0, 5, "x"}, debug);
  EXPECT_EQ(Left(list), (std::vector<TLeft>{{5, 1}, {6, 1}, {5, 1}}));
}

TEST(MainMessageList, ColoursFollowTheSession) {
  // A negative source gives white whatever the other arguments are. A source without a session
  // gives 255, and one with a session gives the session's colour.
  EXPECT_EQ(MessageColour(-1, false, 0), 0xFFFFFFu);
  EXPECT_EQ(MessageColour(-2, true, 0x123456), 0xFFFFFFu);
  EXPECT_EQ(MessageColour(3, false, 0), 255u);
  EXPECT_EQ(MessageColour(0, true, 0x00FF00), 0x00FF00u);

  TMainMessageList list;
  std::vector<std::string> debug;
  TMessageItem a = Item({0, mkError, 0, 1, "a"});
  a.Colour = 1;
  TMessageItem b = Item({0, mkError, 1, 1, "b"});
  b.Colour = 2;
  list.AddError(a, debug);
  list.AddError(b, debug);
  // Recolours messages already in the list, but only those of source 1; the item of source 0 keeps
  // the colour it was added with.
  list.SetSourceColour(1, 7);
  const std::vector<TMessageItem> items = list.Items();
  EXPECT_EQ(items[0].Colour, 1u);
  EXPECT_EQ(items[1].Colour, 7u);
}

TEST(MainMessageList, ReadShowsTheItemsInOrder) {
  TMainMessageList list;
  std::vector<std::string> debug;
  Add(list, {0, mkError, 0, 1, "a"}, debug);
  Add(list, {1, mkInfo, 0, 2, "b"}, debug);
  int32_t count = 0;
  std::string texts;
  // The view is used only inside the callback; count and texts are copied out for the checks that
  // follow.
  list.Read([&](const IMessageList& view) {
    count = view.Count();
    for (int32_t i = 0; i < count; ++i) texts += view.Item(i).Text;
  });
  EXPECT_EQ(count, 2);
  EXPECT_EQ(texts, "ab");
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

TEST(LogDrives, SortedOnceWithoutCaseAndDebugFolderFirst) {
  // The trailing slash of the debug folder is dropped, and the folder is listed even without any
  // log folder.
  EXPECT_EQ(BuildDriveList("/data/Debug/", {}), (std::vector<std::string>{"/data/Debug"}));
  // The three spellings of /x/Logs collapse into one entry. The debug folder takes its sorted
  // place rather than the front: /a/logs, /x/Debug, /x/Logs.
  EXPECT_EQ(BuildDriveList("/x/Debug/", {"/x/Logs", "/a/logs", "/x/logs", "/x/Logs"}),
            (std::vector<std::string>{"/a/logs", "/x/Debug", "/x/Logs"}));
  // An empty debug folder adds no entry.
  EXPECT_EQ(BuildDriveList("", {"/b", "/A"}), (std::vector<std::string>{"/A", "/b"}));
}

TEST(LogDrives, IndicatorText) {
  // The arguments are debug logging, logging and, false by default, waiting.
  EXPECT_EQ(LoggingIndicatorText(false, false), "");
  EXPECT_EQ(LoggingIndicatorText(false, true), "Logging");
  EXPECT_EQ(LoggingIndicatorText(true, true), "Debug Logging");
  EXPECT_EQ(LoggingIndicatorText(true, false), "Debug Logging");
  // A log that waits for its sources writes nothing now.
  EXPECT_EQ(LoggingIndicatorText(false, true, true), "Logging waits");
  // Debug logging wins over waiting, and waiting without a log shows nothing.
  EXPECT_EQ(LoggingIndicatorText(true, true, true), "Debug Logging");
  EXPECT_EQ(LoggingIndicatorText(false, false, true), "");
}

}  // namespace
}  // namespace zrv
