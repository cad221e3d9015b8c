// Seeded random schedules on the real multi-sampler: counters on the 1-2-5
// ladder, several logs sharing sources, late (by one to seven reports),
// repeated, re-delivered and lost reports, re-opens and reconnects whose
// starts a loaded report thread hands over late, restarts without any event
// at every distance, edits and switch-offs of waiting logs, folders and
// disks that fail, sources removed (also while they lag) and added. After
// each schedule every log's files are compared with the reference model
// (ZrvReference.h, invariant m) and checked against what the counters
// really measured (ZrvScheduleCheck.h, invariants a-e).
//
// Environment (for long runs and the report of a run):
//   ZRV_SCHEDULES=n        number of schedules, both halves together (default
//                          1000; see kRandomSchedules)
//   ZRV_SCHEDULE_SEED=s    first seed (default 1)
//   ZRV_SCHEDULE_REPORT=1  count the schedules that break each invariant
//                          (the default; a difference from the model fails
//                          all the same once kEngineKeepsTheModel); 0: any
//                          broken invariant fails
//   ZRV_SCHEDULE_MODEL=1   compare the kept tables' schedules with the model
//                          too (always once kEngineKeepsTheModel)
//   ZRV_SCHEDULE_ALONE=k   run each log alone as well on every k-th schedule
//                          and on each with an edit of a log or a source
//                          removed (default 6; 0 never)
//   ZRV_SCHEDULE_SHRINK=x  cut a failing schedule down for invariant x
//   ZRV_SCHEDULE_FAILURES=n  stop after n failing schedules (default 3)
//   ZRV_SCHEDULE_MINUTES=m   stop after m minutes
//   ZRV_SCHEDULE_ONLY=k,...  only events of these kinds (TKind names; none)
//   ZRV_SCHEDULE_ONE_LOG=1   only the first log of each schedule
//   ZRV_SCHEDULE_LIST=1      with REPORT: a line per failing schedule (seed,
//                            its events' kinds, its first violations);
//                            2: of its smallest failing form
//   ZRV_SCHEDULE_SHOW=1      a differing log's lines beside the model's
//   ZRV_SCHEDULE_DEBUG=file  the sampler's debug log of a replay
// The random schedules run in two suites, each every second seed
// (ZrvSamplerSchedules and ZrvSamplerSchedulesSecondHalf), which ctest runs
// side by side; a long run (a Release build: about ten times faster) starts
// both, e.g.
//   ZRV_SCHEDULES=2000000 ZRV_SCHEDULE_REPORT=1 ./test_logging
//        --gtest_filter='ZrvSamplerSchedules.RandomSchedulesKeepTheContract'
// and the same with 'ZrvSamplerSchedulesSecondHalf.*'.
// A failure prints the seed, the schedule as a replay, the first line that
// differs from the model and the smallest schedule cut from it that still
// fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "logging/ZrvSchedule.h"
#include "logging/ZrvScheduleCheck.h"
#include "logging/ZrvScheduleDriver.h"

namespace zrv::testing::schedule {
namespace {

// The environment is read again at each call, nothing is cached. The fallback stands in for a
// missing or an empty variable alone; a text of 0 is a value like any other, which is how
// ZRV_SCHEDULE_REPORT=0 or ZRV_SCHEDULE_ALONE=0 switch something off whose default is not 0.
uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  // An empty variable counts as unset, so a command line with "ZRV_SCHEDULES=" keeps the default
  // count instead of asking for 0 schedules. The null test must come first: without it the
  // dereference behind it would read through a null pointer.
  if (!text || !*text) return fallback;
  // strtoull takes the leading digits and stops at the first other character, and no end pointer
  // is looked at: "2000x" is 2000, and a text without digits at its start is 0, not the fallback.
  // A switch given as a word such as "yes" therefore reads as 0, that is off.
  return std::strtoull(text, nullptr, 10);
}

// The first few violations of each invariant.
// ZRV_SCHEDULE_ONLY=ReOpen,Lag: only events of these kinds ("none": no
// events); ZRV_SCHEDULE_ONE_LOG=1: only the first log. For tracking a fault
// down to one kind of event.
TSchedule Filtered(TSchedule s) {
  // The events are dropped after the schedule was generated, not while it is drawn. What is left
  // keeps the times, sources and durations it has in the full schedule of that seed, so a fault
  // seen in the full run can be looked for with fewer kinds of events around it.
  const char* only = std::getenv("ZRV_SCHEDULE_ONLY");
  // Unset and empty both leave the events alone. To get a schedule without events the variable
  // needs some text that names no kind, for which "none" is the agreed word; it has no special
  // treatment here, it just matches nothing in the loop below.
  if (only && *only) {
    // A comma is put before the first and behind the last name, so that each name in the list
    // stands between two commas and can be searched for as a whole. "ReOpen,Lag" becomes
    // ",ReOpen,Lag,"; without the outer commas the first and the last name would never match.
    const std::string kinds = std::string(",") + only + ",";
    // The kept events are collected in a list of their own, since the loop walks the schedule's
    // list while it chooses. They are added in the order they had, so events that share one
    // millisecond stay in the same sequence.
    std::vector<TEvent> kept;
    for (const TEvent& e : s.Events) {
      // The name is searched with its commas, so one kind's name inside another's does not match:
      // a list of HeaderRestart holds ",HeaderRestart," but not ",Restart,", and plain restarts
      // are dropped. Blanks are not skipped either: in "ReOpen, Lag" the second name is read with
      // its blank and matches no kind. KindEnumName also writes the names in the lines of
      // ZRV_SCHEDULE_LIST, so a name can be copied from there.
      if (kinds.find(std::string(",") + KindEnumName(e.Kind) + ",") != std::string::npos) kept.push_back(e);
    }
    s.Events = kept;
  }
  // This second filter works on what the first one left, so both variables can be set together:
  // with ZRV_SCHEDULE_ONLY=Lag and ZRV_SCHEDULE_ONE_LOG=1 the first log runs with the lags of the
  // sources and nothing else.
  const char* oneLog = std::getenv("ZRV_SCHEDULE_ONE_LOG");
  // The text is compared as a whole and not read as a number, unlike the switches that go through
  // EnvNumber: "1" turns the filter on, while "2", "01" or "true" leave the schedule with its
  // logs.
  if (oneLog && std::string(oneLog) == "1") {
    // The first log keeps its index 0 and the sources stay as they are, also those that the first
    // log does not read. Events that name a log from index 1 on would now point at a log the
    // schedule no longer has, so they must be dropped together with the logs, as the loop below
    // does.
    s.Logs.resize(1);
    std::vector<TEvent> kept;
    for (const TEvent& e : s.Events) {
      // An event that concerns no log carries -1 and one of the first log 0; both pass the first
      // test. So a lag of a source (-1) and a switch-off of log 0 stay, and an edit of log 1 goes.
      // EditAddLog needs the test by kind: it carries -1 as well, since its log does not exist
      // yet, and would bring a second log back in.
      if (e.Log <= 0 && e.Kind != TKind::EditAddLog) kept.push_back(e);
    }
    // The list is replaced after the loop has ended, because the loop still refers to the elements
    // of the old one. When the first filter ran too, this is the second replacement, and an event
    // stays only if it passed both.
    s.Events = kept;
  }
  // The schedule came in by value, so the caller's object is not touched. Its seed is handed back
  // unchanged, which means that a seed reported from a filtered run gives the same events again
  // only with the same filter variables set.
  return s;
}

// Groups the violations by invariant instead of listing them in the order they were found, so that
// many breaks of one invariant cannot hide a single break of another. At most "most" lines are
// written per invariant and the rest is given as a number; the default suits a failure message,
// the listing of the known faults asks for 1. An empty list gives an empty text.
std::string ViolationsText(const std::vector<TViolation>& violations, std::size_t most = 3) {
  std::ostringstream out;
  // The letters fix both the order of the output and what can appear in it: a violation whose
  // letter is not in this string is left out of the text. A new invariant has to be added here and
  // in the string of the summary table in RandomSchedules, which has the same letters and the star
  // for any.
  for (char invariant : std::string("abcdem")) {
    // Counted anew for each letter, and over the violations of that letter whether they are
    // printed or not, because the remainder below is worked out from the full number.
    std::size_t n = 0;
    for (const TViolation& v : violations) {
      // The whole list is walked once per letter and the others are skipped, so the violations
      // need not come sorted. Within one letter they keep the order in which they were found, and
      // the ones printed are the first of them.
      if (v.Invariant != invariant) continue;
      // The comparison uses the count before it is raised: with most = 3 the values 0, 1 and 2
      // print a line, and the fourth violation is counted without one.
      if (n++ < most) out << "  " << v.Invariant << " " << v.Log << ": " << v.Text << "\n";
    }
    // Says how many were left out, so the text never looks complete when it is not. Five
    // violations of one invariant with most = 3 give three lines and "... 2 more"; exactly three
    // give no such line, as 3 is not above 3.
    if (n > most) out << "  " << invariant << " ... " << n - most << " more\n";
  }
  return out.str();
}

// A plain search through the list, which is false for an empty one. Shrink relies on that: a
// candidate that runs without a violation counts as no longer failing and is thrown away. The
// letter is compared as it is, so '*', which the summary uses for any invariant, is never found
// here.
bool Has(const std::vector<TViolation>& violations, char invariant) {
  for (const TViolation& v : violations)
    if (v.Invariant == invariant) return true;
  // Reached when the list is empty or holds other invariants alone. For Shrink both mean the same:
  // a smaller schedule that fails in some other way is not taken for the failure that is being cut
  // down.
  return false;
}

// Set once the engine keeps the reference model (the rows of kKnownFaults
// mended, and the random schedules without a difference): from then on every
// schedule's files must equal the model's, and the random schedules fail on
// any difference. The invariants a-e that the model's own files break (where
// the contract cannot keep what the counters truly measured: its page lists
// those cases) are counted. Before, the differences were counted too;
// ZRV_SCHEDULE_MODEL=1 compares the kept tables' schedules anyway.
constexpr bool kEngineKeepsTheModel = true;

// The fixture behind the tests of this suite. They differ in where their schedules come from
// (generated by seed, or written down as rows) and share the rest: Run from the base class plays a
// schedule and returns its violations, compareWithModel decides whether the files are also held
// against the model, and a failing random schedule goes through FailureText, which uses Shrink to
// cut it down. A test that needs the comparison whatever the constant above says sets the flag
// itself before its first Run.
class ZrvSamplerSchedules : public TScheduleFixture {
 protected:
  // gtest calls this before each test, on a fixture object made for that test alone, so a flag
  // that one test changes does not reach the next one.
  void SetUp() override {
    // The base class sets itself up first; the flag is written after it, so the value chosen here
    // is the one that stands when the test begins.
    TScheduleFixture::SetUp();
    // While the constant is true the right side is not evaluated, and ZRV_SCHEDULE_MODEL has no
    // influence at all. Should the constant be set to false, the variable takes over: any number
    // other than 0 turns the comparison on for the tables of rows, while the random schedules and
    // the known faults turn it on by themselves.
    compareWithModel = kEngineKeepsTheModel || EnvNumber("ZRV_SCHEDULE_MODEL", 0) != 0;
  }

  // The schedule cut down (events and logs left out, the end brought
  // forward) as long as it still breaks the invariant.
  TSchedule Shrink(TSchedule s, char invariant) {
    // Invariant c is judged by running each log alone beside the schedule, so a candidate can show
    // it broken only when those extra runs are made. For the other invariants they are left out,
    // since the same 150 attempts would otherwise cost several times as much.
    const bool independence = invariant == 'c';
    // The budget counts attempts, each of which plays a whole schedule, and it is shared by the
    // three ways of cutting below and by all rounds of the outer loop. When it is used up the
    // smallest schedule found so far is returned: it still fails, but a further cut might have
    // been possible.
    int32_t budget = 150;
    // Starts as true so that the first round takes place. From then on it says whether the round
    // just ended made the schedule smaller in at least one way.
    bool progress = true;
    // One round is not enough, because a cut can make another one possible: an event that was
    // needed while a second log existed may be superfluous once that log is gone. The loop ends
    // when a round changes nothing, so that no single event or log can be left out any more, or
    // when the budget is spent. It cannot run on forever, as each success removes something or
    // brings the end forward.
    while (progress && budget > 0) {
      // Cleared at the start of the round and set again by any cut that succeeds, in whichever of
      // the three steps. Without this line a single success would keep the loop going until the
      // budget is gone.
      progress = false;
      // Walks from the last event to the first. Erasing the event at k moves only the ones behind
      // it, which have been tried already, so the next lower index is still the right one even
      // though s was replaced meanwhile. The test happens before the index is lowered: with three
      // events the body sees 2, 1 and 0, and with none it is not entered.
      for (std::size_t k = s.Events.size(); k-- > 0 && budget > 0;) {
        // The cut is made on a copy. s itself is changed only after the copy has proved to fail,
        // so at any moment s is a schedule that breaks the invariant, provided the one handed in
        // did.
        TSchedule candidate = s;
        // Offsets of iterators are signed and the index is not, hence the cast. One event at a
        // time is taken out; two events that can be left out only together, for example one that
        // sets off a condition and one that hides it, both stay.
        candidate.Events.erase(candidate.Events.begin() + static_cast<std::ptrdiff_t>(k));
        // Paid before the run and whatever its outcome, so attempts that lead nowhere count too. A
        // schedule with 200 events would use up the whole budget within the first walk through its
        // events.
        --budget;
        // Asks for the one invariant and no other. The smaller schedule may break fewer or more of
        // the others than the one it was cut from, which does not matter here; it is the reason
        // why the violations are worked out again for the final schedule instead of being taken
        // over.
        if (Has(Run(candidate, independence), invariant)) {
          // From here on the cuts go on from the smaller schedule. The loop's index remains valid
          // because the new list is shorter by one at a place the walk has already reached.
          s = candidate;
          // Asks for another round: events that were tried before this success, and were needed
          // then, get a second chance with the smaller schedule.
          progress = true;
        }
      }
      // A log less: the events of that log go with it.
      for (std::size_t l = s.Logs.size(); l-- > 0 && s.Logs.size() > 1 && budget > 0;) {
        // Again a copy, so that log and events change together or not at all. The walk runs from
        // the last log to the first for the same reason as with the events: taking one out does
        // not move those still to be tried. The condition on the size keeps at least one log in
        // the schedule.
        TSchedule candidate = s;
        // The logs behind the erased one move down by one index. The events name their log by
        // index, so their numbers have to follow, which is what the loop below does; leaving them
        // would make an edit hit the wrong log.
        candidate.Logs.erase(candidate.Logs.begin() + static_cast<std::ptrdiff_t>(l));
        // The list is emptied and filled again from s instead of being changed in place, since
        // some events are dropped and others renumbered in one go.
        candidate.Events.clear();
        // Taken by value on purpose: the number of the log may be lowered below, and s has to stay
        // as it is for the case that the candidate does not fail.
        for (TEvent e : s.Events) {
          // The index is cast to the signed type of the event's field. Events of no log carry -1,
          // and compared as an unsigned number this would become a huge value that lies above each
          // index instead of below it.
          if (e.Log == static_cast<int32_t>(l)) continue;
          // With three logs and log 1 taken out, an event of log 2 becomes one of log 1, an event
          // of log 0 stays, and -1 stays as well. The rows below number a log added by EditAddLog
          // on from the logs the schedule starts with, so the events of such a log are moved down
          // by the same rule.
          if (e.Log > static_cast<int32_t>(l)) --e.Log;
          // What arrives here belongs to a log that stays or to no log, among them faults of
          // sources that perhaps only the erased log read. Those are not looked for here; the walk
          // through the events in the next round tries to drop them one by one.
          candidate.Events.push_back(e);
        }
        // A log costs one attempt like an event, though it can take several events with it. That
        // makes this step the quickest way to a small schedule when the failure needs one log out
        // of several.
        --budget;
        // The solo runs are passed on here too. Leaving out one of two logs can make a break of
        // invariant c vanish, if it needs the influence of one log on another; the candidate is
        // then dropped and both logs stay.
        if (Has(Run(candidate, independence), invariant)) {
          // The next index to try is lower than the one just taken out, so it still names the same
          // log in the shorter list, and the loop's size test now looks at the new number of logs.
          s = candidate;
          progress = true;
        }
      }
      // An earlier end: every condition still over by then.
      int64_t last = 1000;
      // Looks for the latest moment at which an event is still in force, start plus duration, and
      // adds one second. The event that ends last need not be the one that starts last: one at
      // 2000 ms lasting 15000 ms gives 18000, one at 9000 ms without a duration 10000, and the
      // larger counts. Without events the starting value of 1000 ms remains.
      for (const TEvent& e : s.Events) last = std::max(last, e.AtMs + e.DurationMs + 1000);
      // Rounds up to a whole second in integer arithmetic. An event at 4100 ms that lasts 1500 ms
      // gives 6600, and (6600 + 999) / 1000 * 1000 is 7000; a value that is whole already, such as
      // 18000, stays as it is, because adding 999 does not reach the next thousand.
      last = (last + 999) / 1000 * 1000;
      // Tried only when it really shortens the schedule. After a success the end equals this
      // value, so later rounds skip the step, and spend no attempt on it, until dropped events
      // allow a still earlier end.
      if (last < s.EndMs && budget > 0) {
        // The events are the same as in s; the one difference of this candidate is the moment at
        // which it ends, so a lost failure can be put down to the shorter time alone.
        TSchedule candidate = s;
        // The end is set once to the earliest value in question instead of being lowered step by
        // step. If the failure needs more time than that, the candidate does not fail and the
        // later end is kept as a whole.
        candidate.EndMs = last;
        // The third user of the shared budget. It stands after the two walks, so in a schedule
        // with very many events and logs the attempts may be gone before the end is tried.
        --budget;
        // A failure that shows itself long after the last event, for example through a wait that
        // runs out late, is lost with the earlier end and makes this test false. The longer
        // schedule is then right to stay.
        if (Has(Run(candidate, independence), invariant)) {
          // Taking over the earlier end shortens what a later attempt has to play, and it makes
          // the replay that a failure prints easier to follow.
          s = candidate;
          progress = true;
        }
      }
    }
    // Still a complete schedule with the seed of the one it was cut from, although that seed no
    // longer generates it. To play it again the printed replay or the row is needed, not the seed.
    return s;
  }

  // A failing schedule: its seed, the replay and the smallest failing one.
  std::string FailureText(const TSchedule& s, const std::vector<TViolation>& violations) {
    // The text is collected in one stream and handed back; reporting it as a failure is left to
    // the caller. Since Shrink runs inside, building it can take up to 150 further plays of the
    // schedule.
    std::ostringstream out;
    // The full schedule comes first, with its seed, its violations and its replay, so that the
    // case is on record even where the smaller one further down turns out to break the invariant
    // for another reason.
    out << "seed " << s.Seed << " breaks the contract:\n" << ViolationsText(violations) << Describe(s);
    // ZRV_SCHEDULE_SHRINK=x: cut down for invariant x (default: the first broken).
    const char* wanted = std::getenv("ZRV_SCHEDULE_SHRINK");
    // Only the first character of the variable is read, and it is taken only if this schedule
    // breaks that invariant; cutting down for one that holds would accept no candidate. Otherwise
    // the first violation in the list decides. The list must not be empty, because front() of an
    // empty one is undefined; RandomSchedules has passed over the clean schedules before it calls
    // this.
    const char invariant =
        wanted && *wanted && Has(violations, *wanted) ? *wanted : violations.front().Invariant;
    // Cut down for one invariant only. If the schedule breaks both a and m and a is chosen, the
    // result is sure to break a and may keep m or not.
    const TSchedule small = Shrink(s, invariant);
    // The smallest schedule is played once more, since Shrink returns the schedule but not what it
    // breaks; the solo runs are switched on again for c, or the list would lack the very violation
    // it was cut for. The last part prints it as source text with "..." in the place of the
    // description, ready to be put into the table of rows once that is filled in.
    out << "smallest schedule that still breaks " << invariant << ":\n"
        << ViolationsText(Run(small, invariant == 'c')) << Describe(small)
        << "as a row of SchedulesThatOnceFailed:\n"
        << CppText(small, "...");
    return out.str();
  }

  // The argument is 0 or 1 and is used as the offset of the first seed, so the two halves never
  // play the same seed. The definition stands below the class, behind the default count that it
  // uses.
  void RandomSchedules(uint64_t half);

  // Runs each row of a table; every one must keep the contract.
  template <typename TRows>
  void ExpectEachKeepsTheContract(const TRows& rows) {
    // The table is taken by reference, so the array type with its length is kept and the loop can
    // walk it. An element has to offer What and Schedule(), as TRow does; TKnownFault wraps its
    // row beside a flag and has a loop of its own for that reason.
    for (const auto& row : rows) {
      // Puts the row's description on each failure raised while it is played, including those that
      // come from inside Run and know nothing of the table. It ends with the loop's body, so one
      // row's name does not stay on the next.
      SCOPED_TRACE(row.What);
      // Built from the row at the moment it is played, so the table itself holds no state and a
      // row can be played any number of times.
      const TSchedule s = row.Schedule();
      // The list holds breaks of the invariants and, with compareWithModel set as SetUp does it,
      // the differences from the model as well. A row of these tables therefore has to match the
      // model in addition to keeping the invariants.
      const std::vector<TViolation> violations = Run(s);
      // An expectation and not an assertion, so a failing row does not keep the rest of the table
      // from being played. The texts behind it are put together only when it fails. The schedule
      // is printed as it stands and not cut down, since the rows are small already.
      EXPECT_TRUE(violations.empty()) << row.What << ":\n" << ViolationsText(violations) << Describe(s);
    }
  }
};

// The schedules of the suite, both halves together: in the Debug build with
// sanitizers (the engine at -O1) 25-35 per second on one core of a busy
// machine, so each half takes 15-20 s, side by side on two cores.
constexpr uint64_t kRandomSchedules = 1000;

// Every second seed from the first on, from the second on for half 1; the
// broken invariants are counted per invariant, a difference from the model
// fails (ZRV_SCHEDULE_REPORT=0: any broken invariant fails).
void ZrvSamplerSchedules::RandomSchedules(uint64_t half) {
  // The number covers the range of seeds for both halves together, so a single half plays about
  // half of it. With the default of 1000 and first seed 1, half 0 takes 1, 3, ... 999 and half 1
  // takes 2, 4, ... 1000, 500 schedules each.
  const uint64_t count = EnvNumber("ZRV_SCHEDULES", kRandomSchedules);
  // To play one seed again, set this to the seed and ZRV_SCHEDULES to 1: for 2001090 the range is
  // 2001090 up to but not including 2001091, so half 0 plays exactly that schedule. Half 1 would
  // start at 2001091, which lies outside, and plays none.
  const uint64_t first = EnvNumber("ZRV_SCHEDULE_SEED", 1);
  // With the report on, breaks of the invariants a to e are counted and shown in the table without
  // failing the test, while a difference from the model still fails it. With 0 any violation is a
  // failure, and neither the table nor the listing is printed.
  const bool report = EnvNumber("ZRV_SCHEDULE_REPORT", 1) != 0;
  // Each log also runs alone (invariant c) on every schedule with an edit
  // of a log or a source removed (where one log could touch another) and
  // on every sixth of the others; ZRV_SCHEDULE_ALONE=1: on every one, 0:
  // never.
  const uint64_t alone = EnvNumber("ZRV_SCHEDULE_ALONE", 6);
  // Looks at the schedule as it will be played, that is after the filters. If ZRV_SCHEDULE_ONLY
  // has removed the edits, the schedule no longer counts as one with edits, and its seed alone
  // decides about the solo runs.
  const auto edits = [](const TSchedule& s) {
    // Stops at the first event that fits, and is false for a schedule without events.
    return std::any_of(s.Events.begin(), s.Events.end(), [](const TEvent& e) {
      // The kinds that change what a log consists of or which logs there are. Failing folders and
      // disks, faults of the reports and an added source are not among them, so a schedule with
      // nothing but those gets its solo runs by its seed. A new kind of event that edits a log has
      // to be added here to be checked the same way.
      return e.Kind == TKind::EditChange || e.Kind == TKind::EditToggle || e.Kind == TKind::EditAddLog ||
             e.Kind == TKind::EditRemoveLog || e.Kind == TKind::RemoveSource;
    });
  };
  // The files are compared with the model on every schedule.
  compareWithModel = true;
  // ZRV_SCHEDULE_MINUTES=m: stop after m minutes (a long run's bound).
  const uint64_t minutes = EnvNumber("ZRV_SCHEDULE_MINUTES", 0);
  // Schedules counted per invariant, under '*' those that broke any. An entry starts at 0 when it
  // is first asked for, so no letter has to be entered beforehand, and reading a letter that was
  // never broken gives 0.
  std::map<char, uint64_t> broken;
  // Written when an invariant breaks for the first time and not again. The seeds are played in
  // rising order, so this is the lowest seed of this half that breaks it; it is meaningful only
  // where the count in the other map is above 0.
  std::map<char, uint64_t> firstSeed;
  // Counts the schedules reported as failures and not those that broke something: in a report run
  // a break of a to e is entered in the table and leaves this number alone.
  int32_t failures = 0;
  // The schedules really played, which is less than the half's share when the time limit or the
  // number of failures ends the loop early. The rates in the table are based on it and so stay
  // right in that case.
  uint64_t done = 0;
  // A steady clock, which is not moved when the machine's time is set. It serves both the time
  // limit and the duration in the table, and a run of many hours may well see the system time
  // corrected.
  const auto start = std::chrono::steady_clock::now();
  // Refers to the counters instead of copying them, so the same function prints the state at the
  // moment it is called, during the run and at its end. It asks the map with [], which may add an
  // entry of 0; that changes no result.
  const auto table = [&] {
    // Measured from the start of the loop to this call, as seconds with a fraction. The time
    // includes what was spent on cutting down failing schedules, so a run with many failures shows
    // fewer schedules per second.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::ostringstream out;
    // The sum first + half is worked out before anything is written, since + binds more tightly
    // than <<. It names the first seed this half really plays, for example 2 for the second half
    // with the default settings. The reports pushed are those the fixture has counted over its
    // runs.
    out << done << " schedules from seed " << first + half << " in " << seconds << " s, " << Pushes()
        << " reports pushed\n"
        << "invariant (* any)  schedules broken  per 10,000  first seed\n";
    // The star comes last and stands for schedules that broke at least one invariant. One schedule
    // can be counted under several letters, so the lines above it may add up to more than the
    // star's number.
    for (char k : std::string("abcdem*")) {
      // The rate is scaled to 10,000 schedules so that runs of different length can be compared: 3
      // broken out of 500 give 60. The divisor is at least 1, because a half whose range holds no
      // seed reaches the table with nothing done. The first seed is read only when the count is
      // above 0, and a dash is printed otherwise.
      out << "    " << k << "      " << broken[k] << "      "
          << static_cast<double>(broken[k]) * 10000.0 / static_cast<double>(std::max<uint64_t>(done, 1))
          << "      " << (broken[k] ? std::to_string(firstSeed[k]) : std::string("-")) << "\n";
    }
    // Written in one piece and flushed at once, so that the table of a long run can be read while
    // it goes on, also when the output goes into a file.
    std::cout << out.str() << std::flush;
  };
  // Steps by two from the half's first seed, which keeps the halves apart whatever the first seed
  // is: it need not be odd. Seeds and not schedules are counted by the condition, so the end of
  // the range is the same for both halves.
  for (uint64_t seed = first + half; seed < first + count; seed += 2) {
    // Looked at between two schedules, so one that is being played, or cut down after a failure,
    // is finished first and the run can exceed the limit by that much. At 0 the clock is not
    // asked, and the loop ends by the range of seeds or the number of failures alone.
    if (minutes > 0 && std::chrono::steady_clock::now() - start > std::chrono::minutes(minutes)) break;
    // The schedule follows from the seed and the filter variables, so the seed in the table or the
    // listing is enough to get it back under the same settings.
    const TSchedule s = Filtered(Generate(seed));
    // The test for 0 comes first for two reasons: it switches the solo runs off also for schedules
    // with edits, and it keeps the remainder from dividing by zero. The choice goes by the seed
    // and not by the running number, so playing a single seed again makes the same choice as the
    // long run did.
    const std::vector<TViolation> violations = Run(s, alone > 0 && (seed % alone == 0 || edits(s)));
    // Raised before the result is looked at, so that schedules without a violation are part of the
    // base of the rates.
    ++done;
    // In a long run the table appears after every 10,000 schedules of this half, with the numbers
    // since the start and not those of the last 10,000 alone.
    if (report && done % 10000 == 0) table();
    // What follows relies on at least one violation: the listing and FailureText both take the
    // first one of the list without asking whether there is one.
    if (violations.empty()) continue;
    // A set, because a schedule counts once per invariant however often it breaks it. Ten missing
    // instants of one log would otherwise weigh as much as ten broken schedules.
    std::set<char> kinds;
    for (const TViolation& v : violations) kinds.insert(v.Invariant);
    // Entered for each schedule that gets here. One that breaks a twice and m once raises a, m and
    // the star by one each, so the star counts schedules and not violations.
    kinds.insert('*');  // any
    for (char k : kinds) {
      // The value before raising is compared, so the seed is noted at the first break and left
      // alone from then on.
      if (broken[k]++ == 0) firstSeed[k] = seed;
    }
    // The line per failing schedule belongs to the report, which would otherwise show numbers
    // only. It is printed for a break of any invariant, also for one that does not fail the test.
    if (report && EnvNumber("ZRV_SCHEDULE_LIST", 0) != 0) {
      // Exactly 2 asks for the smallest form; any other number above 0 lists the schedule as it
      // was played. The smallest form costs up to 150 plays per broken schedule, so a long run
      // with many breaks gets slower by a great deal.
      const bool small = EnvNumber("ZRV_SCHEDULE_LIST", 0) == 2;
      // The first violation found decides what the schedule is cut down for. Unlike in
      // FailureText, ZRV_SCHEDULE_SHRINK is not asked here.
      const char invariant = violations.front().Invariant;
      // The filters have been applied already, so the cut starts from what was really played.
      // Without the smallest form this is a plain copy and the line shows all events of the
      // schedule.
      const TSchedule shown = small ? Shrink(s, invariant) : s;
      // The smaller schedule has violations of its own, with other instants and perhaps other
      // invariants, so it is played again to get them. For c the solo runs are needed once more,
      // or the list would lack the break it was cut down for.
      const std::vector<TViolation> listed = small ? Run(shown, invariant == 'c') : violations;
      // The line is put together first and written in one go, so a failing schedule takes exactly
      // one line of the output and can be searched or sorted by its seed.
      std::ostringstream line;
      line << "FAILED seed " << seed << " [";
      // The kinds are given in the order of the events and repeated where an event is repeated, by
      // the names that ZRV_SCHEDULE_ONLY understands. Schedules with the same sequence of kinds
      // can so be grouped to see which combination breaks most often.
      for (const TEvent& e : shown.Events) line << " " << KindEnumName(e.Kind);
      line << " ]";
      // The set goes through the letters in order, the star ahead of them. The star adds nothing
      // to the line, since no violation carries it. With the smallest form a letter that the full
      // schedule broke may have no violation left, and is then missing from the line too.
      for (char k : kinds) {
        // Searches the list that belongs to the schedule shown, not the one the counts were taken
        // from, so text and kinds of events fit together.
        for (const TViolation& v : listed) {
          if (v.Invariant != k) continue;
          line << " | " << v.Invariant << " " << v.Log << ": " << v.Text;
          // One violation per invariant is enough for the line; the full list comes with
          // FailureText or by playing the seed alone.
          break;
        }
      }
      // The text comes from one place in the loop and ends with its own line break, so the listing
      // stays apart from the table, which may follow directly behind it.
      std::cout << line.str() << "\n";
    }
    // Without the report any violation fails the test. With it, a difference from the model alone
    // does, and only while the constant above is true; if it were false, a report run would count
    // such differences like the others. This is why a long run can be green and still show numbers
    // above 0 in the table.
    if (!report || (kEngineKeepsTheModel && Has(violations, 'm'))) {
      // Adds a failure without ending the test, so the loop goes on to the next seed. The schedule
      // is cut down inside FailureText, also when the listing has just done so, because the
      // invariant wanted there may be another one.
      ADD_FAILURE() << FailureText(s, violations);
      // The limit is compared after counting: with the default of 3 the third failing schedule is
      // still reported in full and then the loop ends. A limit of 0 has the effect of 1, since the
      // count is already 1 when it is compared for the first time.
      if (++failures >= static_cast<int32_t>(EnvNumber("ZRV_SCHEDULE_FAILURES", 3))) break;
    }
  }
  // Stands behind the loop and so is reached in all cases, whether the seeds ran out, the time was
  // up or the failures reached their limit. The table then tells by the number done how far the
  // run came.
  if (report) table();
}

// Two suites, so that the halves run side by side.
class ZrvSamplerSchedulesSecondHalf : public ZrvSamplerSchedules {};

// The half that starts at the first seed, by default the odd numbers from 1 to 999. A long run
// that names this test alone covers half of the range, and the seeds in between need the other
// suite.
TEST_F(ZrvSamplerSchedules, RandomSchedulesKeepTheContract) {
  RandomSchedules(0);
}
// The same loop started one seed later, by default the even numbers from 2 to 1000. The fixture is
// a class of its own without members, because gtest names a suite after the fixture class; a
// second test in the first suite could not be chosen by a suite's name.
TEST_F(ZrvSamplerSchedulesSecondHalf, RandomSchedulesKeepTheContract) {
  // The offset is the only difference from the first half: both read the same variables, so a
  // setting such as a limit in minutes or of failures holds for each half by itself and not for
  // the two together.
  RandomSchedules(1);
}

// A schedule written down as a row: what, seed, counter intervals, queue
// capacity in reports, logs (first source = main), events, end of events.
struct TRow {
  // Shown as the trace of the row and at the head of its failure, so it has to say by itself what
  // happens and what used to go wrong. It points at a string literal, which lives as long as the
  // program, so copying a row copies no text.
  const char* What;
  // Tells where the row came from and is handed on with the schedule, but nothing is generated
  // from it: a row that was cut down is a different schedule from the one its seed gives. Two rows
  // may share a seed, as with 3448727 or 17127195, where one case was written down for two forms
  // of it.
  uint64_t Seed;
  // One entry in ms per counter, and its place is the counter's number: 0 is the A of the
  // descriptions, 1 is B, and so on. {2000, 1000} is A at 2 s and B at 1 s. Counters that no log
  // reads are listed as well, since events and logs refer to the others by their place.
  std::vector<int32_t> Intervals;
  // Counted in reports and not in bytes. The rows about dropped reports depend on a small value
  // such as 8 or 16; with the 200 that many others use, a wait of the length they describe would
  // not fill a queue.
  int32_t QueueReports;
  // Each inner list is one log, given by the places of its counters in Intervals. The order
  // matters: {{0, 1}, {1, 0}} are two logs of the same two counters, the first led by A and the
  // second by B. An event names a log by its place in the outer list.
  std::vector<std::vector<int32_t>> Logs;
  // Each event gives its start in ms, its kind, the counter and the log it concerns (-1 where it
  // concerns none) and its duration; further values depend on the kind, and those at the end may
  // be left out. Events of the same millisecond are listed in a meaningful order, so they should
  // not be sorted by anything but their time.
  std::vector<TEvent> Events;
  // In ms from the start. It has to lie behind the moment at which the row's fault shows, or the
  // row would pass without testing anything. Where Shrink could bring it forward it is one second
  // after the last event is over: a lag from 2000 ms for 15000 ms gives 18000.
  int64_t EndMs;

  // Turns the row into the form that Run takes. The row stays as it is, so the tables can be
  // constant. Nothing is checked here: a log that names a counter beyond the list of intervals is
  // passed on as written.
  TSchedule Schedule() const {
    // Starts as a fresh schedule, so a setting that a row has no field for keeps the default of
    // TSchedule, unless it is set below like SettleMs.
    TSchedule s;
    // The seed goes along so that a failure message can name it. It has no part in choosing the
    // intervals, logs or events, which are copied from the row one after the other.
    s.Seed = Seed;
    s.Intervals = Intervals;
    s.QueueReports = QueueReports;
    s.Logs = Logs;
    s.Events = Events;
    s.EndMs = EndMs;
    // Rows do not store this time; it is taken from a generated schedule, of which nothing else is
    // used. The rows so follow the generator: a changed value there holds for the written
    // schedules too, without touching the tables.
    s.SettleMs = Generate(0).SettleMs;
    return s;
  }
};

// Every schedule that once broke the contract, cut down to what still
// broke it (a failure prints its smallest schedule as such a row).
const TRow kOnceFailed[] = {
#include "logging/ZrvSchedulesOnceFailed.inc"
};

// Guards against the return of faults that were found by the random schedules, which play other
// seeds or, after a change of the generator, other schedules for the same seed. The rows do not
// depend on either, so each case is tested in every run.
TEST_F(ZrvSamplerSchedules, SchedulesThatOnceFailed) {
  // Plays the table in its order and goes on after a failing row. The fixture's set-up has chosen
  // whether the model is compared, so nothing has to be set here.
  ExpectEachKeepsTheContract(kOnceFailed);
}

// The faults the reference model finds in the engine, one small schedule
// each (counters at 1 s, log 0 = A,B unless said). A row whose fault is
// still in the engine must differ from the model; once the engine is mended
// its flag Mended is set and the row must keep the contract.
struct TKnownFault {
  // The schedule itself, in the same form as in the other tables; it is wrapped here so that the
  // flag can stand beside it. In the initialisers this gives the second pair of braces: the inner
  // one is the row, and the flag follows behind it.
  TRow Row;
  bool Mended;
};
// How to read a row, by the one with seed 9: two counters at 1 s, queues of 200 reports, one log
// of A and B. From 2000 ms on B lags for 15000 ms, and at 9000 ms the definition of log 0 is set
// again; -1 stands for the log in the first event and for the counter in the second. The end of
// 18000 is the lag's end at 17000 plus one second. Rows can be added anywhere, as none refers to
// another.
const TKnownFault kKnownFaults[] = {
    {{"a block of eight of A's reports delivered again is no restart",
      1,
      {1000, 1000},
      200,
      {{0, 1}},
      {{10000, TKind::Redeliver, 0, -1, 0, 0, 0, {}, 0, 8}},
      12000},
     true},
    {{"a block of eight of B's reports delivered again is no restart",
      2,
      {1000, 1000},
      200,
      {{0, 1}},
      {{10000, TKind::Redeliver, 1, -1, 0, 0, 0, {}, 0, 8}},
      12000},
     true},
    {{"one report of A four intervals late is one late report",
      3,
      {1000, 1000},
      200,
      {{0, 1}},
      {{10000, TKind::Late, 0, -1, 0, 0, 0, {}, 0, 4}},
      16000},
     true},
    {{"one report of B four intervals late is one late report",
      4,
      {1000, 1000},
      200,
      {{0, 1}},
      {{10000, TKind::Late, 1, -1, 0, 0, 0, {}, 0, 4}},
      16000},
     true},
    {{"B re-opened, its start handed over 2.5 s late by a loaded report thread",
      5,
      {1000, 1000},
      200,
      {{0, 1}},
      {{5000, TKind::ReOpen, 1, -1, 3000, 0, 0, {}, 2500, 0}},
      12000},
     true},
    {{"B's clock starts again without any event after a silence of 10 s",
      6,
      {1000, 1000},
      200,
      {{0, 1}},
      {{2000, TKind::Silent, 1, -1, 10000, 0, 0, {}}, {12000, TKind::Restart, 1, -1, 0, 300, 0, {}}},
      14000},
     true},
    {{"B's clock starts again without any event within three intervals of its last start",
      7,
      {1000, 1000},
      200,
      {{0, 1}},
      {{5000, TKind::Restart, 1, -1, 0, 0, 0, {}}, {7000, TKind::Restart, 1, -1, 0, 0, 0, {}}},
      12000},
     true},
    {{"A's clock starts again without any event after a silence of 10 s",
      8,
      {1000, 1000},
      200,
      {{0, 1}},
      {{2000, TKind::Silent, 0, -1, 10000, 0, 0, {}}, {12000, TKind::Restart, 0, -1, 0, 300, 0, {}}},
      14000},
     true},
    {{"the waiting log's definition set again while B lags",
      9,
      {1000, 1000},
      200,
      {{0, 1}},
      {{2000, TKind::Lag, 1, -1, 15000, 0, 0, {}}, {9000, TKind::EditChange, -1, 0, 0, 0, 0, {}}},
      18000},
     true},
    {{"the waiting log switched off for a second while B lags",
      10,
      {1000, 1000},
      200,
      {{0, 1}},
      {{2000, TKind::Lag, 1, -1, 15000, 0, 0, {}}, {9000, TKind::EditToggle, -1, 0, 1000, 0, 0, {}}},
      18000},
     true},
    {{"B removed while it lags (log A,B,C): the lines that waited for it are written",
      11,
      {1000, 1000, 1000},
      200,
      {{0, 1, 2}},
      {{2000, TKind::Lag, 1, -1, 8000, 0, 0, {}}, {5000, TKind::RemoveSource, 1, -1, 0, 0, 0, {}}},
      12000},
     true},
    {{"A, the main source, removed while B lags (log A,B,C): A's instants that waited are written",
      13,
      {1000, 1000, 1000},
      200,
      {{0, 1, 2}},
      {{2000, TKind::Lag, 1, -1, 8000, 0, 0, {}}, {5000, TKind::RemoveSource, 0, -1, 0, 0, 0, {}}},
      12000},
     true},
    // Two rows that once failed and were kept by the driver handing over the
    // true anchor of a clock that started again without any event, which no
    // session knows.
    {{"a device restart of the main source while the log is off: switched on, it waits for the old clock's "
      "instants",
      8718,
      {2000, 2000},
      9,
      {{0, 1}},
      {{17500, TKind::EditToggle, -1, 0, 8500, 0, 0, {}}, {23000, TKind::Restart, 0, -1, 0, 0, 0, {}}},
      26000},
     true},
    {{"A's clock started again while its receive buffer lost the reports: no fall, old alignment kept",
      6894,
      {200, 1000},
      20,
      {{0, 1}},
      {{7000, TKind::Restart, 0, -1, 0, 0, 0, {}}, {7000, TKind::Overflow, 0, -1, 8000, 0, 0, {}}},
      15000},
     true},
    {{"A's clock started again without any event, then an overflow lost one report: its old start was "
      "taken for a new clock the session knew",
      387,
      {1000, 1000},
      200,
      {{0, 1}},
      {{20000, TKind::Restart, 0, -1, 0, 0, 0, {}}, {33000, TKind::Overflow, 0, -1, 1000, 0, 0, {}}},
      34000},
     true},
    {{"C's new settings with its start handed over 4 s late, then a silence: the late start was taken for a "
      "new clock behind the gap",
      905,
      {1000, 2000, 1000},
      200,
      {{0, 2}},
      {{19000, TKind::HeaderRestart, 2, -1, 0, 0, 0, {}, 4000, 0},
       {24000, TKind::Silent, 2, -1, 5000, 0, 0, {}}},
      29000},
     true},
    {{"B's report four intervals late moved the line on to B's next instant before C had reached it: written "
      "ahead of the contract's time",
      401,
      {200, 500, 2000, 1000},
      40,
      {{1, 0, 3, 2}},
      {{14000, TKind::Late, 1, -1, 0, 0, 0, {}, 0, 6}, {16000, TKind::Clear, 3, -1, 0, 0, 0, {}}},
      17000},
     true},
    {{"A reconnected after its one report, its start handed over 2.1 s late at its newest device ms, then a "
      "silence: that start was taken for a new clock behind the gap",
      577,
      {1000, 2000, 2000},
      9,
      {{0, 2}},
      {{1000, TKind::Reconnect, 0, -1, 1900, 0, 0, {}, 2100, 0},
       {6000, TKind::Silent, 0, -1, 1400, 0, 0, {}}},
      9000},
     true},
    {{"B's report repeated, then new settings of B: the held repeat became the new clock's first report and "
      "the new clock began twice",
      391,
      {2000, 500, 2000},
      200,
      {{0, 2, 1}},
      {{13000, TKind::Repeat, 1, -1, 0, 0, 0, {}}, {14000, TKind::HeaderRestart, 1, -1, 0, 0, 0, {}}},
      15000},
     true},
    {{"a late report of A while the folder is unusable, then the log switched off and on",
      12,
      {1000, 2000},
      200,
      {{0, 1}},
      {{1000, TKind::FailOpen, -1, 0, 6000, 0, 0, {}},
       {5000, TKind::Late, 0, -1, 0, 0, 0, {}},
       {7600, TKind::EditToggle, -1, 0, 2000, 0, 0, {}}},
      11000},
     true},
    {{"A restarted without event twice, two seconds apart, B re-opened between: A's first new clock, "
      "confirmed by the second fall, is written before B's re-open",
      2001090,
      {1000, 500},
      21,
      {{0, 1}},
      {{2000, TKind::Restart, 0, -1, 0, 0, 0, {}},
       {3000, TKind::ReOpen, 1, -1, 1000, 0, 0, {}, 1700},
       {4000, TKind::Restart, 0, -1, 0, 0, 0, {}}},
      7000},
     true},
    {{"B restarted without event, then re-opened before its new clock was confirmed: the held reports "
      "became the clock after the re-open and the lines paired B's values of before the close",
      2000768,
      {500, 1000},
      200,
      {{0, 1}},
      {{11000, TKind::Restart, 1, -1, 0, 0, 0, {}}, {14000, TKind::ReOpen, 1, -1, 3000, 0, 0, {}, 900}},
      17000},
     true},
    {{"A away 20 s behind a reconnect while B, the main source, filled its queue: B's reports dropped "
      "before the log's first line are no lost lines",
      2001175,
      {1000, 500},
      20,
      {{1, 0}},
      {{0, TKind::Reconnect, 0, -1, 20000, 0, 0, {}}},
      21000},
     true},
    {{"new settings of C, whose first reports were lost in a silence: its device time started again at "
      "the session's start, not at the first report that came",
      2001288,
      {500, 500, 1000},
      200,
      {{0, 2}},
      {{9000, TKind::HeaderRestart, 2, -1, 0, 0, 0, {}}, {9000, TKind::Silent, 2, -1, 2000, 0, 0, {}}},
      11000},
     true},
    {{"the log removed while C's new clock had the reports of one read: its owed line was neither "
      "written nor announced",
      2000265,
      {2000, 1000, 2000},
      200,
      {{0, 1, 2}},
      {{5000, TKind::HeaderRestart, 2, -1, 0, 0, 0, {}, 3000},
       {7000, TKind::EditRemoveLog, -1, 0, 0, 0, 0, {}}},
      8000},
     true},
    {{"B reconnected after its one report, the new clock's first report at the same device ms: the "
      "session's start was taken for the old clock's and the new clock found only two reports later",
      2000142,
      {500, 2000, 1000},
      200,
      {{1, 2, 0}},
      {{2000, TKind::Reconnect, 1, -1, 600, 0, 0, {}}, {3000, TKind::HeaderRestart, 2, -1, 0, 0, 0, {}}},
      5000},
     true},
    {{"B re-opened (its log's file ended), then the folder unusable before the next line: the restart's "
      "comment waits for the next file and follows its amount of lost lines",
      2000931,
      {1000, 2000, 500, 2000},
      16,
      {{0, 1, 3, 2}},
      {{1000, TKind::ReOpen, 1, -1, 10000, 0, 0, {}, 2300}, {12000, TKind::FailOpen, -1, 0, 6000, 0, 0, {}}},
      19000},
     true},
    {{"B restarted while the lines waited for C, whose clock had started again too: B's old values of "
      "those lines were cleared with its old reports and became placeholders",
      2000633,
      {500, 1000, 2000, 1000},
      21,
      {{0, 1, 3, 2}},
      {{18000, TKind::Restart, 2, -1, 0, 690, 0, {}}, {20000, TKind::Restart, 1, -1, 0, 0, 0, {}}},
      24000},
     true},
    {{"the definition of a log of A and C set again while D lagged behind C's full queue: the edited log "
      "kept C's old reports queued, so C's amount came five lines late",
      2002423,
      {1000, 1000, 1000, 1000},
      5,
      {{0, 2}, {2, 1, 0, 3}},
      {{3000, TKind::Lag, 3, -1, 14000, 0, 0, {}}, {16500, TKind::EditChange, -1, 0, 0, 0, 0, {}}},
      17000},
     true},
    {{"B, the main source, removed while the disk was full: the amount of B's cleared reports that waited "
      "for the file goes to the end of the last file, not into the next main source's lines",
      2000605,
      {2000, 200},
      200,
      {{1, 0}},
      {{5000, TKind::ReOpen, 0, -1, 12000, 0, 0, {}},
       {11000, TKind::ReOpen, 1, -1, 10000, 0, 0, {}, 2700, 0},
       {12000, TKind::FailWrite, -1, 0, 9000, 0, 0, {}},
       {16000, TKind::RemoveSource, 1, -1, 0, 0, 0, {}}},
      21000},
     true},
    {{"the log switched off before its first line while A's restart comment waited: the comment waits for "
      "the log's first file",
      2000771,
      {200, 500},
      200,
      {{0, 1}},
      {{0, TKind::Lag, 1, -1, 7000, 0, 0, {}},
       {700, TKind::ReOpen, 0, -1, 1100, 0, 0, {}},
       {3500, TKind::EditToggle, -1, 0, 1400, 0, 0, {}}},
      8000},
     true},
    {{"A's report three reports late, the log switched off before it came: the instant its stretch wrote "
      "past was neither written nor told",
      2000380,
      {1000, 500, 1000},
      200,
      {{0, 1}},
      {{1000, TKind::EditAddLog, -1, -1, 0, 0, 0, {0, 2, 1}},
       {5000, TKind::Late, 0, -1, 0, 0, 0, {}, 0, 3},
       {7000, TKind::EditToggle, -1, 1, 0, 0, 0, {}}},
      8000},
     true},
    {{"A's report six reports late, the log's definition set again before it came",
      2000256,
      {1000, 2000, 2000},
      200,
      {{0, 1, 2}},
      {{20200, TKind::Late, 0, -1, 0, 0, 0, {}, 0, 6}, {23000, TKind::EditChange, -1, 0, 0, 0, 0, {}}},
      24000},
     true},
    {{"A restarted, then its report five reports late and the log removed before it came",
      2001059,
      {1000, 1000, 2000},
      200,
      {{0, 1, 2}},
      {{4000, TKind::Restart, 0, -1, 0, 0, 0, {}},
       {7000, TKind::Late, 0, -1, 0, 0, 0, {}, 0, 5},
       {10000, TKind::EditRemoveLog, -1, 0, 0, 0, 0, {}}},
      11000},
     true},
    {{"a log of A alone (B removed), switched off while A's report was five reports late",
      2005234,
      {1000, 1000},
      200,
      {{0, 1}},
      {{0, TKind::RemoveSource, 1, -1, 0, 0, 0, {}},
       {1000, TKind::Late, 0, -1, 0, 0, 0, {}, 0, 5},
       {3400, TKind::EditToggle, -1, 0, 6600, 0, 0, {}}},
      10000},
     true},
    {{"C's report five reports late while the disk was full and no line of C's stretch written yet: the "
      "lines counted as lost begin the log's lines, and the late instant is no lost line",
      2000091,
      {500, 1000, 1000},
      200,
      {{0, 2, 1}},
      {{2000, TKind::FailWrite, -1, 0, 19000, 0, 0, {}},
       {4000, TKind::RemoveSource, 0, -1, 0, 0, 0, {}},
       {13000, TKind::Late, 2, -1, 0, 0, 0, {}, 0, 5}},
      22000},
     true},
    {{"A re-opened at 19 s, then 13 of its reports sent again: the old clock's above the new clock's newest "
      "were taken for its own, lines 9 s to 22 s written again after 22 s",
      2000379,
      {1000, 1000, 1000, 1000},
      200,
      {{0, 2, 3, 1}},
      {{19000, TKind::ReOpen, 0, -1, 1000, 0, 0, {}, 4200, 0},
       {23000, TKind::Redeliver, 0, -1, 0, 0, 0, {}, 0, 13}},
      24000},
     true},
    {{"A re-opened 610 ms off the instant, then six of its reports sent again",
      2002902,
      {1000, 1000, 1000},
      15,
      {{0, 1}},
      {{9000, TKind::ReOpen, 0, -1, 12000, 610, 0, {}, 400, 0},
       {23000, TKind::Redeliver, 0, -1, 0, 0, 0, {}, 0, 6}},
      24000},
     true},
    {{"B removed while A's line of its new clock waited for a later read of A: the log left with A alone "
      "dropped that line without a word",
      2001236,
      {2000, 1000},
      200,
      {{0, 1}},
      {{2000, TKind::HeaderRestart, 0, -1, 0, 0, 0, {}, 3100, 0},
       {4000, TKind::RemoveSource, 1, -1, 0, 0, 0, {}}},
      5000},
     true},
    {{"A reconnected as the disk filled: the amount's comment could not be written, the file closed (told), "
      "and the log resumed with its next line",
      2004810,
      {1000, 1000, 2000},
      18,
      {{0, 1, 2}},
      {{10000, TKind::FailWrite, -1, 0, 6000, 0, 0, {}}, {10000, TKind::Reconnect, 0, -1, 6000, 0, 0, {}}},
      16000},
     true},
    {{"A re-opened 0.3 s after new settings, before the new clock's first report: the old clock's instant "
      "after the settings was counted as never read",
      2002076,
      {2000, 1000, 1000},
      200,
      {{0, 2, 1}},
      {{3800, TKind::HeaderRestart, 0, -1, 0, 600, 0, {}}, {4100, TKind::ReOpen, 0, -1, 1500, 0, 0, {}}},
      7000},
     true},
    {{"A restarted without event and reconnected 0.7 s later: its new clock's single report is none, the "
      "old clock's instant it never delivered is counted in the amount of the close",
      2000234,
      {1000, 2000, 1000},
      18,
      {{0, 1}},
      {{10000, TKind::Restart, 0, -1, 0, 0, 0, {}}, {10700, TKind::Reconnect, 0, -1, 100, 0, 0, {}}},
      12000},
     true},
    {{"a log added and removed before its first line while A's restart comment waited: no file, no comment",
      2001128,
      {500, 1000, 2000},
      200,
      {{0, 1, 2}},
      {{7000, TKind::EditAddLog, -1, -1, 0, 0, 0, {2, 0, 1}},
       {8000, TKind::HeaderRestart, 0, -1, 0, 500, 0, {}, 3200, 0},
       {8900, TKind::EditRemoveLog, -1, 1, 0, 0, 0, {}}},
      10000},
     true},
    {{"A's receive buffer overflowed (its text ended the log's file), then B restarted: the restart's "
      "comment "
      "waits for the next line",
      2002419,
      {500, 1000, 2000},
      16,
      {{0, 1, 2}},
      {{18000, TKind::Restart, 1, -1, 0, 0, 0, {}},
       {20000, TKind::Overflow, 0, -1, 3000, 0, 0, {}},
       {21500, TKind::FailWrite, -1, 0, 3000, 0, 0, {}}},
      26000},
     true},
    {{"a log added before C's restart was known, its first lines lost to a full disk: its file begins with "
      "the amount of lost lines, then the restart's comment that waited",
      2004012,
      {500, 1000, 1000},
      17,
      {{0, 2}},
      {{11200, TKind::Reconnect, 2, -1, 1000, 880, 0, {}, 1800, 0},
       {11700, TKind::EditAddLog, -1, -1, 0, 0, 0, {1, 2, 0}},
       {13300, TKind::FailWrite, -1, 1, 2000, 0, 0, {}}},
      17000},
     true},
    {{"A's report one report late while B lagged and the log had no line yet: the log tells it after its "
      "first line past it",
      2005380,
      {1000, 1000},
      200,
      {{0, 1}},
      {{0, TKind::Lag, 1, -1, 13000, 0, 0, {}}, {10000, TKind::Late, 0, -1, 0, 0, 0, {}, 0, 1}},
      14000},
     true},
    {{"a log of A alone: A restarted without event and re-opened 0.7 s later; the instant its old clock "
      "never delivered was told in no amount",
      2002231,
      {1000, 2000},
      8,
      {{0}},
      {{14000, TKind::Restart, 0, -1, 0, 0, 0, {}}, {14700, TKind::ReOpen, 0, -1, 9300, 0, 0, {}}},
      24000},
     true},
    {{"a log switched on again while B lags: C, 50 ms off the grid, delivered its report just after the "
      "first instant, which is that instant's, and the first line was skipped",
      2000608,
      {1000, 2000, 2000},
      20,
      {{0, 1, 2}},
      {{3000, TKind::HeaderRestart, 2, -1, 0, 50, 0, {}, 4600, 0},
       {4000, TKind::Lag, 1, -1, 15000, 0, 0, {}},
       {11500, TKind::EditToggle, -1, 0, 700, 0, 0, {}}},
      19000},
     true},
    {{"B restarted without event at its first report and was removed before a second: the log's first line, "
      "which waited only for B's clock to settle, was dropped untold although B had reported it",
      2002593,
      {1000, 2000, 1000},
      10,
      {{0, 1}},
      {{0, TKind::Restart, 1, -1, 0, 0, 0, {}}, {1000, TKind::RemoveSource, 1, -1, 0, 0, 0, {}}},
      2000},
     true},
    {{"A, the main source, lagged 20 s from the start while the full queues of B and C dropped their first "
      "reports: the log began only at their oldest report still queued, 13 of A's instants lost untold",
      2005625,
      {1000, 500, 1000},
      15,
      {{0, 2, 1}},
      {{0, TKind::Lag, 0, -1, 20000, 0, 0, {}}},
      21000},
     true},
    {{"A, the main source, restarted without event at 11 s and B at 13 s: A's line of 11 s, known only once "
      "A's new clock was confirmed, lost B's value of 11 s, which B's old clock had delivered",
      2008765,
      {2000, 500},
      200,
      {{0, 1}},
      {{11000, TKind::Restart, 0, -1, 0, 0, 0, {}}, {13000, TKind::Restart, 1, -1, 0, 0, 0, {}}},
      14000},
     true},
    {{"B restarted without event at 9 s and its settings changed at 10.8 s, before its next reports "
      "decided the fall: the line of 8.5 s that waited for B lost B's value of 8 s to the settings' clear",
      2012205,
      {2000, 1000, 500, 1000},
      200,
      {{0, 1, 2}},
      {{6000, TKind::EditAddLog, -1, -1, 0, 0, 0, {2, 3, 1}},
       {9000, TKind::Restart, 1, -1, 0, 0, 0, {}},
       {10800, TKind::HeaderRestart, 1, -1, 0, 0, 0, {}}},
      12000},
     true},
    {{"A, the main source, lagged while B restarted without event, then B's buffer was cleared: the values "
      "B's old clock left for A's lines are cleared with it",
      2001654,
      {1000, 2000},
      200,
      {{0, 1}},
      {{1000, TKind::Lag, 0, -1, 19000, 0, 0, {}},
       {5000, TKind::Restart, 1, -1, 0, 0, 0, {}},
       {15000, TKind::Clear, 1, -1, 0, 0, 0, {}}},
      21000},
     true},
    {{"A, silent, removed while B's full queue dropped reports that both logs waited with: the log of A "
      "still held B's queue full while the log of B wrote its lines, and told the amount only at the next "
      "report",
      2000175,
      {1000, 500},
      8,
      {{0, 1}, {1, 0}},
      {{5800, TKind::Silent, 0, -1, 19000, 0, 0, {}}, {10000, TKind::RemoveSource, 0, -1, 0, 0, 0, {}}},
      25000},
     true},
    {{"A's transport sent its last 19 reports again 8 s after new settings: the old clock's 8 s report in "
      "that block, which fits the new clock's next instant exactly, was written as the line of 25 s",
      2000285,
      {1000, 500},
      200,
      {{0, 1}},
      {{17000, TKind::HeaderRestart, 0, -1, 0, 0, 0, {}},
       {25000, TKind::Redeliver, 0, -1, 0, 0, 0, {}, 0, 19}},
      26000},
     true},
    {{"B's transport sent B's only report again 0.2 s after it, then B's settings changed: the report sent "
      "again became a new clock's first and the settings' clock a second one, two restarts told",
      2000559,
      {2000, 1000},
      8,
      {{0, 1}},
      {{200, TKind::Redeliver, 1, -1, 0, 0, 0, {}, 0, 4},
       {1000, TKind::HeaderRestart, 1, -1, 0, 0, 0, {}, 4700, 0}},
      2000},
     true},
    {{"a log of A alone: A restarted without event at 16 s and its settings changed at 17 s, the first "
      "report "
      "of the restart alone read: that instant was dropped as a repeat, lost untold",
      2008346,
      {2000, 500},
      200,
      {{0}},
      {{16000, TKind::Restart, 0, -1, 0, 0, 0, {}},
       {17000, TKind::HeaderRestart, 0, -1, 0, 0, 0, {}, 5000, 0}},
      18000},
     true},
    {{"B, re-opened and removed before the log's first line, had reported since the stretch began, but the "
      "re-open had cleared its queue: the log began again after A's newest report, A's instant of 6 s lost "
      "untold",
      2009341,
      {2000, 1000, 500},
      200,
      {{0, 1}},
      {{0, TKind::Overflow, 0, -1, 5000, 0, 0, {}},
       {4000, TKind::ReOpen, 1, -1, 9000, 0, 0, {}},
       {8500, TKind::RemoveSource, 1, -1, 0, 0, 0, {}}},
      13000},
     true},
    {{"A reconnected from 1 s to 8 s, B silent from 2.5 s and removed at 9.7 s, before the log's first "
      "line: the common start of A's new clock waited for B to reach 8 s, which it never would, and A's "
      "line of 8 s, due with a placeholder for B, was lost",
      5001789,
      {2000, 2000},
      23,
      {{0, 1}},
      {{0, TKind::Late, 1, -1, 0, 0, 0, {}},
       {1000, TKind::Reconnect, 0, -1, 7000, 0, 0, {}, 700, 0},
       {2500, TKind::Silent, 1, -1, 14500, 0, 0, {}},
       {9700, TKind::RemoveSource, 1, -1, 0, 0, 0, {}}},
      17000},
     true},
    {{"log C,A,B: A reconnecting from 0 s was removed at 6 s before the log's first line, B's receive "
      "buffer overflowed at 3.9 s: C's lines of 0-4 s waited for B to deliver again, yet were passed as "
      "reached by B's reports that the overflow had cleared",
      5004062,
      {1000, 2000, 2000},
      200,
      {{2, 0, 1}},
      {{0, TKind::Reconnect, 0, -1, 11000, 500, 0, {}},
       {3900, TKind::Overflow, 1, -1, 1500, 0, 0, {}},
       {6000, TKind::RemoveSource, 0, -1, 0, 0, 0, {}}},
      12000},
     true},
    {{"log B,D,C: B's report of 6 s came seven intervals late, at 13 s, and the log was switched off at "
      "13.8 s before B's next report: the late report's amount was told after the line of 13 s the "
      "switch-off wrote, where the next report would have told it before",
      5004166,
      {1000, 1000, 2000, 2000},
      200,
      {{1, 3, 2}},
      {{6000, TKind::Late, 1, -1, 0, 0, 0, {}, 0, 7}, {13800, TKind::EditToggle, -1, 0, 1200, 0, 0, {}}},
      16000},
     true},
    {{"A (0.5 s) reconnected at 4 s and re-opened at 5 s before its new clock's first report: the "
      "re-open counted the old clock's instants of 4 and 4.5 s, after the reconnect had ended it, as "
      "never read",
      5019665,
      {500, 1000, 2000},
      16,
      {{0, 1, 2}},
      {{4000, TKind::Reconnect, 0, -1, 300, 790, 0, {}}, {5000, TKind::ReOpen, 0, -1, 300, 0, 0, {}}},
      7000},
     true},
    {{"B re-opened from 1 s to 4 s, its new clock 50 ms before A's grid of 2 s; log A,B removed at 6.8 s: "
      "the common start of 6 s waited for B's next report, of 6.95 s, although its report of 5.95 s, within "
      "the "
      "stamps' slack, serves that instant, and the line of 6 s was never written",
      5003062,
      {2000, 1000},
      10,
      {{0, 1}},
      {{0, TKind::HeaderRestart, 0, -1, 0, 0, 0, {}, 2800, 0},
       {1000, TKind::ReOpen, 1, -1, 3000, 950, 0, {}, 2800, 0},
       {6800, TKind::EditRemoveLog, -1, 0, 0, 0, 0, {}}},
      8000},
     true},
    {{"D reconnected from 1 s to 7 s, its start handed over 1000 ms late (half its interval of 2 s); the "
      "disk full from 4 s to 8 s: the start, which agrees with the first report's stamp, was taken as "
      "contradicting it by the doubles' rounding, and the lines that waited for D stayed held until "
      "after the disk had room instead of being counted",
      2010548,
      {2000, 500, 2000, 2000},
      200,
      {{0, 1, 3, 2}},
      {{1000, TKind::Reconnect, 3, -1, 6000, 0, 0, {}, 1000, 0},
       {4000, TKind::FailWrite, -1, 0, 4000, 0, 0, {}}},
      9000},
     true},
    {{"A re-opened from 6 s to 7.7 s, its start handed over 500 ms late (half its interval), A's receive "
      "buffer overflowed at 12 s: the session's start, kept for the clock, lay one tolerance and the "
      "doubles' rounding off its anchor and was taken for a new clock (\"device time started again at "
      "7000 ms\")",
      2011058,
      {1000, 500, 1000},
      200,
      {{0, 1, 2}},
      {{6000, TKind::ReOpen, 0, -1, 1700, 0, 0, {}, 500, 0}, {12000, TKind::Overflow, 0, -1, 2000, 0, 0, {}}},
      15000},
     true},
    {{"D (0.5 s) restarted without event at 11 s and its new clock's first report came after its second: "
      "the report of 0 ms was taken for yet another clock's start and the new clock's report of 500 ms "
      "dropped as a repeat of the clock before (untold in the log D,C,A)",
      5010255,
      {1000, 500, 1000, 500},
      9,
      {{0, 3}},
      {{4000, TKind::EditAddLog, -1, -1, 0, 0, 0, {3, 2, 0}},
       {11000, TKind::Restart, 3, -1, 0, 0, 0, {}},
       {11000, TKind::Late, 3, -1, 0, 0, 0, {}}},
      12000},
     true},
    {{"A restarted without event while B's full queue dropped: the lines after the restart began with B's "
      "report the log of B had already written counted as unused, so B's queue had room one line late and "
      "its amount stood after the next line",
      2012220,
      {500, 200},
      9,
      {{0, 1}, {1, 0}},
      {{14000, TKind::Restart, 0, -1, 0, 560, 0, {}}},
      15000},
     true},
    {{"a log of B and A; a log of A and B added while A lagged: the new log held B's reports queued before "
      "it began until its first line, so B's full queue had room, and told its amount, three lines late",
      2018043,
      {1000, 1000},
      6,
      {{1, 0}},
      {{22000, TKind::Lag, 0, -1, 7000, 0, 0, {}}, {25500, TKind::EditAddLog, -1, -1, 0, 0, 0, {0, 1}}},
      29000},
     true},
    {{"D's overflow ended the file of the log of B, C and D, whose lines go on: the reports of C they had "
      "used counted as unused again, so C's full queue, which the log of C, B and A needed while A was "
      "re-opened, had room, and told its amount, only once D delivered again",
      2005989,
      {1000, 1000, 1000, 1000},
      6,
      {{2, 1, 0}, {1, 2, 3}},
      {{3000, TKind::ReOpen, 0, -1, 9000, 0, 0, {}}, {8000, TKind::Overflow, 3, -1, 5000, 0, 0, {}}},
      13000},
     true},
    {{"A restarted without event at 8.4 s; at 16.9 s its transport sent its last 11 reports again: the old "
      "clock's 8 s report, read 70 ms before the new clock's 8000 ms was due, was written as that instant",
      2005717,
      {1000, 1000, 1000},
      200,
      {{0, 1, 2}},
      {{8400, TKind::Restart, 0, -1, 0, 570, 0, {}}, {16900, TKind::Redeliver, 0, -1, 0, 0, 0, {}, 0, 11}},
      18000},
     true},
    {{"A restarted without event at 11 s and its settings changed at 12 s, the restart's one report read "
      "when the old clock's next was due: it was taken for the first of the settings' clock, and its line, "
      "waiting for a second read to settle its anchor, dropped as of the old time",
      2014275,
      {1000, 1000, 1000},
      200,
      {{0, 1, 2}},
      {{11000, TKind::Restart, 0, -1, 0, 0, 0, {}}, {12000, TKind::HeaderRestart, 0, -1, 0, 0, 0, {}}},
      13000},
     true},
    {{"A restarted without event at 8 s and at 10 s; at 16 s its transport sent its last 20 reports again: "
      "those of the clock two restarts back, above the newest, were taken as the present clock's",
      2006763,
      {1000, 500},
      200,
      {{0, 1}},
      {{8000, TKind::Restart, 0, -1, 0, 0, 0, {}},
       {10000, TKind::Restart, 0, -1, 0, 0, 0, {}},
       {16000, TKind::Redeliver, 0, -1, 0, 0, 0, {}, 0, 20}},
      17000},
     true},
    {{"two logs added one after the other while C's overflow held the log of A, B and C: the second's "
      "rebuild counted the reports the first had passed as unused again, so A's full queue had room, and "
      "told its amount, only after the lines the first log had no use for",
      2010627,
      {1000, 1000, 2000},
      10,
      {{0, 1, 2}},
      {{8000, TKind::Overflow, 2, -1, 13000, 0, 0, {}},
       {14500, TKind::EditAddLog, -1, -1, 0, 0, 0, {0, 2, 1}},
       {14500, TKind::EditAddLog, -1, -1, 0, 0, 0, {0, 2}}},
      21000},
     true},
    {{"C's queue cleared at 12 s, A reconnected at 12.1 s: the line of 12 s, whose reports were all there, "
      "waited for four of C's reports (one per 0.5 s of the line's 2 s), and A's reconnect cleared it",
      2015653,
      {2000, 2000, 500},
      200,
      {{0, 2, 1}},
      {{12000, TKind::Clear, 2, -1, 0, 0, 0, {}}, {12100, TKind::Reconnect, 0, -1, 8900, 0, 0, {}}},
      21000},
     true},
    {{"D restarted without event at 1.9 s and a source was added before D's new clock was confirmed: the "
      "rebuild placed D's queued reports of the old clock on the new clock's anchor, and the line of 2 s "
      "held D's value of 0 s",
      2019771,
      {2000, 2000, 1000, 1000},
      200,
      {{0, 3}},
      {{1900, TKind::Restart, 3, -1, 0, 60, 0, {}}, {3000, TKind::AddSource, -1, -1, 0, 0, 1000, {}}},
      4000},
     true},
    {{"D re-opened at 0 s, 0.5 s off C's grid of 2 s; log D,A,C switched off at 4 s: its first line, of "
      "2.5 s, was written at once with C's value of 2 s although C had not yet passed 2.5 s (a later line "
      "waits for that), so the stretch switched off before C's next report wrote lines it never owed",
      5000151,
      {500, 2000, 2000, 1000},
      16,
      {{3, 0, 2}},
      {{0, TKind::ReOpen, 3, -1, 500, 0, 0, {}}, {4000, TKind::EditToggle, -1, 0, 5000, 0, 0, {}}},
      10000},
     true},
    {{"A restarted at 0 s 510 ms off B's grid of 2 s, so the common start of A,B is 2 s; A's anchor, told "
      "better by its later reports while the first line waited for B, set A's start back to its device "
      "ms 0, and the first line was A's 0.51 s, before the common start",
      5003943,
      {500, 2000},
      17,
      {{0, 1}},
      {{0, TKind::Restart, 0, -1, 0, 510, 0, {}}},
      1000},
     true},
    {{"log B,C,A,D added at 4 s; A lagged from then and was removed at 9.5 s before the log's first line: "
      "the log began anew after B's newest report, so C's report of 8 s, delivered before, could serve no "
      "line and the line of 9 s, still waiting for C when A left, was lost",
      5008239,
      {1000, 1000, 2000, 1000},
      200,
      {{0, 1, 2}},
      {{4000, TKind::EditAddLog, -1, -1, 0, 0, 0, {1, 2, 0, 3}},
       {4000, TKind::Lag, 0, -1, 11000, 0, 0, {}},
       {9500, TKind::RemoveSource, 0, -1, 0, 0, 0, {}}},
      16000},
     true},
    {{"log C,A,B: B lagged from 0 s, A fell silent at 8 s and B was removed at 8.5 s before the log's "
      "first line: C's line of 8 s, which waited for A, was passed with those B never reported",
      5006467,
      {1000, 500, 2000},
      16,
      {{2, 0, 1}},
      {{0, TKind::Lag, 1, -1, 13000, 0, 0, {}},
       {8000, TKind::Silent, 0, -1, 5000, 0, 0, {}},
       {8500, TKind::RemoveSource, 1, -1, 0, 0, 0, {}}},
      13000},
     true},
    {{"logs A,B and B,A: B reconnected from 8 s to 15 s while A's queue of 8 filled, a source was added at "
      "16 s: "
      "the rebuild forgot the reports the log of A,B had written, so A's full queue kept them and dropped "
      "A's "
      "report of 17 s, and the amount was told a line late",
      7000011,
      {1000, 2000},
      8,
      {{0, 1}, {1, 0}},
      {{8000, TKind::Reconnect, 1, -1, 7000, 290, 0, {}}, {16000, TKind::AddSource, -1, -1, 0, 0, 500, {}}},
      17000},
     true},
    {{"B (0.5 s) got new measurement settings at 6 s, its start handed over 4.2 s late, and its transport "
      "sent its last two reports again at once: the old clock's 5 s was taken for the new clock's first "
      "report, and the new clock's own first report, a fall below it, told a second restart",
      9006064,
      {1000, 500},
      17,
      {{0, 1}},
      {{6000, TKind::HeaderRestart, 1, -1, 0, 0, 0, {}, 4200, 0},
       {6000, TKind::Redeliver, 1, -1, 0, 0, 0, {}, 0, 2}},
      7000},
     true},
    {{"log B,C: C's overflow from 1 s ended the file while B's queue of 8 filled and dropped, B re-opened at "
      "14 s, the log switched off at 16 s: the amount of B's drops went to the message list only, not to the "
      "end of the last file with the comments that waited",
      9002066,
      {2000, 1000, 1000},
      8,
      {{1, 2}},
      {{1000, TKind::Overflow, 2, -1, 14000, 0, 0, {}},
       {14000, TKind::ReOpen, 1, -1, 4000, 240, 0, {}, 4400, 0},
       {16000, TKind::EditToggle, -1, 0, 0, 0, 0, {}}},
      18000},
     true},
    {{"log B,A,C: A reconnecting from 3 s while B's queue of 16 filled; a log of B alone added and A removed "
      "at 11.5 s: the added log, which reads B's newest reports, held the reports queued before it until its "
      "first line, so B's full queue told its amount after the next report instead of where the lines made "
      "room",
      9019755,
      {2000, 500, 2000},
      16,
      {{1, 0, 2}},
      {{3000, TKind::Reconnect, 0, -1, 17000, 0, 0, {}},
       {11500, TKind::EditAddLog, -1, -1, 0, 0, 0, {1}},
       {11500, TKind::RemoveSource, 0, -1, 0, 0, 0, {}}},
      21000},
     true},
    // A report sent again and another measurement share device ms and
    // stamp, or the copy fits the new clock exactly; only their payloads
    // tell them apart, and one payload alone proves nothing (a device's
    // values may repeat with its device time).
    {{"B (2 s) got new measurement settings at 2 s, the new clock starting at once, and its transport sent "
      "its last reports again in the same millisecond: the old clock's only report, sent again, is taken "
      "for the new clock's first, B's value of 0 s in the line of 2 s",
      16063140,
      {2000, 2000, 1000},
      9,
      {{0, 1}},
      {{2000, TKind::HeaderRestart, 1, -1, 0, 0, 0, {}}, {2000, TKind::Redeliver, 1, -1, 0, 0, 0, {}, 0, 6}},
      3000},
     true},
    {{"A (2 s), the main source, restarted without event at 1 s just as its transport sent its last reports "
      "again: the old clock's report of 0 s, sent again, is taken for the new clock's first",
      16335666,
      {2000, 1000},
      200,
      {{0, 1}},
      {{1000, TKind::Redeliver, 0, -1, 0, 0, 0, {}, 0, 2}, {1000, TKind::Restart, 0, -1, 0, 0, 0, {}}},
      2000},
     true},
    {{"A, the main source, restarted without event at 2 s and at 3 s its transport sent its last two "
      "reports again, the old clock's 1000 and the new clock's 0: the copy of the old 1000 fits the new "
      "clock exactly and is taken for its 1000, A's instant of 1 s written again at 3 s",
      16384017,
      {1000, 1000},
      200,
      {{0, 1}},
      {{2000, TKind::Restart, 0, -1, 0, 0, 0, {}}, {3000, TKind::Redeliver, 0, -1, 0, 0, 0, {}, 0, 2}},
      4000},
     true},
    {{"A, the main source, restarted without event at 9 s and at 12 s its transport sent its last nine "
      "reports again, across the restart: the old clock's 3000 fits the new clock's next report exactly "
      "and confirms the restart with it, A's instant of 3 s written at 12 s",
      16102197,
      {1000, 2000, 500},
      21,
      {{0, 1}},
      {{9000, TKind::Restart, 0, -1, 0, 0, 0, {}}, {12000, TKind::Redeliver, 0, -1, 0, 0, 0, {}, 0, 9}},
      13000},
     true},
    {{"A (2 s), the main source, restarted without event at 9 s and at 13 s, each clock starting 0.67 s "
      "later, and at 14.8 s its transport sent the clock of 9 s's 2000 and the new 0 again: the copy of 2000 "
      "was taken into the new clock, its anchor 0.87 s early, B's value of 12 s in the line of 13.67 s",
      16009647,
      {2000, 1000, 1000, 1000},
      8,
      {{0, 1}},
      {{9000, TKind::Restart, 0, -1, 0, 670, 0, {}},
       {13000, TKind::Restart, 0, -1, 0, 670, 0, {}},
       {14800, TKind::Redeliver, 0, -1, 0, 0, 0, {}, 0, 2}},
      16000},
     true},
    {{"A, the main source, restarted without event at 11 s, 19 s and 20 s, the last two clocks 0.71 s off "
      "the "
      "instant, and at 21 s its transport sent its last 13 reports again, across the restarts: the copy of "
      "the "
      "clock of 11 s's first report stood in the line of 20.71 s",
      2148990,
      {1000, 500},
      8,
      {{0, 1}},
      {{11000, TKind::Restart, 0, -1, 0, 0, 0, {}},
       {19000, TKind::Restart, 0, -1, 0, 710, 0, {}},
       {20000, TKind::Restart, 0, -1, 0, 710, 0, {}},
       {21000, TKind::Redeliver, 0, -1, 0, 0, 0, {}, 0, 13}},
      22000},
     true},
    {{"A, the main source, restarted without event at 2 s, its transport sent the new clock's first report "
      "again at 3 s, and A restarted again at 4 s: the copy was taken for a fall to it, and the clock of 2 s "
      "for repeats, A's instants of 2 s and 3 s missing, unannounced",
      16192679,
      {1000, 1000, 2000, 2000},
      8,
      {{0}},
      {{2000, TKind::Restart, 0, -1, 0, 0, 0, {}},
       {3000, TKind::Redeliver, 0, -1, 0, 0, 0, {}, 0, 1},
       {4000, TKind::Restart, 0, -1, 0, 0, 0, {}}},
      5000},
     true},
    {{"A (0.5 s), the main source, restarted without event at 4 s and at 5 s, its receive buffer overflowing "
      "for 1.3 s, and at 8 s its transport sent its last six reports again, the clock of 4 s's 0 and 500 "
      "among them: those two were announced as late reports",
      16004136,
      {500, 500, 1000},
      200,
      {{0, 1, 2}},
      {{4000, TKind::Restart, 0, -1, 0, 0, 0, {}},
       {5000, TKind::Restart, 0, -1, 0, 0, 0, {}},
       {5000, TKind::Overflow, 0, -1, 1300, 0, 0, {}},
       {8000, TKind::Redeliver, 0, -1, 0, 0, 0, {}, 0, 6}},
      9000},
     true},
    {{"A, the main source, reconnected at 7 s for 1.5 s and was silent from 10 s for 3 s, and at 14 s its "
      "transport sent its last six reports again, three of them the old clock's: the old 4000, below the new "
      "clock's newest and never delivered on it, was announced as a late report",
      16092241,
      {1000, 500},
      15,
      {{0, 1}},
      {{7000, TKind::Reconnect, 0, -1, 1500, 0, 0, {}},
       {10000, TKind::Silent, 0, -1, 3000, 0, 0, {}},
       {14000, TKind::Redeliver, 0, -1, 0, 0, 0, {}, 0, 6}},
      15000},
     true},
    {{"A, the main source, got new measurement settings at 1 s with a clock starting 0.72 s later, and its "
      "transport sent the old clock's only report again at 1 s: the copy begins the new clock, and the new "
      "clock's own first report tells a second restart (\"1 reports of the old time dropped\")",
      16009838,
      {1000, 1000, 2000, 1000},
      200,
      {{0, 1, 2}},
      {{1000, TKind::HeaderRestart, 0, -1, 0, 720, 0, {}, 1200, 0},
       {1000, TKind::Redeliver, 0, -1, 0, 0, 0, {}, 0, 10}},
      2000},
     true},
    {{"A (2 s) was removed at 1.5 s, before the first line of log BCA, C's clock 10 ms before the instants "
      "since new measurement settings at 0 s: B's instant of 1 s lay before the common start A left (2 s) "
      "and was passed, and the start found again without A made it the first line, with C's value of 0.99 s",
      16330507,
      {2000, 1000, 1000},
      17,
      {{1, 2, 0}},
      {{0, TKind::HeaderRestart, 2, -1, 0, 990, 0, {}}, {1500, TKind::RemoveSource, 0, -1, 0, 0, 0, {}}},
      3000},
     true},
    {{"C, the main source (2 s), got new measurement settings at 2 s with a start 1.9 s late, and B, silent "
      "from 0 s, was removed at 3 s before the first line: the removal passed C's instant of 2 s while its "
      "new clock had one report, too few to place it in time; it is the first line once C's next report "
      "places it",
      16247049,
      {1000, 1000, 2000},
      12,
      {{2, 0, 1}},
      {{0, TKind::Silent, 1, -1, 6000, 0, 0, {}},
       {2000, TKind::HeaderRestart, 2, -1, 0, 0, 0, {}, 1900, 0},
       {3000, TKind::RemoveSource, 1, -1, 0, 0, 0, {}}},
      7000},
     true},
    {{"C got new measurement settings at 0 s with a clock 20 ms before the instants and was silent from 1 s "
      "to 12 s, and B (2 s) was removed at 2.1 s: the common start of 2 s, which C had not reached, had "
      "moved A's records to it, so the start found again without B stayed at 2 s and A's instant of 1.5 s "
      "was never written",
      16037456,
      {500, 2000, 1000},
      200,
      {{0, 2, 1}},
      {{0, TKind::HeaderRestart, 2, -1, 0, 980, 0, {}},
       {1000, TKind::Silent, 2, -1, 11000, 0, 0, {}},
       {2100, TKind::RemoveSource, 1, -1, 0, 0, 0, {}}},
      12000},
     true},
    {{"A, the main source, re-opened at 0 s with its clock 0.6 s off the grid, B (0.5 s) restarted without "
      "event at 1.5 s, C was silent from 3 s to 23 s, and B was removed at 13 s: B had delivered since the "
      "stretch began before its restart, so it held no instant for want of its reports, and A's instant of "
      "1.6 s, passed for lying before the common start, stays passed (the first line is A's 2.6 s)",
      16192864,
      {1000, 500, 1000},
      200,
      {{0, 1, 2}},
      {{0, TKind::ReOpen, 0, -1, 600, 0, 0, {}, 3000, 0},
       {1500, TKind::Restart, 1, -1, 0, 560, 0, {}},
       {3000, TKind::Silent, 2, -1, 20000, 0, 0, {}},
       {13000, TKind::RemoveSource, 1, -1, 0, 0, 0, {}}},
      24000},
     true},
    {{"C, reconnecting from 0 s to 3 s, and B (2 s) were removed at 1.5 s, before the first line of log "
      "ADBC: A's instant of 0 s, passed for want of C's reports when C left, is decided again when B leaves "
      "having delivered, and is the first line, with D's value (it was never written)",
      16372024,
      {1000, 2000, 2000, 2000},
      200,
      {{0, 3, 1, 2}},
      {{0, TKind::Reconnect, 2, -1, 3000, 0, 0, {}, 2500, 0},
       {1500, TKind::RemoveSource, 2, -1, 0, 0, 0, {}},
       {1500, TKind::RemoveSource, 1, -1, 0, 0, 0, {}}},
      4000},
     true},
    {{"C restarted without event at 13 s, its grid 10 ms before A's instants, and again at 15 s, on A's "
      "instant: the line of 15 s held C's value of 14.99 s, measured before the new clock's first report "
      "that C held when the line was written (the new clock's report of the instant, unplaced: a "
      "placeholder)",
      16148078,
      {1000, 2000, 1000},
      200,
      {{0, 2}},
      {{13000, TKind::Restart, 2, -1, 0, 990, 0, {}}, {15000, TKind::Restart, 2, -1, 0, 0, 0, {}}},
      16000},
     true},
    {{"log BA, A (2 s) restarted without event at 5 s, its grid 10 ms before B's instants, and again at "
      "14 s, on B's instant: the line of 14 s held A's value of 13.99 s",
      16209383,
      {2000, 2000},
      200,
      {{1, 0}},
      {{5000, TKind::Restart, 0, -1, 0, 990, 0, {}}, {14000, TKind::Restart, 0, -1, 0, 0, 0, {}}},
      15000},
     true},
    {{"A restarted without event at 9 s, its grid 30 ms after the whole seconds, and B (on the whole "
      "seconds) at 17 s, its new clock 60 ms after them: B's new clock's first report, 30 ms after A's "
      "instant of 17.03 s, measured that instant, but the line was judged on B's old grid, taken as A's, "
      "and B's old clock held to have ended before it (a placeholder)",
      16150659,
      {500, 1000},
      14,
      {{0, 1}},
      {{9000, TKind::Restart, 0, -1, 0, 30, 0, {}}, {17000, TKind::Restart, 1, -1, 0, 60, 0, {}}},
      18000},
     true},
    {{"B restarted without event at 4 s, silent from 4.3 s to 8.3 s, and restarted again at 9 s: its "
      "report of device ms 4000, read at 8.72 s behind the silence, was the first clock's only known report, "
      "not the old clock's (read 4.72 s after that clock measured 4000), yet stood in the line of 4 s",
      16141508,
      {2000, 1000, 1000, 1000},
      200,
      {{0, 2, 1, 3}},
      {{4000, TKind::Restart, 1, -1, 0, 720, 0, {}},
       {4300, TKind::Silent, 1, -1, 4000, 0, 0, {}},
       {9000, TKind::Restart, 1, -1, 0, 720, 0, {}}},
      10000},
     true},
    {{"B (2 s) restarted without event at 5 s and again at 7 s, silent until 8 s: its second clock's "
      "reports from device ms 2000 on came at its device ms' pace but 2 s later than the first clock's "
      "single report, were taken for copies of the old clock, and B's values of 13.5 s on stood in the "
      "lines of 6 s on",
      16355517,
      {2000, 2000},
      200,
      {{0, 1}},
      {{5000, TKind::Restart, 1, -1, 0, 510, 0, {}},
       {7000, TKind::Restart, 1, -1, 0, 510, 0, {}},
       {7000, TKind::Silent, 1, -1, 1000, 0, 0, {}}},
      9000},
     true},
    // The rows of C restarting on A's instant at 15 s and of log BA above
    // made lines wait for a source's held reports; the three below keep that
    // wait where it belongs.
    {{"B got new settings at 2 s with a start 1.1 s late and restarted without event at 4 s: the line of "
      "2 s waited for B's clock to settle, not for its held reports, and comes after the restart is told",
      16058609,
      {2000, 2000},
      200,
      {{0, 1}},
      {{2000, TKind::HeaderRestart, 1, -1, 0, 0, 0, {}, 1100, 0}, {4000, TKind::Restart, 1, -1, 0, 0, 0, {}}},
      5000},
     true},
    {{"C, its grid 40 ms before A's instants, sent a late report at 17 s and log ACB's folder failed at "
      "19.5 s: a late report is no new clock's first (of no device time a clock begins with), the line of "
      "19 s does not wait for what it is and is written before the failure",
      16005845,
      {500, 500, 1000, 1000},
      200,
      {{0, 2, 1}},
      {{12000, TKind::HeaderRestart, 2, -1, 0, 960, 0, {}},
       {17000, TKind::Late, 2, -1, 0, 0, 0, {}},
       {19500, TKind::FailOpen, -1, 0, 1500, 0, 0, {}}},
      21000},
     true},
    {{"B sent its report of 0 s again at once and A's settings changed at 3 s: B's grid lies on A's, its "
      "value of 2 s was measured at the instant itself, and the line of 2 s waits for no report B holds",
      16003087,
      {2000, 2000, 1000},
      200,
      {{0, 1, 2}},
      {{0, TKind::Repeat, 1, -1, 0, 0, 0, {}}, {3000, TKind::HeaderRestart, 0, -1, 0, 0, 0, {}}},
      4000},
     true},
    {{"B got new settings at 6 s and again at 8 s (its start handed over 3.4 s late); at 9 s its transport "
      "sent its last two reports again, the first clock's 7 s and the new clock's first: the copy of 7 s was "
      "taken for the new clock's next report and stood in the line of 9 s, B's own report of 9 s dropped",
      16172770,
      {1000, 1000},
      200,
      {{0, 1}},
      {{6000, TKind::HeaderRestart, 1, -1, 0, 0, 0, {}},
       {8000, TKind::HeaderRestart, 1, -1, 0, 0, 0, {}, 3400, 0},
       {9000, TKind::Redeliver, 1, -1, 0, 0, 0, {}, 0, 2}},
      10000},
     true},
    {{"B restarted without event at 1 s while its receive buffer overflowed until 2 s, losing the new "
      "clock's first report: its next device ms, the old clock's next, came one interval late and was taken "
      "for the old clock's read late, B's value of each instant in the line of the instant before",
      16101889,
      {200, 1000},
      200,
      {{0, 1}},
      {{1000, TKind::Restart, 1, -1, 0, 0, 0, {}}, {1000, TKind::Overflow, 1, -1, 1000, 0, 0, {}}},
      3000},
     true},
    {{"A (2 s) restarted without event at 1 s while its receive buffer overflowed until 10 s: its report of "
      "11 s came half an interval late on the old clock, was taken for that clock's, and A's values stood "
      "one second before their instants",
      16210915,
      {2000, 1000},
      200,
      {{0, 1}},
      {{1000, TKind::Restart, 0, -1, 0, 0, 0, {}}, {1000, TKind::Overflow, 0, -1, 9000, 0, 0, {}}},
      10000},
     true},
    {{"log AC: A got new settings at 10 s (its start handed over 2.2 s late) and restarted without event at "
      "14.59 s; at 14.7 s its transport sent its last ten reports again, the first clock's 5 s first: that "
      "copy fitted the second clock's instant of 15 s, was taken for it, and A's value of 5 s stood in the "
      "line of 15 s",
      16035350,
      {1000, 2000, 500},
      200,
      {{0, 2}},
      {{10000, TKind::HeaderRestart, 0, -1, 0, 0, 0, {}, 2200, 0},
       {14000, TKind::Restart, 0, -1, 0, 590, 0, {}},
       {14700, TKind::Redeliver, 0, -1, 0, 0, 0, {}, 0, 10}},
      16000},
     true},
    {{"C re-opened at 3.7 s and restarted without event at 5 s, its report of 5 s sent again behind the "
      "next: the copy was taken for a fall again, the restart's first report dropped as a repeat, and the "
      "file told C's time started again at 1000 ms",
      16075842,
      {2000, 1000, 1000},
      200,
      {{0, 1, 2}},
      {{2800, TKind::ReOpen, 2, -1, 900, 0, 0, {}, 4600, 0},
       {5000, TKind::Restart, 2, -1, 0, 0, 0, {}},
       {5000, TKind::Repeat, 2, -1, 0, 0, 0, {}}},
      6000},
     true},
    {{"log ABC, queues of 10 reports: B got new settings at 6 s (its start handed over 2.3 s late) and "
      "re-opened at 8 s for 8 s (2.2 s late): the wait for the first clock's anchor had run out its bound, "
      "so the re-opened clock's single report paired B's value at once; each clock's wait is bounded on "
      "its own",
      16313000,
      {2000, 2000, 1000},
      10,
      {{0, 1, 2}},
      {{6000, TKind::HeaderRestart, 1, -1, 0, 0, 0, {}, 2300, 0},
       {8000, TKind::ReOpen, 1, -1, 8000, 0, 0, {}, 2200, 0}},
      17000},
     true},
    {{"log AB: A (2 s) had measured only its first report when it restarted without event at 2.46 s; the new "
      "clock's report of 2000 ms came at 4.46 s with its report of 0 ms behind it in that read: the file "
      "told A's time started again at 0 ms and dropped the report of 2000 ms as late, where the one read "
      "after it, of 0 ms, was the late one",
      16184086,
      {2000, 500},
      200,
      {{0, 1}},
      {{2000, TKind::Restart, 0, -1, 0, 460, 0, {}}, {2000, TKind::Late, 0, -1, 0, 0, 0, {}}},
      3000},
     true},
    {{"log ACB: A, the main source, lagged until 9 s; C restarted without event at 8 s while its receive "
      "buffer overflowed until 10 s: the first line waited for the new clock's first report, though C had "
      "delivered since the log began, and A's instant of 8 s (C's column a placeholder) was not written",
      16371676,
      {2000, 1000, 1000},
      200,
      {{0, 2, 1}},
      {{0, TKind::Lag, 0, -1, 9000, 0, 0, {}},
       {8000, TKind::Restart, 2, -1, 0, 0, 0, {}},
       {8000, TKind::Overflow, 2, -1, 2000, 0, 0, {}}},
      10000},
     true},
    {{"log AB: A's report of 2 s came five reports late, at 7 s, after the log's definition was set again at "
      "5 s; A was removed at 8 s, before its next report told the late one: the first stretch's file lacked "
      "A's instant of 2 s without an amount",
      16232937,
      {1000, 1000},
      200,
      {{0, 1}},
      {{2000, TKind::Late, 0, -1, 0, 0, 0, {}, 0, 5},
       {5000, TKind::EditChange, -1, 0, 0, 0, 0, {}},
       {8000, TKind::RemoveSource, 0, -1, 0, 0, 0, {}}},
      9000},
     true},
    {{"log B: B's report of 10 s came two reports late, the log was removed at 12.5 s and B at 15 s, before "
      "its next report told the late one: it is told at the end of the removed log's file (the model told "
      "only logs that still had B)",
      16294774,
      {1000, 2000, 1000},
      200,
      {{1}},
      {{9000, TKind::Late, 1, -1, 0, 0, 0, {}, 0, 2},
       {12500, TKind::EditRemoveLog, -1, 0, 0, 0, 0, {}},
       {15000, TKind::RemoveSource, 1, -1, 0, 0, 0, {}}},
      16000},
     true},
    {{"log ABC, queues of 17 reports: B got new settings at 0 s (its start handed over 0.9 s late) and was "
      "removed at 1 s while its clock had the reports of one read; A's next report came late and the log was "
      "removed at 2 s: the line of 0 s, which had waited for B's anchor alone, was never written",
      16142729,
      {1000, 1000, 2000},
      17,
      {{0, 1, 2}},
      {{0, TKind::HeaderRestart, 1, -1, 0, 0, 0, {}, 900, 0},
       {100, TKind::Late, 0, -1, 0, 0, 0, {}},
       {1000, TKind::RemoveSource, 1, -1, 0, 0, 0, {}},
       {2000, TKind::EditRemoveLog, -1, 0, 0, 0, 0, {}}},
      3000},
     true},
    {{"log AB: B (2 s) restarted without event at 2 s, its first report late behind its second (read at 4 s, "
      "too late for the old clock), and B reconnected at 6 s before a next report told: the second report "
      "stood as the old clock's in the line of 2 s, its value measured at 4 s",
      3967021,
      {500, 2000},
      200,
      {{0, 1}},
      {{2000, TKind::Restart, 1, -1, 0, 0, 0, {}},
       {2000, TKind::Late, 1, -1, 0, 0, 0, {}},
       {6000, TKind::Reconnect, 1, -1, 2000, 0, 0, {}, 300, 0}},
      9000},
     true},
    {{"log ACBD: A, the main source, restarted without event at 1 s while its receive buffer overflowed "
      "until 5 s, and again at 6 s: its report of 4000 ms, held behind the gap, was decided late with the "
      "restart that followed and counted on the new clock; the amount came six lines after the new clock's "
      "first line instead of right after it",
      2506301,
      {1000, 500, 500, 2000},
      200,
      {{0, 2, 1, 3}},
      {{1000, TKind::Restart, 0, -1, 0, 0, 0, {}},
       {1000, TKind::Overflow, 0, -1, 4000, 0, 0, {}},
       {6000, TKind::Restart, 0, -1, 0, 0, 0, {}}},
      7000},
     true},
    {{"logs ACD and DBC, queues of 8 reports: C silent from 5 s to 20 s while D's queue filled, C restarted "
      "without event at 20 s and its buffer was cleared at 23 s: the lines before C's new clock waited for a "
      "report of C its emptied queue would never hold; the amount of D's drops came a line early in log DBC",
      16246771,
      {1000, 1000, 1000, 500},
      8,
      {{0, 2, 3}, {3, 1, 2}},
      {{5000, TKind::Silent, 2, -1, 15000, 0, 0, {}},
       {20000, TKind::Restart, 2, -1, 0, 0, 0, {}},
       {23000, TKind::Clear, 2, -1, 0, 0, 0, {}}},
      24000},
     true},
    {{"log BC: the definition set again at 1 s while B lagged until 7 s; C's overflow from 4.5 s emptied its "
      "queue and C was removed at 8 s: the line of 1 s, where C's value would have been the one it delivered "
      "before the stretch, was written as the stretch's first",
      16157541,
      {2000, 1000, 2000},
      18,
      {{1, 2}},
      {{1000, TKind::EditChange, -1, 0, 0, 0, 0, {}},
       {1000, TKind::Lag, 1, -1, 6000, 0, 0, {}},
       {4500, TKind::Overflow, 2, -1, 10500, 0, 0, {}},
       {8000, TKind::RemoveSource, 2, -1, 0, 0, 0, {}}},
      15000},
     true},
    {{"a log of A alone: A reconnected at 1 s (its start handed over 0.9 s late) and at 2 s, before the new "
      "clock's first report, its transport sent its reports again, the old clock's report of 0 ms first: the "
      "copy was written at once as the new clock's first line, the instant of 0 s twice in the log",
      16343408,
      {1000, 2000, 1000},
      200,
      {{0}},
      {{1000, TKind::Reconnect, 0, -1, 700, 710, 0, {}, 900, 0},
       {2000, TKind::Redeliver, 0, -1, 0, 0, 0, {}, 0, 8}},
      3000},
     true},
    {{"B (0.5 s) restarted without event at 18 s and again at 20 s, silent until 22 s: its device ms after "
      "the "
      "silence, above the second clock's newest and delivered by the first clock with other values, were "
      "taken "
      "for the second clock read 1.86 s late, and every later line held B's value of 1.59 s after its "
      "instant",
      16361907,
      {2000, 500, 1000},
      200,
      {{0, 1, 2}},
      {{18000, TKind::Restart, 1, -1, 0, 230, 0, {}},
       {20000, TKind::Restart, 1, -1, 0, 90, 0, {}},
       {20000, TKind::Silent, 1, -1, 2000, 0, 0, {}}},
      22000},
     true},
    {{"log AB (2 s): A restarted without event at 1 s, its first report read late behind its second, which "
      "came exactly one second late for the old clock: taken for the old clock's, A's value of 3 s stood "
      "beside "
      "B's of 2 s and the instant of 1 s was lost without a word",
      16091595,
      {2000, 2000},
      200,
      {{0, 1}},
      {{1000, TKind::Restart, 0, -1, 0, 0, 0, {}}, {1000, TKind::Late, 0, -1, 0, 0, 0, {}}},
      2000},
     true},
    {{"log ABC: B (0.2 s) restarted without event at 11.6 s and at 13 s, its grid 40 ms after A's instants: "
      "the line of 13 s, which waited for B's new clock, held the old clock's value of 12.84 s, 160 ms "
      "before it, where B's report of the instant (13.04 s on the old grid) was never measured (the old "
      "clock's values kept for waiting lines served one an interval before the slack's end)",
      16232007,
      {1000, 200, 2000},
      200,
      {{0, 1, 2}},
      {{11600, TKind::Restart, 1, -1, 0, 240, 0, {}}, {13000, TKind::Restart, 1, -1, 0, 240, 0, {}}},
      14000},
     true},
    {{"logs C and CAB, queues of 10 reports: C lagged from 4 s to 15 s while log CAB waited for A's overflow "
      "until 16 s; log C's folder failed at 15.5 s for 0.5 s: its record, set back with the file, held the "
      "reports it had written as unused, C's queue stayed full for it and the amount of C's drops came nine "
      "lines late",
      17156859,
      {1000, 1000, 1000},
      10,
      {{2}, {2, 0, 1}},
      {{4000, TKind::Lag, 2, -1, 11000, 0, 0, {}},
       {12000, TKind::Overflow, 0, -1, 4000, 0, 0, {}},
       {15500, TKind::FailOpen, -1, 0, 500, 0, 0, {}}},
      16000},
     true},
    {{"log BAC: C (0.5 s) restarted without event at 1 s, its first report read late behind its second; at "
      "2 s the transport sent its last reports again, the old clock's 0 and 500 ms and the new 500 ms: the "
      "copies decided the late report as the first of another restart, C's time started again at 0 ms and "
      "the new clock's report of 500 ms was dropped as a repeat",
      16021247,
      {500, 1000, 500},
      200,
      {{1, 0, 2}},
      {{1000, TKind::Restart, 2, -1, 0, 0, 0, {}},
       {1000, TKind::Late, 2, -1, 0, 0, 0, {}},
       {2000, TKind::Redeliver, 2, -1, 0, 0, 0, {}, 0, 18}},
      3000},
     true},
    {{"log AB: B (1 s) restarted without event at 14.58 s, its first report read late behind its second, "
      "and again at 16.58 s: the second fall took the first clock's report of 1000 ms for a repeat of the "
      "old clock's (one report makes no clock, but that clock had measured two), and A's line of 14 s, "
      "which B's old clock ended, waited for the anchor of the clock after it",
      16092628,
      {2000, 1000},
      200,
      {{0, 1}},
      {{14000, TKind::Restart, 1, -1, 0, 580, 0, {}},
       {14000, TKind::Late, 1, -1, 0, 0, 0, {}},
       {16000, TKind::Restart, 1, -1, 0, 580, 0, {}}},
      17000},
     true},
    {{"log ABC: A restarted without event at 2 s as its transport sent its newest report again, and again "
      "at 3 s: the newest again, held, and the first restart's report below it were taken for a clock of "
      "two reports (the time started again at 1000 ms), where one report, maybe sent again, makes none",
      17221394,
      {1000, 500, 2000},
      16,
      {{0, 1, 2}},
      {{2000, TKind::Restart, 0, -1, 0, 0, 0, {}},
       {2000, TKind::Redeliver, 0, -1, 0, 0, 0, {}, 0, 1},
       {3000, TKind::Restart, 0, -1, 0, 0, 0, {}}},
      4000},
     true},
    {{"log BA: A (1 s), its grid 50 ms before B's after a restart without event at 5.95 s, restarted again "
      "at 14 s, exactly at B's instant: the line of 14 s held A's old value of 13.95 s, where the report A "
      "held, read at the instant, was the new clock's measurement of it (the wait for such held reports "
      "looked only up to A's grid point before the instant)",
      17006634,
      {1000, 1000, 1000, 1000},
      10,
      {{1, 0}},
      {{5000, TKind::Restart, 0, -1, 0, 950, 0, {}}, {14000, TKind::Restart, 0, -1, 0, 0, 0, {}}},
      15000},
     true},
    {{"log AB: A (2 s) restarted without event at 9.9 s and again at 10 s, the second clock's first report "
      "read late behind its second: the clock of one report and the next, anchored 100 ms apart, were "
      "taken for one clock, and A's lines stood beside B's values of an interval before for good",
      17032090,
      {2000, 2000},
      200,
      {{0, 1}},
      {{9900, TKind::Restart, 0, -1, 0, 0, 0, {}},
       {10000, TKind::Restart, 0, -1, 0, 0, 0, {}},
       {10000, TKind::Late, 0, -1, 0, 0, 0, {}}},
      11000},
     true},
    {{"log AB: A (2 s), the main source, restarted without event at 7 s, its first report read late behind "
      "its second at 9 s, and got new measurement settings at 10 s: the settings took the clock of two "
      "measurements for none, and A's instant of 9 s went without a line or a word",
      17381965,
      {2000, 1000},
      200,
      {{0, 1}},
      {{7000, TKind::Restart, 0, -1, 0, 0, 0, {}},
       {7000, TKind::Late, 0, -1, 0, 0, 0, {}},
       {10000, TKind::HeaderRestart, 0, -1, 0, 0, 0, {}}},
      11000},
     true},
    {{"log CAB: A (2 s) restarted without event at 9 s, silent until 12 s, and again at 18 s: the clock "
      "found behind the silence was taken to have measured from the next restart's first report, held with "
      "it, and A's old value of 8 s gave way to placeholders at C's instants of 9 and 9.5 s",
      17142574,
      {2000, 2000, 500, 2000},
      20,
      {{2, 0, 1}},
      {{9000, TKind::Restart, 0, -1, 0, 0, 0, {}},
       {9000, TKind::Silent, 0, -1, 3000, 0, 0, {}},
       {18000, TKind::Restart, 0, -1, 0, 0, 0, {}}},
      19000},
     true},
    {{"log ABC: A (2 s), the main source, restarted without event at 18.16 s and at 22.16 s, the second "
      "clock's first report read behind its second; at 26 s the transport sent its last reports again: the "
      "rest of the read found sent again decided the waiting report, the first clock's report of 2000 ms, "
      "sent again, stood for the second clock's, and A's instant of 20.16 s was written twice, after 22.16 s "
      "and beside C's value of 24 s",
      3037162,
      {2000, 2000, 1000},
      200,
      {{0, 1, 2}},
      {{18000, TKind::Restart, 0, -1, 0, 160, 0, {}},
       {22000, TKind::Restart, 0, -1, 0, 160, 0, {}},
       {22000, TKind::Late, 0, -1, 0, 0, 0, {}},
       {26000, TKind::Redeliver, 0, -1, 0, 0, 0, {}, 0, 19}},
      27000},
     true},
    {{"logs AB and BA, queues of 4 reports: A re-opened from 2 s to 8 s while B's queue filled, B lagged "
      "from "
      "8 s for 1 s and log AB was switched off at 8.5 s: the reports AB gave back left the queue only with "
      "BA's next line, so B's report of 8 s found the queue full of reports no log needed and the amount "
      "came "
      "a line late",
      17355600,
      {1000, 1000},
      4,
      {{0, 1}, {1, 0}},
      {{2000, TKind::ReOpen, 0, -1, 6000, 0, 0, {}},
       {8000, TKind::Lag, 1, -1, 1000, 0, 0, {}},
       {8500, TKind::EditToggle, -1, 0, 8500, 0, 0, {}}},
      17000},
     true},
    {{"log CAB, queues of 11 reports: B restarted at 0 s 30 ms off the instants and lagged from 1 s, A's "
      "receive buffer overflowed from 5 s to 10 s, B removed at 9 s before the first line: C's instant of 0 "
      "s "
      "lay before the common start B left (2 s) and was passed, yet B's clock of one report and A's cleared "
      "reports kept the removal from passing it, and the start found again without B made it the first line",
      17239708,
      {1000, 1000, 2000},
      11,
      {{2, 0, 1}},
      {{0, TKind::Restart, 1, -1, 0, 30, 0, {}},
       {1000, TKind::Lag, 1, -1, 16000, 0, 0, {}},
       {5000, TKind::Overflow, 0, -1, 5000, 0, 0, {}},
       {9000, TKind::RemoveSource, 1, -1, 0, 0, 0, {}}},
      18000},
     true},
    {{"log ACB added at 12.1 s while C reconnected from 5.6 s for 13 s, its start handed over 3.8 s late; B "
      "(2 s), whose first report of the stretch came after A's first instant, removed at 20 s before the "
      "first line: the instants before the common start B left (20 s) stay passed, as those B held lie "
      "before the start found without it (19 s); the first line was 19 s",
      17335269,
      {500, 2000, 1000, 1000},
      200,
      {{0, 3, 2, 1}},
      {{5600, TKind::Reconnect, 2, -1, 13000, 0, 0, {}, 3800, 0},
       {12100, TKind::EditAddLog, -1, -1, 0, 0, 0, {0, 2, 1}},
       {20000, TKind::RemoveSource, 1, -1, 0, 0, 0, {}}},
      21000},
     true},
    {{"A got new settings at 2 s, 450 ms off the instants, its start handed over 1.3 s late, and fell silent "
      "until 11 s; at 13 s its transport sent its last reports again, the old clock's 0 and 1000 before the "
      "new clock's 9000 and 10000: the copies were told as two late reports",
      17347018,
      {1000, 1000},
      200,
      {{0, 1}},
      {{2000, TKind::HeaderRestart, 0, -1, 0, 450, 0, {}, 1300, 0},
       {2000, TKind::Silent, 0, -1, 9000, 0, 0, {}},
       {13000, TKind::Redeliver, 0, -1, 0, 0, 0, {}, 0, 12}},
      14000},
     true},
    {{"log ACD, queues of 15 reports: D (2 s) restarted without event at 5 s and fell silent until 10 s; at "
      "11 s its transport sent its last reports again, the old clock's 0, 2000 and 4000 among them, as the "
      "new clock's 6000 came: the copies were taken as the new clock's first reports, and the lines of 5 s "
      "to 10 s held D's values of 0 s to 4 s",
      16260633,
      {1000, 2000, 2000, 2000},
      15,
      {{0, 2, 3}},
      {{5000, TKind::Restart, 3, -1, 0, 0, 0, {}},
       {5000, TKind::Silent, 3, -1, 5000, 0, 0, {}},
       {11000, TKind::Redeliver, 3, -1, 0, 0, 0, {}, 0, 7}},
      12000},
     true},
    {{"B (2 s), its report of 0 s late, got new settings at 3 s with its start handed over 1.4 s late as its "
      "transport sent its reports again: the copy of its 2000 was the new clock's only report, and the "
      "clock's "
      "own reports, falling below it, their 2000 two reports late, were told as a second restart",
      17245106,
      {1000, 2000},
      200,
      {{0, 1}},
      {{0, TKind::Late, 1, -1, 0, 0, 0, {}},
       {3000, TKind::HeaderRestart, 1, -1, 0, 0, 0, {}, 1400, 0},
       {3000, TKind::Redeliver, 1, -1, 0, 0, 0, {}, 0, 15},
       {4000, TKind::Late, 1, -1, 0, 0, 0, {}, 0, 2}},
      5000},
     true},
    {{"A (2 s) restarted without event at 4 s, 750 ms off the instants, and got new settings at 5 s, 440 ms "
      "off, its start handed over 3.6 s late, as its transport sent its last reports again: the restart's "
      "single report, dropped as a repeat of the old clock's 0, came again as the new clock's first, and "
      "the clock's own 0 and 2000 after it were told as a second restart, dropping the copy",
      16281210,
      {2000, 1000},
      20,
      {{0, 1}},
      {{4000, TKind::Restart, 0, -1, 0, 750, 0, {}},
       {5000, TKind::HeaderRestart, 0, -1, 0, 440, 0, {}, 3600, 0},
       {5000, TKind::Redeliver, 0, -1, 0, 0, 0, {}, 0, 12}},
      6000},
     true},
    {{"log CDB added at 22 s while D, whose clock had one report since new settings at 20 s, was silent; D "
      "removed at 22.5 s: the line of 22 s waited for D and is written without it (the leaving clock of one "
      "report passes none of the instants the log had not decided)",
      17303527,
      {1000, 1000, 2000, 2000},
      200,
      {{0, 3}},
      {{20000, TKind::HeaderRestart, 3, -1, 0, 80, 0, {}, 3100, 0},
       {22000, TKind::Silent, 3, -1, 1000, 0, 0, {}},
       {22000, TKind::EditAddLog, -1, -1, 0, 0, 0, {2, 3, 1}},
       {22500, TKind::RemoveSource, 3, -1, 0, 0, 0, {}}},
      23000},
     true},
    {{"log BAC, B at 0.1 s: C (1 s) restarted without event at 7.6 s and 12.6 s, each new clock 50 ms before "
      "the main source's grid: its first report counts as of 8 s (13 s), so the line of 7.9 s keeps C's "
      "value "
      "of 7 s (it got a placeholder, waiting for the new clock, which places nothing there), and the line of "
      "12.9 s C's value of 11.95 s, which counted as of 12 s while its clock ran",
      17361465,
      {1000, 100, 1000},
      40,
      {{1, 0, 2}},
      {{7600, TKind::Restart, 2, -1, 0, 350, 0, {}}, {12600, TKind::Restart, 2, -1, 0, 350, 0, {}}},
      14000},
     true},
    {{"B reconnected at 2 s, back at 7 s, and got new settings at 8 s, its start handed over with its last "
      "reports sent again (those of the clock before and the reconnect's only one), and reconnected in that "
      "millisecond: the whole read was sent again, so the told clock had no report and the reconnect's "
      "clock of 11 s is no second restart (the reconnect's report sent again began the told clock)",
      16141623,
      {1000, 1000},
      200,
      {{0, 1}},
      {{2000, TKind::Reconnect, 1, -1, 5000, 0, 0, {}, 3000, 0},
       {8000, TKind::HeaderRestart, 1, -1, 0, 440, 0, {}, 900, 0},
       {8000, TKind::Redeliver, 1, -1, 0, 0, 0, {}, 0, 5},
       {8000, TKind::Reconnect, 1, -1, 3000, 0, 0, {}, 1500, 0}},
      11000},
     true},
    {{"log AB, A (2 s) restarted without event at 4 s, its new clock's first report came a report late, "
      "behind the second, which has the old clock's newest device ms, 2000; new settings at 8 s: the two "
      "reports' payloads are not the old clock's, so they are a clock of their own that the settings end, "
      "its line of 6 s written and its report of 4 s late (they were dropped as the old clock's sent again, "
      "two instants lost without a word)",
      3854043,
      {2000, 2000},
      200,
      {{0, 1}},
      {{4000, TKind::Restart, 0, -1, 0, 0, 0, {}},
       {4000, TKind::Late, 0, -1, 0, 0, 0, {}},
       {8000, TKind::HeaderRestart, 0, -1, 0, 0, 0, {}}},
      9000},
     true},
    {{"a log of D alone, D (2 s) restarted without event at 3 s, 850 ms off the instants, its first report "
      "came a report late, behind the second, which has the old clock's newest device ms, and D restarted "
      "again at 6 s: the two were a clock of their own (their values are not the old clock's), its line of "
      "5.85 s written and its report of 3.85 s late (they were dropped as the old clock's sent again, two "
      "instants lost without a word)",
      3553306,
      {1000, 2000, 2000, 2000},
      8,
      {{3}},
      {{3000, TKind::Restart, 3, -1, 0, 850, 0, {}},
       {3000, TKind::Late, 3, -1, 0, 0, 0, {}},
       {6000, TKind::Restart, 3, -1, 0, 0, 0, {}}},
      7000},
     true},
    {{"log AB, B (0.5 s) re-opened at 9 s for 1.1 s, silent from 14 s to 19 s, then its transport sent its "
      "last 17 reports again at once: the old clock's of 4.5 s to 8.5 s, then the new clock's: the whole "
      "read is sent again, its first reports too (they were taken as the new clock's next, read late after "
      "the silence, and B's column held a value of 4.5 s in the line of 15 s)",
      3751201,
      {1000, 500},
      200,
      {{0, 1}},
      {{9000, TKind::ReOpen, 1, -1, 1100, 0, 0, {}},
       {14000, TKind::Silent, 1, -1, 5000, 0, 0, {}},
       {19000, TKind::Redeliver, 1, -1, 0, 0, 0, {}, 0, 17}},
      20000},
     true},
    {{"log AB, B (2 s) restarted without event at 13 s, 50 ms off the instants, fell silent at 16 s, and the "
      "log was removed at 20.5 s, B's new clock still held: its first report, read 50 ms after the line of "
      "13 s, may have measured that instant (50 ms is the stamps' slack), so that line gets a placeholder "
      "(the stamp, a double, lay a hair beyond the slack and the old clock's value of 12 s was written)",
      3105370,
      {1000, 2000},
      200,
      {{0, 1}},
      {{13000, TKind::Restart, 1, -1, 0, 50, 0, {}},
       {16000, TKind::Silent, 1, -1, 9000, 0, 0, {}},
       {20500, TKind::EditRemoveLog, -1, 0, 0, 0, 0, {}}},
      26000},
     true},
    {{"log AB, A (0.5 s): B (2 s) restarted without event at 1 s, 210 ms off the instants, its first report "
      "came behind its second, at 3.21 s, and the log was removed at 4 s with both held: their stamps put "
      "the new clock's start at 1.21 s, so the lines from there get placeholders for B (the old clock's "
      "value of 0 s was written beside A's instants of 1.5 s to 3.5 s)",
      3337073,
      {500, 2000},
      200,
      {{0, 1}},
      {{1000, TKind::Restart, 1, -1, 0, 210, 0, {}},
       {1000, TKind::Late, 1, -1, 0, 0, 0, {}},
       {4000, TKind::EditRemoveLog, -1, 0, 0, 0, 0, {}}},
      5000},
     true},
    {{"log AB: A got new settings at 17 s, its clock 620 ms off the instants, its start handed over 4.5 s "
      "late; A restarted without event at 19.9 s and again at 21 s: the first restart's two reports are "
      "other measurements of device ms the settings' clock delivered, so they are a clock of their own, "
      "written (they were dropped as that clock's sent again, two instants lost without a word, its next "
      "report not being overdue yet)",
      2344456,
      {1000, 1000},
      200,
      {{0, 1}},
      {{17000, TKind::HeaderRestart, 0, -1, 0, 620, 0, {}, 4500, 0},
       {19900, TKind::Restart, 0, -1, 0, 0, 0, {}},
       {21000, TKind::Restart, 0, -1, 0, 0, 0, {}}},
      22000},
     true},
    {{"log ABDC, C (2 s) restarted without event at 6 s inside a receive buffer overflow of 13 s, new "
      "settings at 22 s: C's one report behind the overflow (device ms 14,000, read at 20 s, its clock "
      "begun at 6 s by its stamp) is no report of the old clock, so the line of 14 s gets a placeholder "
      "(its value of 20 s stood there)",
      3038399,
      {2000, 1000, 2000, 500},
      200,
      {{0, 1, 3, 2}},
      {{6000, TKind::Restart, 2, -1, 0, 0, 0, {}},
       {6000, TKind::Overflow, 2, -1, 13000, 0, 0, {}},
       {22000, TKind::HeaderRestart, 2, -1, 0, 0, 0, {}}},
      23000},
     true},
    {{"log ACB, B (2 s) restarted without event at 0.3 s, after its first report, and re-opened at 2.4 s: "
      "its device ms 0 measured twice, B's reports of 0.3 s and 2.3 s are a clock of its own though the "
      "second fits the old clock's tolerance (it stood in the line of 2 s as the old clock's)",
      3265030,
      {1000, 2000, 2000},
      200,
      {{0, 2, 1}},
      {{300, TKind::Restart, 1, -1, 0, 0, 0, {}}, {2400, TKind::ReOpen, 1, -1, 15000, 0, 0, {}}},
      18000},
     true},
    {{"log BA, A (2 s) restarted without event at 1 s and was silent until 6 s, then re-opened at 8 s: A's "
      "one report after the silence (device ms 6,000, read at 7 s, its clock begun at 1 s by its stamp) "
      "is no report of the old clock, whose instants up to the close are counted as never read (its value "
      "of 7 s stood in the line of 6 s)",
      2459849,
      {2000, 1000},
      22,
      {{1, 0}},
      {{1000, TKind::Restart, 0, -1, 0, 0, 0, {}},
       {1000, TKind::Silent, 0, -1, 5000, 0, 0, {}},
       {8000, TKind::ReOpen, 0, -1, 4000, 0, 0, {}, 4100, 0}},
      12000},
     true},
    {{"log AB, B got new settings at 2 s, its start handed over 500 ms late, restarted without event at "
      "5.9 s and was silent from 22 s to 25 s: the start the session kept is the settings' clock's, half an "
      "interval from its anchor whichever way its UTC ms rounded, so B's first report after the silence "
      "goes on with its clock (it began a clock at 19,000 ms, and B's value of 21 s was dropped)",
      3143764,
      {2000, 1000},
      23,
      {{0, 1}},
      {{2000, TKind::HeaderRestart, 1, -1, 0, 0, 0, {}, 500, 0},
       {5900, TKind::Restart, 1, -1, 0, 160, 0, {}},
       {22000, TKind::Silent, 1, -1, 3000, 0, 0, {}}},
      25000},
     true},
    {{"log BA, A (1 s) restarted without event at 2 s inside a receive buffer overflow of 7 s, re-opened at "
      "10 s: A's one report behind the overflow (read at 9 s, its clock begun at 2 s by its stamp) is no "
      "report of the old clock; the session counted the instants up to it lost, the close those after it "
      "(its value of 9 s stood in the line of 7 s)",
      2131425,
      {1000, 1000},
      200,
      {{1, 0}},
      {{2000, TKind::Restart, 0, -1, 0, 0, 0, {}},
       {2000, TKind::Overflow, 0, -1, 7000, 0, 0, {}},
       {10000, TKind::ReOpen, 0, -1, 7000, 0, 0, {}}},
      17000},
     true},
    {{"log AB, A (2 s) restarted without event at 1 s, new settings at 3 s as its transport sent its last "
      "reports again (the old clock's of 0 s and the restart's one report, both of device ms 0): the read "
      "is repeats and the told clock begins with its own first report (the copy of 0 s began it: A's "
      "value of 0 s written a second time, in the line of 3 s, and A's instant of 3 s lost untold)",
      3878308,
      {2000, 1000},
      200,
      {{0, 1}},
      {{1000, TKind::Restart, 0, -1, 0, 0, 0, {}},
       {3000, TKind::HeaderRestart, 0, -1, 0, 0, 0, {}, 1500, 0},
       {3000, TKind::Redeliver, 0, -1, 0, 0, 0, {}, 0, 13}},
      4000},
     true},
    {{"log AB, A (2 s) restarted without event at 6 s and at 24 s, re-opened at 14 s between; at 28 s its "
      "transport sent its last ten reports again, the first a copy of the first clock's report of 4 s: "
      "sent with the fall behind it, it is no report of the held restart (it went on with the restart's "
      "run, its value of 4 s written a second time in the line of 28 s, and A's instant of 28 s lost untold)",
      3007831,
      {2000, 1000},
      200,
      {{0, 1}},
      {{6000, TKind::Restart, 0, -1, 0, 0, 0, {}},
       {14000, TKind::ReOpen, 0, -1, 4000, 0, 0, {}, 500, 0},
       {24000, TKind::Restart, 0, -1, 0, 0, 0, {}},
       {28000, TKind::Redeliver, 0, -1, 0, 0, 0, {}, 0, 10}},
      29000},
     true},
    {{"log AB, queues of 8 reports, A at 0.5 s: B reconnected at 0 s for 3 s and was removed at 4 s, before "
      "the log's first line: left with A alone the log begins at A's newest report, so the report its full "
      "queue dropped then was never its line (it was told as dropped from the full log queue)",
      2058272,
      {500, 1000},
      8,
      {{0, 1}},
      {{0, TKind::Reconnect, 1, -1, 3000, 250, 0, {}, 2000, 0},
       {4000, TKind::RemoveSource, 1, -1, 0, 0, 0, {}}},
      5000},
     true},
    {{"log BA, B (1 s) restarted without event at 0.7 s, its first report read late behind its second, "
      "and again at 2.7 s: the second report, read too late for the old clock, and the late first are a "
      "clock of two measurements (the second was told late on the clock after, the first lost without a "
      "word: two of B's instants missing, one announced)",
      2162282,
      {1000, 1000},
      20,
      {{1, 0}},
      {{700, TKind::Restart, 1, -1, 0, 430, 0, {}},
       {1000, TKind::Late, 1, -1, 0, 0, 0, {}},
       {2700, TKind::Restart, 1, -1, 0, 430, 0, {}}},
      4000},
     true},
    {{"log ACDB, B (2 s) reconnected at 0 s for 9 s, its start handed over 2.9 s late, and was removed at "
      "11 s, before the log's first line: a common start found with B's clock, anchored on one read, moved "
      "the records to 10 s, so the instants 0-8 s that waited for B's reports were passed, not written "
      "with the sources the log kept",
      2679495,
      {2000, 2000, 1000, 2000},
      200,
      {{0, 2, 3, 1}},
      {{0, TKind::Reconnect, 1, -1, 9000, 0, 0, {}, 2900, 0},
       {11000, TKind::RemoveSource, 1, -1, 0, 0, 0, {}}},
      12000},
     true},
    {{"log CDAB, queues of 8 reports: B (2 s) got new settings at 0 s, 50 ms off the instants, its start "
      "handed over 2.1 s late, and was removed at 2 s, before the log's first line: the common start of "
      "2 s from B's clock, anchored on one read, passed C's instant of 0 s, a line of the sources the log "
      "kept",
      3830682,
      {2000, 2000, 1000, 1000},
      8,
      {{2, 3, 0, 1}},
      {{0, TKind::HeaderRestart, 1, -1, 0, 50, 0, {}, 2100, 0},
       {2000, TKind::RemoveSource, 1, -1, 0, 0, 0, {}}},
      3000},
     true},
    {{"log BCA added at 12 s while C's receive buffer overflowed from 2 s to 22 s; B got new settings at "
      "14 s, 860 ms off the instants, and C was removed at 23 s, before the first line: the common start "
      "found with C once it delivered at 22 s (16 s) had passed B's instant of 15.86 s, which C held for "
      "want of its reports; found again without C (15 s), that instant is the first line",
      2661436,
      {1000, 1000, 2000},
      200,
      {{0, 1}},
      {{2000, TKind::Overflow, 2, -1, 20000, 0, 0, {}},
       {12000, TKind::EditAddLog, -1, -1, 0, 0, 0, {1, 2, 0}},
       {14000, TKind::HeaderRestart, 1, -1, 0, 860, 0, {}},
       {23000, TKind::RemoveSource, 2, -1, 0, 0, 0, {}}},
      24000},
     true},
    {{"log ADB, queues of 14 reports: A restarted without event at 3 s, 130 ms off the instants, B "
      "reconnected from 9 s to 27 s, the log's definition was set again at 23 s and B was removed at 30 s, "
      "before the first line: the start without B was taken from the records the start found with B had "
      "moved (28 s), so A's instants from 24.13 s, which B held for want of its reports, stayed passed",
      3621893,
      {1000, 1000, 1000, 2000},
      14,
      {{0, 3, 1}},
      {{3000, TKind::Restart, 0, -1, 0, 130, 0, {}},
       {9000, TKind::Reconnect, 1, -1, 18000, 720, 0, {}},
       {23000, TKind::EditChange, -1, 0, 0, 0, 0, {}},
       {30000, TKind::RemoveSource, 1, -1, 0, 0, 0, {}}},
      31000},
     true},
    {{"log BCA: A's receive buffer overflowed from 0 s to 12 s, B got new settings at 3 s, 40 ms off the "
      "instants, and A was removed at 5 s, never having delivered since the log began: B's instant of "
      "4.04 s was passed as reached by C, whose report of 4 s lies 40 ms before it but on a grid 1.04 s off "
      "B's (C at 2 s); that line waits for C's next report as any line does, and is written",
      3840648,
      {1000, 1000, 2000},
      200,
      {{1, 2, 0}},
      {{0, TKind::Overflow, 0, -1, 12000, 0, 0, {}},
       {3000, TKind::HeaderRestart, 1, -1, 0, 40, 0, {}},
       {5000, TKind::RemoveSource, 0, -1, 0, 0, 0, {}}},
      13000},
     true},
    {{"log ACB, queues of 18 reports: C got new settings at 1 s, 90 ms off the instants, as its transport "
      "sent its last reports again, and B got new settings at 3 s: C's own first report replaced the copy "
      "that had begun the told clock but not the start the session had handed over, so C's clock waited for "
      "a later read (3.09 s) and the lines of 0.5 s and 1 s lost B's values, cleared at 3 s",
      3532045,
      {500, 1000, 2000},
      18,
      {{0, 2, 1}},
      {{1000, TKind::HeaderRestart, 2, -1, 0, 90, 0, {}},
       {1000, TKind::Redeliver, 2, -1, 0, 0, 0, {}, 0, 2},
       {3000, TKind::HeaderRestart, 1, -1, 0, 0, 0, {}}},
      4000},
     true},
    {{"log AB: A (2 s) got new settings at 2 s, 250 ms off the instants, as its transport sent its last "
      "reports again and its receive buffer overflowed until 6 s: the overflow cleared the old clock's 0 "
      "sent "
      "again, the told clock's only report so far and one that may be a copy, and told it as \"1 reports "
      "cleared\" (3 of A's instants announced, 2 missing)",
      3448727,
      {2000, 1000},
      200,
      {{0, 1}},
      {{2000, TKind::HeaderRestart, 0, -1, 0, 250, 0, {}},
       {2000, TKind::Redeliver, 0, -1, 0, 0, 0, {}, 0, 7},
       {2000, TKind::Overflow, 0, -1, 4000, 0, 0, {}}},
      7000},
     true},
    {{"log CAB added at 14 s while C's restart without event at 10 s (950 ms off the instants) waited for "
      "its next reports, B got new settings at 16 s and was removed at 17 s: C's instants of 10.95 s and "
      "12.95 s, which B's reports from before the log was added would serve, were taken as held for want "
      "of B's, so at its removal the start was found again before B's new settings (line 14.95 s)",
      3258487,
      {1000, 1000, 2000},
      200,
      {{0, 1, 2}},
      {{10000, TKind::Restart, 2, -1, 0, 950, 0, {}},
       {14000, TKind::EditAddLog, -1, -1, 0, 0, 0, {2, 0, 1}},
       {16000, TKind::HeaderRestart, 1, -1, 0, 0, 0, {}},
       {17000, TKind::RemoveSource, 1, -1, 0, 0, 0, {}}},
      18000},
     true},
    {{"log CBDA added at 2 s (D at 2 s added at 1 s), B got new settings at 3 s, another source added at 5 s "
      "and B removed in the same millisecond: the addition rebuilt the log's records without their starts, "
      "so "
      "the common start with B (4 s) was not found and the line of 3 s, which C, D and A had reached before "
      "it, became a line",
      3199779,
      {1000, 1000, 500},
      200,
      {{0, 1, 2}},
      {{1000, TKind::AddSource, -1, -1, 0, 0, 2000, {}},
       {2000, TKind::EditAddLog, -1, -1, 0, 0, 0, {2, 1, 3, 0}},
       {3000, TKind::HeaderRestart, 1, -1, 0, 0, 0, {}},
       {5000, TKind::AddSource, -1, -1, 0, 0, 2000, {}},
       {5000, TKind::RemoveSource, 1, -1, 0, 0, 0, {}}},
      6000},
     true},
    {{"log CAB added at 2.6 s, C and A got new settings at 2.9 s and 6 s, each start handed over 4.8 s late, "
      "A "
      "removed at 7 s: the common start found with A's new clock (6 s) while that clock, anchored on one "
      "read, "
      "still held the lines stayed when A left, so C's instants of 4.9 s and 5.9 s, which B had reached, "
      "were "
      "passed",
      3218432,
      {1000, 2000, 1000},
      200,
      {{0, 1, 2}},
      {{2600, TKind::EditAddLog, -1, -1, 0, 0, 0, {2, 0, 1}},
       {2900, TKind::HeaderRestart, 2, -1, 0, 0, 0, {}, 4800, 0},
       {6000, TKind::HeaderRestart, 0, -1, 0, 0, 0, {}, 4800, 0},
       {7000, TKind::RemoveSource, 0, -1, 0, 0, 0, {}}},
      8000},
     true},
    {{"D (1 s) restarted without event at 8 s and got new settings at 9 s, its start handed over 4.7 s "
      "late, as its transport sent its last 19 reports again: the copy of the restart's single report, "
      "dropped as a repeat with the settings, began the told clock, and the clock's own first report after "
      "it was taken for that report again, so D's value of 8 s stood at the instant of 9 s",
      2646721,
      {1000, 2000, 2000, 1000},
      200,
      {{0, 2, 3, 1}},
      {{8000, TKind::Restart, 3, -1, 0, 0, 0, {}},
       {9000, TKind::HeaderRestart, 3, -1, 0, 0, 0, {}, 4700, 0},
       {9000, TKind::Redeliver, 3, -1, 0, 0, 0, {}, 0, 19}},
      10000},
     true},
    {{"log BA: A (2 s) got new settings at 2 s, its new clock 250 ms off the instants, as its transport sent "
      "its last 7 reports again, and overflowed until 6 s: the copy of A's report of device ms 0 began the "
      "told clock, whose own first reports were lost, and its anchor stood 250 ms early, so A's values of "
      "6.25 s on stood at the instants of 6 s on",
      3448727,
      {2000, 1000},
      200,
      {{1, 0}},
      {{2000, TKind::HeaderRestart, 0, -1, 0, 250, 0, {}},
       {2000, TKind::Redeliver, 0, -1, 0, 0, 0, {}, 0, 7},
       {2000, TKind::Overflow, 0, -1, 4000, 0, 0, {}}},
      7000},
     true},
    {{"log BA: B (2 s), the main source, restarted without event at 2 s, 740 ms off the instants, its first "
      "report lost in a receive buffer overflow (1 measurement lost), again at 10 s, and re-connected at 11 "
      "s "
      "for 6 s: the close took the second restart's single report for a late one of the first restart's "
      "device ms 0, the instant the overflow had counted lost, and told it again (3 instants announced, 2 "
      "missing)",
      2319799,
      {1000, 2000},
      200,
      {{1, 0}},
      {{2000, TKind::Restart, 1, -1, 0, 740, 0, {}},
       {2000, TKind::Overflow, 1, -1, 900, 0, 0, {}},
       {10000, TKind::Restart, 1, -1, 0, 740, 0, {}},
       {11000, TKind::Reconnect, 1, -1, 6000, 0, 0, {}}},
      17000},
     true},
    {{"log AB: A (2 s), the main source, restarted without event at 3 s, 120 ms off the instants, inside a "
      "receive buffer overflow of 16 s, and its transport sent its last reports again at 20 s: the copies of "
      "the old clock's device ms 0 and 2000 in one read were taken for a fall below the restart's first "
      "report held behind the gap, which was dropped as late (told as lost), and its copy in that read began "
      "the clock",
      17127195,
      {2000, 1000},
      200,
      {{0, 1}},
      {{3000, TKind::Restart, 0, -1, 0, 120, 0, {}},
       {3000, TKind::Overflow, 0, -1, 16000, 0, 0, {}},
       {20000, TKind::Redeliver, 0, -1, 0, 0, 0, {}, 0, 6}},
      21000},
     true},
    {{"log AB: A (2 s), the main source, restarted without event at 1 s and again at 3 s, 120 ms off the "
      "instants, inside a receive buffer overflow of 16 s, and its transport sent its last reports again at "
      "20 s: the copies of device ms 0 (the old clock's, and the first restart's single report dropped as a "
      "repeat) in one read were taken for a fall, the second restart's first report held behind the gap "
      "dropped as late, and the first restart's copy began a clock: A's value of 1.12 s written at 21.12 s",
      17127195,
      {2000, 1000},
      200,
      {{0, 1}},
      {{1000, TKind::Restart, 0, -1, 0, 120, 0, {}},
       {3000, TKind::Restart, 0, -1, 0, 120, 0, {}},
       {3000, TKind::Overflow, 0, -1, 16000, 0, 0, {}},
       {20000, TKind::Redeliver, 0, -1, 0, 0, 0, {}, 0, 6}},
      21000},
     true},
    {{"log AB: A (1 s), the main source, restarted without event at 0 s, 490 ms off the instants, and again "
      "at 1 s, 30 ms off, that clock's first report read after seven later ones: its next reports, 540 ms "
      "later than the first restart's single report put them (beyond the tolerance, within what a device "
      "read in blocks stamps late), were taken for that report's clock, and A's instants stood 540 ms off "
      "for good (the truth tells a restart at 1000 ms)",
      2274655,
      {1000, 1000},
      200,
      {{0, 1}},
      {{0, TKind::Restart, 0, -1, 0, 490, 0, {}},
       {1000, TKind::Restart, 0, -1, 0, 30, 0, {}},
       {1000, TKind::Late, 0, -1, 0, 0, 0, {}, 0, 7}},
      2000},
     true},
    {{"log AB: B (1 s) reconnected at 11.4 s for 19 s, its told clock's single report measured at 30.4 s, "
      "and restarted without event at 31 s, that clock's first report read after its next: the next "
      "reports, 600 ms later than the single report put them, were taken for the told clock's, and B's "
      "values stood beside instants 600 ms early for good (the truth tells a restart at 1000 ms)",
      3712696,
      {200, 1000},
      200,
      {{0, 1}},
      {{11400, TKind::Reconnect, 1, -1, 19000, 0, 0, {}, 2100, 0},
       {31000, TKind::Restart, 1, -1, 0, 0, 0, {}},
       {31000, TKind::Late, 1, -1, 0, 0, 0, {}, 0, 1}},
      32000},
     true},
    {{"log AB: B (0.5 s) restarted without event at 7 s, 920 ms off the instants, and again at 10 s, as its "
      "transport sent its last six reports again, and was silent until 13 s: the restart's first report "
      "after the silence (device ms 2500, 3 s later than the clock before put it) showed the copies held "
      "below the newest sent again and was taken at once on that clock (its value counted as of 10.42 s), "
      "and the restart told at 3000 ms (the truth: at 2500 ms)",
      3233846,
      {2000, 500},
      200,
      {{0, 1}},
      {{7000, TKind::Restart, 1, -1, 0, 920, 0, {}},
       {10000, TKind::Restart, 1, -1, 0, 920, 0, {}},
       {10000, TKind::Redeliver, 1, -1, 0, 0, 0, {}, 0, 6},
       {10000, TKind::Silent, 1, -1, 3000, 0, 0, {}}},
      13000},
     true},
    // The schedules' truth, not the engine, was at fault here: no session
    // can tell these clocks apart.
    {{"B got new settings at 2 s and its device restarted without event in the same millisecond, before "
      "the clock told measured, and again at 2.5 s: to the session one new clock, told, whose one report "
      "of 2 s is B's value of that instant (the truth took it for an untold clock's single report)",
      16150866,
      {500, 500, 1000},
      200,
      {{0, 1}},
      {{2000, TKind::HeaderRestart, 1, -1, 0, 0, 0, {}, 700, 0},
       {2000, TKind::Restart, 1, -1, 0, 0, 0, {}},
       {2500, TKind::Restart, 1, -1, 0, 0, 0, {}}},
      4000},
     true},
    {{"B got new settings at 4 s and its transport sent two of its old reports again before the new clock's "
      "first; log BCA was added in that millisecond: the session handed the new start over with the copies, "
      "which is when the logs reading B hear of the restart, so the log added after says nothing of it (the "
      "truth told it at the new clock's first report, to the new log too)",
      16094477,
      {500, 1000, 1000},
      200,
      {{0, 1, 2}},
      {{4000, TKind::HeaderRestart, 1, -1, 0, 0, 0, {}},
       {4000, TKind::Redeliver, 1, -1, 0, 0, 0, {}, 0, 2},
       {4000, TKind::EditAddLog, -1, -1, 0, 0, 0, {1, 2, 0}}},
      5000},
     true},
    {{"log ABC: B and C overflowed, A's report of 6 s came six reports late; the definition set again at "
      "10.5 s, the log removed at 17 s while B still overflowed: the stretch after the edit wrote no line, "
      "its "
      "comment of C's loss went to the end of the last file, and A's late report told at 20 s comes after "
      "it, at the file's end (the truth put it where the stretch before had ended the file)",
      16350572,
      {2000, 1000, 500},
      18,
      {{0, 1, 2}},
      {{1000, TKind::Overflow, 1, -1, 19000, 0, 0, {}},
       {3000, TKind::Overflow, 2, -1, 9000, 0, 0, {}},
       {5000, TKind::Late, 0, -1, 0, 0, 0, {}, 0, 6},
       {10500, TKind::EditChange, -1, 0, 0, 0, 0, {}},
       {17000, TKind::EditRemoveLog, -1, 0, 0, 0, 0, {}}},
      21000},
     true},
    {{"log AC: C restarted without event at 6 s and its report of 7 s came a report late, behind its second; "
      "the folder failed at 7 s, A was removed then (C the main source) and the log at 9 s, while C's clock "
      "still held that report below its newest: the stretch owed it as late when it ended, before the "
      "outage's amount (the truth told it only when C's next report came, after the log was gone)",
      16179775,
      {1000, 500, 1000},
      200,
      {{0, 2}},
      {{6000, TKind::Restart, 2, -1, 0, 10, 0, {}},
       {7000, TKind::Late, 2, -1, 0, 0, 0, {}},
       {7000, TKind::FailOpen, -1, 0, 9000, 0, 0, {}},
       {7000, TKind::RemoveSource, 0, -1, 0, 0, 0, {}},
       {9000, TKind::EditRemoveLog, -1, 0, 0, 0, 0, {}}},
      16000},
     true},
    {{"A got new settings at 3 s, its transport sent its last seven reports again (the new start came with "
      "them) and A reconnected in that millisecond, back at 10 s: one restart, told once when its start came "
      "(the truth told the reconnect's clock again at its first report, as a second restart)",
      3474141,
      {1000, 1000},
      7,
      {{0, 1}},
      {{3000, TKind::HeaderRestart, 0, -1, 0, 0, 0, {}},
       {3000, TKind::Redeliver, 0, -1, 0, 0, 0, {}, 0, 7},
       {3000, TKind::Reconnect, 0, -1, 7000, 0, 0, {}}},
      11000},
     true},
    {{"logs ABC and CB, queues of 15 reports: B silent from 3 s to 17 s while C's queue filled, C's report "
      "of "
      "16 s six reports late: the amount of C's drops comes when the lines have used its reports, whatever "
      "came late (the truth, pairing only what had come, kept a report the line had passed a line longer)",
      3474376,
      {1000, 1000, 500},
      15,
      {{0, 1, 2}, {2, 1}},
      {{3000, TKind::Silent, 1, -1, 14000, 0, 0, {}}, {16000, TKind::Late, 2, -1, 0, 0, 0, {}, 0, 6}},
      18000},
     true},
    {{"log ABCD: B (2 s) restarted without event at 8.1 s, its first report read late behind its second at "
      "10.1 s, and again at 12.1 s: the program begins the new clock where it measured from, at its late "
      "report, and writes A's line of 10 s once that clock's anchor is known; the truth began the clock at "
      "its first report taken and wrote the line with the restart",
      16252995,
      {2000, 2000, 500, 500},
      200,
      {{0, 1, 2, 3}},
      {{8000, TKind::Restart, 1, -1, 0, 100, 0, {}},
       {8000, TKind::Late, 1, -1, 0, 0, 0, {}},
       {12000, TKind::Restart, 1, -1, 0, 100, 0, {}}},
      13000},
     true},
    {{"log AB: A (1 s), the main source, restarted without event at 7.59 s, its report of 8.59 s read late "
      "behind the next one, and was removed at 10 s before its next report told: the program tells the "
      "late report as the log's stretch ends; the truth forgot what the clock held as it removed the source",
      17191020,
      {1000, 1000},
      200,
      {{0, 1}},
      {{7000, TKind::Restart, 0, -1, 0, 590, 0, {}},
       {8000, TKind::Late, 0, -1, 0, 0, 0, {}},
       {10000, TKind::RemoveSource, 0, -1, 0, 0, 0, {}}},
      11000},
     true},
    {{"log DAC (added at 2 s): C, its grid 40 ms before D's instants, restarted without event at 7 s, on "
      "D's instant, and D's receive buffer overflowed from 9 s: the program's line of 7 s waits for what C's "
      "held report is and is cleared with D's queue; the truth wrote it with a placeholder at once",
      17280261,
      {1000, 1000, 1000, 1000},
      200,
      {{0}},
      {{0, TKind::Restart, 2, -1, 0, 960, 0, {}},
       {2000, TKind::EditAddLog, -1, -1, 0, 0, 0, {3, 0, 2}},
       {7000, TKind::Restart, 2, -1, 0, 0, 0, {}},
       {9000, TKind::Overflow, 3, -1, 7000, 0, 0, {}}},
      16000},
     true},
    {{"log ACB, queues of 21 reports: B reconnected at 5 s for 12 s, its grid 40 ms before A's instants, the "
      "log's disk full from 11 s to 28 s, and B restarted without event at 25 s, on A's instant: the line of "
      "25 s waits for what B's held report is and comes after the disk has room; the truth counted it lost",
      16058437,
      {1000, 1000, 2000},
      21,
      {{0, 2, 1}},
      {{5000, TKind::Reconnect, 1, -1, 12000, 960, 0, {}},
       {11000, TKind::FailWrite, -1, 0, 17000, 0, 0, {}},
       {25000, TKind::Restart, 1, -1, 0, 0, 0, {}}},
      28000},
     true},
    {{"log ADBC: A removed at 19 s, D's report of 20 s late, and B, its grid 30 ms before D's instants, "
      "restarted without event at 21 s, on D's instant, before the stretch's first line: that line waits for "
      "what B's held report is, and the restart moves the stretch's start to 22 s; the truth wrote 21 s",
      16122958,
      {500, 1000, 2000, 1000},
      200,
      {{0, 3, 1, 2}},
      {{12000, TKind::Restart, 1, -1, 0, 970, 0, {}},
       {19000, TKind::RemoveSource, 0, -1, 0, 0, 0, {}},
       {20000, TKind::Late, 3, -1, 0, 0, 0, {}},
       {21000, TKind::Restart, 1, -1, 0, 0, 0, {}}},
      22000},
     true},
    {{"logs ACDB and BDC, queues of 10 reports: C silent from 2 s to 19 s while B's queue filled, B silent "
      "from 12 s to 16 s, A restarted without event at 17.7 s: a placeholder of B in log ACDB takes back "
      "none of B's reports before the one its last value of B used, and after the lines of 19 s B's queue "
      "has room, though ACDB waits for A's new clock (the truth let a placeholder hold all of B's reports "
      "until then)",
      17115743,
      {2000, 1000, 1000, 2000},
      10,
      {{0, 2, 3, 1}, {1, 3, 2}},
      {{1700, TKind::Restart, 0, -1, 0, 0, 0, {}},
       {2000, TKind::Silent, 2, -1, 17000, 0, 0, {}},
       {12000, TKind::Silent, 1, -1, 4000, 0, 0, {}},
       {17700, TKind::Restart, 0, -1, 0, 0, 0, {}}},
      20000},
     true},
    {{"logs AB and BA, queues of 21 reports: A silent from 2 s to 16 s while B's queue filled, B silent from "
      "13 s to 17 s, its report of 17 s late: log AB's line of 17 s has a placeholder for B (the report came "
      "after it) and frees none of B's reports; its line of 18 s does, after log BA's line of 17.5 s, which "
      "the amount follows (the truth freed them with the line of 17 s, as if it had paired the late report)",
      16268791,
      {1000, 500},
      21,
      {{0, 1}, {1, 0}},
      {{2000, TKind::Silent, 0, -1, 14000, 0, 0, {}},
       {13000, TKind::Silent, 1, -1, 4000, 0, 0, {}},
       {17000, TKind::Late, 1, -1, 0, 0, 0, {}}},
      18000},
     true},
    {{"A restarted without event at 17 s and reconnected at 18 s for 5 s, its new clock 170 ms off the "
      "instants and its start handed over 2.4 s late: the close took the restart's single report for a "
      "repeat of the old clock; at 26 s the transport sent its last six reports again, that one among them, "
      "and its copy is a repeat again (the truth told it as a late report of the new clock)",
      17035546,
      {1000, 1000},
      200,
      {{0, 1}},
      {{17000, TKind::Restart, 0, -1, 0, 0, 0, {}},
       {18000, TKind::Reconnect, 0, -1, 5000, 170, 0, {}, 2400, 0},
       {26000, TKind::Redeliver, 0, -1, 0, 0, 0, {}, 0, 6}},
      27000},
     true},
    {{"log ABC: C got new settings at 8 s, its start handed over, and its transport sent its last seven "
      "reports again before the new clock's first; B's receive buffer overflowed from 9 s: the copies were "
      "one read sent again, C's own first report agreed with the start, and the line of 8 s is written at "
      "once (the truth's clock took the first copy for the new clock's first report, and the line waited "
      "for that clock to settle until B's loss)",
      17193758,
      {1000, 1000, 1000},
      200,
      {{0, 1, 2}},
      {{8000, TKind::HeaderRestart, 2, -1, 0, 0, 0, {}},
       {8000, TKind::Redeliver, 2, -1, 0, 0, 0, {}, 0, 7},
       {9000, TKind::Overflow, 1, -1, 8000, 0, 0, {}}},
      18000},
     true},
    {{"B got new settings at 1 s, 980 ms off the instants; at 14 s its transport sent its last seven reports "
      "again, from its device time 0 on, and at 15 s A's reports were cleared: the copies, held until B's "
      "next report told, held the line of 14 s (B's value measured at 13.98 s), so A's report of 14 s was "
      "cleared before the log wrote it (the truth knew them for copies and wrote the line)",
      17088858,
      {1000, 2000, 1000},
      11,
      {{0, 1, 2}},
      {{1000, TKind::HeaderRestart, 1, -1, 0, 980, 0, {}},
       {14000, TKind::Redeliver, 1, -1, 0, 0, 0, {}, 0, 7},
       {15000, TKind::Clear, 0, -1, 0, 0, 0, {}}},
      16000},
     true},
    {{"log CD: D got new settings at 4 s, its start handed over, and its first report came behind its "
      "second, at 5 s: the second agreed with the start and settled the clock when the late one resolved "
      "the read, so the lines of 4 s and 5 s are written then, before the log is removed at 5.5 s (the "
      "truth wrote them at the removal, a placeholder for D's value of 5 s)",
      16028766,
      {1000, 2000, 1000, 1000},
      200,
      {{2, 3}},
      {{4000, TKind::HeaderRestart, 3, -1, 0, 0, 0, {}},
       {4000, TKind::Late, 3, -1, 0, 0, 0, {}},
       {5500, TKind::EditRemoveLog, -1, 0, 0, 0, 0, {}}},
      7000},
     true},
    {{"log AB added at 9 s, in the millisecond B (0.1 s) restarted without event after its report of 8.99 s, "
      "which counts as of 9 s: the log waits for B's first report since it began, the new clock's of 9 s, "
      "which counts as of that instant, so its first line is that of 9 s (the truth passed 9 s over at A's "
      "report, on B's value from before the log began)",
      16305324,
      {500, 100},
      200,
      {{1}},
      {{8000, TKind::HeaderRestart, 1, -1, 0, 690, 0, {}},
       {9000, TKind::Restart, 1, -1, 0, 0, 0, {}},
       {9000, TKind::EditAddLog, -1, -1, 0, 0, 0, {0, 1}}},
      10000},
     true},
    {{"log AB, its disk full from 3 s to 15 s: B re-opened at 3 s, its new clock's single report came at "
      "4.1 s, then it was silent; the lines of 3 s and 4 s wait for that clock's anchor up to the bound, "
      "which runs out for the log at a report of one of its sources, A's of 15 s, when the disk has room "
      "again (the truth had it run out at 14.5 s, at a report of E, which the log does not read, and "
      "counted the two lines as lost)",
      16107086,
      {1000, 2000, 2000, 1000},
      200,
      {{0, 1}},
      {{3000, TKind::FailWrite, -1, 0, 12000, 0, 0, {}},
       {3000, TKind::ReOpen, 1, -1, 1100, 0, 0, {}, 1300, 0},
       {5000, TKind::Silent, 1, -1, 8000, 0, 0, {}},
       {12000, TKind::AddSource, -1, -1, 0, 0, 500, {}},
       {13000, TKind::Restart, 1, -1, 0, 210, 0, {}}},
      15000},
     true},
    {{"A (2 s) restarted without event at 2 s, its new clock's first report lost in an overflow, its second, "
      "of 4.68 s, held; at 6.68 s A restarted again and at 7 s its transport sent its last reports again, "
      "the held one among them: that report was told as late once, and its copy is no report again (the "
      "truth told it as late a second time)",
      16082076,
      {2000, 1000},
      200,
      {{0, 1}},
      {{2000, TKind::Restart, 0, -1, 0, 680, 0, {}},
       {2000, TKind::Overflow, 0, -1, 1600, 0, 0, {}},
       {6000, TKind::Restart, 0, -1, 0, 680, 0, {}},
       {7000, TKind::Redeliver, 0, -1, 0, 0, 0, {}, 0, 9}},
      8000},
     true},
    {{"log AD: D (2 s) restarted without event at 17 s, at 20 s its transport sent its last 14 reports "
      "again, and it restarted again at 20.67 s and 21 s: the clock of 20.67 s had one report, and so is "
      "none, though copies of the first clock's reports still waited before it (the truth looked only at "
      "the first report that waited, a copy, and told that clock's restart)",
      16291800,
      {1000, 2000, 1000, 2000},
      17,
      {{0, 3}},
      {{17000, TKind::Restart, 3, -1, 0, 0, 0, {}},
       {20000, TKind::Redeliver, 3, -1, 0, 0, 0, {}, 0, 14},
       {20300, TKind::Restart, 3, -1, 0, 370, 0, {}},
       {21000, TKind::Restart, 3, -1, 0, 0, 0, {}}},
      22000},
     true},
    {{"log ACB, its disk full from 1 s to 10 s: B restarted without event at 5 s and 6 s, and at 9 s its "
      "transport sent its last five reports again: the copy of the single report of 5 s, a clock that was "
      "none, is a repeat, and the clock model confirmed the restart of 6 s with it, so the lines of 5 s to 8 "
      "s "
      "are due then and lost to the full disk (the truth kept them waiting until 12 s)",
      16004382,
      {1000, 1000, 1000},
      200,
      {{0, 2, 1}},
      {{1000, TKind::FailWrite, -1, 0, 9000, 0, 0, {}},
       {5000, TKind::Restart, 1, -1, 0, 0, 0, {}},
       {6000, TKind::Restart, 1, -1, 0, 0, 0, {}},
       {9000, TKind::Restart, 1, -1, 0, 0, 0, {}},
       {9000, TKind::Redeliver, 1, -1, 0, 0, 0, {}, 0, 5}},
      11000},
     true},
    {{"log BAC: B (0.5 s), the main source, restarted without event at 2.5 s, its new clock's first report "
      "came three reports late, behind them, and B restarted again at 5 s: the clock model took that report "
      "as late at the second restart's first report, and so is it told then (the truth kept it with the new "
      "clock's reports that waited and told it when the second restart was known)",
      2006754,
      {2000, 500, 1000},
      22,
      {{1, 0, 2}},
      {{2500, TKind::Restart, 1, -1, 0, 840, 0, {}},
       {3000, TKind::Late, 1, -1, 0, 0, 0, {}, 0, 3},
       {5000, TKind::Restart, 1, -1, 0, 840, 0, {}}},
      6000},
     true},
    {{"logs AB and BA, queues of 21 reports: A (0.5 s) restarted without event at 30.3 s, its new clock 50 "
      "ms before B's grid: the lines of B the old clock ends with run up to where the new clock's first "
      "report counts, 30.74 s, before the full queue tells its drops (the truth ended them where it was "
      "measured, a line earlier)",
      3685037,
      {500, 100},
      21,
      {{0, 1}, {1, 0}},
      {{2000, TKind::Restart, 1, -1, 0, 240, 0, {}}, {30300, TKind::Restart, 0, -1, 0, 390, 0, {}}},
      31000},
     true},
    {{"log AB: A (1 s), the main source, restarted without event at 10 s, and its reports of 1000 ms and "
      "3000 ms came a report late, each behind the next: the late report of 3000 ms is told after the "
      "newest the clock model had taken, 4000 ms (the truth told it after the newest report it had taken "
      "itself, 2000 ms)",
      3872448,
      {1000, 2000},
      15,
      {{0, 1}},
      {{10000, TKind::Restart, 0, -1, 0, 70, 0, {}},
       {11000, TKind::Late, 0, -1, 0, 0, 0, {}},
       {13000, TKind::Late, 0, -1, 0, 0, 0, {}}},
      14000},
     true},
    {{"log AB, its folder unusable from its start until 10 s, removed at 9.7 s: A's report of 7 s came four "
      "reports late, after the removal: no file ever took a line of the log, so the late report is told in "
      "the message list only (the truth put it into a file of its own)",
      2036016,
      {1000, 1000, 500},
      200,
      {{0, 1}},
      {{0, TKind::FailOpen, -1, 0, 10000, 0, 0, {}},
       {7000, TKind::Late, 0, -1, 0, 0, 0, {}, 0, 4},
       {9700, TKind::EditRemoveLog, -1, 0, 0, 0, 0, {}}},
      10000},
     true},
    {{"log AB, A (2 s): A's report of 12 s came five reports late, at 22 s, after the definition was set "
      "again at 15 s with the folder unusable until 24 s; the log switched off at 23.5 s: the report is the "
      "first stretch's, told when A's next report shows it late, at 24 s, at the end of that stretch's file "
      "(the truth told it as the second stretch ended, while the folder failed)",
      2056161,
      {2000, 1000},
      200,
      {{0, 1}},
      {{11000, TKind::Late, 0, -1, 0, 0, 0, {}, 0, 5},
       {15000, TKind::FailOpen, -1, 0, 9000, 0, 0, {}},
       {15000, TKind::EditChange, -1, 0, 0, 0, 0, {}},
       {23500, TKind::EditToggle, -1, 0, 0, 0, 0, {}}},
      24000},
     true},
    {{"log AB, A (2 s) restarted without event at 5 s, its report of 7 s came behind that of 9 s, and A "
      "re-opened at 10 s: the clock model confirmed the restart with the report of 9 s and decides the one "
      "of 7 s late at the close, told then (the truth dropped it unannounced as a clock that was none)",
      3316210,
      {2000, 1000},
      13,
      {{0, 1}},
      {{5000, TKind::Restart, 0, -1, 0, 0, 0, {}},
       {6700, TKind::Late, 0, -1, 0, 0, 0, {}},
       {10000, TKind::ReOpen, 0, -1, 2000, 0, 0, {}}},
      12000},
     true},
    {{"log ACD, A at 0.1 s: C (2 s) restarted without event at 5 s, 220 ms off the instants, its first "
      "report seven reports late, and the log's definition was set again at 9 s with C's next reports held: "
      "their stamps put the new clock's start at 5.22 s, which counts as of the line of 5.2 s, so that line "
      "gets a placeholder for C (the truth wrote the old clock's value of 4 s, an interval off)",
      3112317,
      {100, 2000, 2000, 2000},
      200,
      {{0, 2, 3}},
      {{5000, TKind::Restart, 2, -1, 0, 220, 0, {}},
       {5000, TKind::Late, 2, -1, 0, 0, 0, {}, 0, 7},
       {9000, TKind::EditChange, -1, 0, 0, 0, 0, {}}},
      10000},
     true},
    {{"log AB, A (2 s) got new settings at 1 s and at 6 s, and restarted without event at 2 s: the settings "
      "of 6 s take the restart's two reports as a clock that ends with them, no later read to settle its "
      "anchor, so A's lines of 2 s and 4 s are written on the anchor it has (the truth held them for a "
      "settled anchor and cleared them)",
      3056151,
      {2000, 2000},
      200,
      {{0, 1}},
      {{1000, TKind::HeaderRestart, 0, -1, 0, 370, 0, {}, 1700, 0},
       {2000, TKind::Restart, 0, -1, 0, 0, 0, {}},
       {6000, TKind::HeaderRestart, 0, -1, 0, 30, 0, {}, 4800, 0}},
      7000},
     true},
    {{"log ADC, C (2 s) got new settings at 0 s, 520 ms off the instants, and was removed at 2 s, before "
      "the log's first line and before A reached the common start found with C (2 s): that start moved no "
      "records, so A's instant of 1 s is a line (the truth passed it and wrote those around it)",
      2830189,
      {1000, 500, 2000, 1000},
      200,
      {{0, 3, 2}},
      {{0, TKind::HeaderRestart, 2, -1, 0, 520, 0, {}, 600, 0},
       {2000, TKind::RemoveSource, 2, -1, 0, 0, 0, {}}},
      3000},
     true},
    {{"log AB, A at 0.1 s: B got new settings at 0 s, 950 ms off the instants (its grid on A's whole "
      "seconds), fell silent from 3.7 s to 18 s, and the log was switched off from 14 s to 16 s: B's first "
      "report of the new stretch, of 18.95 s, counts as of 19 s, so the stretch's first line is 19 s (the "
      "truth took that report, 50 ms after 18.9 s, as one of 18.9 s for the first line)",
      3621309,
      {100, 1000},
      200,
      {{0, 1}},
      {{0, TKind::HeaderRestart, 1, -1, 0, 950, 0, {}},
       {3700, TKind::Silent, 1, -1, 14300, 0, 0, {}},
       {14000, TKind::EditToggle, -1, 0, 2000, 0, 0, {}}},
      18000},
     true},
    {{"log BAD: D reconnected at 0 s for 0.5 s, its start handed over 3.5 s late, lagged from 1 s, the "
      "log's definition was set again at 6 s and D was removed at 9 s: D's reports from before the new "
      "stretch, which no log takes, hold no line for its clock of one read, so the instants of 6 s and 8 s, "
      "which D never reported since, were passed (the truth held them for that clock and wrote them once D "
      "was gone)",
      2851319,
      {1000, 2000, 1000, 1000},
      200,
      {{1, 0, 3}},
      {{0, TKind::Reconnect, 3, -1, 500, 0, 0, {}, 3500, 0},
       {1000, TKind::Lag, 3, -1, 10000, 0, 0, {}},
       {6000, TKind::EditChange, -1, 0, 0, 0, 0, {}},
       {9000, TKind::RemoveSource, 3, -1, 0, 0, 0, {}}},
      11000},
     true},
    {{"log ACDB, queues of 16 reports: its definition set again at 3 s, D (1 s) got new settings at 4 s, 770 "
      "ms off the instants, and was removed at 6 s, before the first line: A's instant of 4 s lay before the "
      "common start found with D (6 s) and was passed; D held none of the instants for want of its own "
      "reports (B's first report of the stretch held 3 s), so that start stays (the truth decided all of "
      "them again and wrote 4 s)",
      2336859,
      {1000, 2000, 500, 1000},
      16,
      {{0, 2, 3, 1}},
      {{3000, TKind::EditChange, -1, 0, 0, 0, 0, {}},
       {4000, TKind::HeaderRestart, 3, -1, 0, 770, 0, {}},
       {6000, TKind::RemoveSource, 3, -1, 0, 0, 0, {}}},
      7000},
     true},
    {{"logs A and BCA, queues of 12 reports: A removed at 4 s, C overflowed from 13 s to 32 s, log BACD "
      "added at 18.1 s: the engine gave log A's slot, empty since its only source left, to the added log, "
      "which is served first and passes B's reports before its first line, so B's full queue has room again "
      "after BCA's line of 21 s and tells its drops there (the truth kept the empty log's slot, served the "
      "added log last and told them a second later)",
      2663186,
      {1000, 1000, 2000},
      12,
      {{0}, {1, 2, 0}},
      {{4000, TKind::RemoveSource, 0, -1, 0, 0, 0, {}},
       {13000, TKind::Overflow, 2, -1, 19000, 0, 0, {}},
       {18100, TKind::EditAddLog, -1, -1, 0, 0, 0, {1, 0, 2, 3}}},
      33000},
     true},
    {{"log ACBD: C re-opened at 0 s for 4 s, its new clock 270 ms off the instants and its start handed "
      "over 4.6 s late, A (500 ms), the main source, restarted without event at 3 s, C removed at 6.2 s "
      "before the first line: C held the instants of 3.69 s and 4.19 s for want of its reports and the "
      "start found without it (4 s) passes neither, so the start found with C (6 s) passed none and the "
      "lines from 4.19 s on are written (the truth kept 4.69 s to 5.69 s passed, which A, B and D had "
      "reached, but wrote 4.19 s: three instants unwritten and untold behind the first line)",
      16179608,
      {500, 2000, 1000, 1000},
      200,
      {{0, 2, 1, 3}},
      {{0, TKind::ReOpen, 2, -1, 4000, 270, 0, {}, 4600, 0},
       {3000, TKind::Restart, 0, -1, 0, 690, 0, {}},
       {6200, TKind::RemoveSource, 2, -1, 0, 0, 0, {}}},
      8000},
     true},
    {{"log AB: B (2 s) restarted without event at 2 s and its first report was read behind its next (the "
      "new clock's device ms 2000 read at 4 s above the old clock's newest, then its device ms 0), new "
      "settings at 5 s: the fall came last, nothing read after it before the settings, so it made no clock "
      "and the report before it went on from the old clock (late on it: a placeholder at 2 s) (the truth "
      "told a restart at 2000 ms and paired that report with 4 s)",
      2726201,
      {2000, 2000},
      200,
      {{0, 1}},
      {{2000, TKind::Restart, 1, -1, 0, 0, 0, {}},
       {2000, TKind::Late, 1, -1, 0, 0, 0, {}},
       {5000, TKind::HeaderRestart, 1, -1, 0, 410, 0, {}, 1600, 0}},
      6000},
     true},
    {{"logs AB, BA and B, queues of 16 reports, A at 0.5 s: B re-opened at 2.5 s for 7 s (its start handed "
      "over 3.9 s late) while A's queue filled and dropped one report; at 11.5 s the first line of BA made "
      "room, and A restarted without event at 10.9 s: the amount comes at once, before the restart's comment "
      "(told before the next line of any log, it came after that comment, or before it only where another "
      "log's line followed BA's in the same push)",
      4830488,
      {500, 2000},
      16,
      {{0, 1}, {1, 0}, {1}},
      {{2500, TKind::ReOpen, 1, -1, 7000, 0, 0, {}, 3900, 0}, {10900, TKind::Restart, 0, -1, 0, 620, 0, {}}},
      12000},
     true},
    {{"log AD: D (2 s) got new settings at 10 s (its start handed over 2.7 s late) and lagged from 12 s for "
      "17 s; B, in no log, got new settings at 19 s; the disk full from 20.5 s to 21.5 s: the line of 10 s "
      "that waited for D's unsettled clock is written at A's report of 22 s, after the outage (the end of "
      "one of B's reads had tried the log at 21 s, its wait's bound run out: a line lost)",
      4888378,
      {2000, 1000, 1000, 2000},
      8,
      {{0, 3}},
      {{10000, TKind::HeaderRestart, 3, -1, 0, 710, 0, {}, 2700, 0},
       {12000, TKind::Lag, 3, -1, 17000, 0, 0, {}},
       {19000, TKind::HeaderRestart, 1, -1, 0, 0, 0, {}, 4800, 0},
       {20500, TKind::FailWrite, -1, 0, 1000, 0, 0, {}}},
      29000},
     true},
    {{"log BCA added at 10 s while A's receive buffer overflowed (5 s to 14 s); C (2 s) reconnected at 12 s "
      "for 3 s (its start handed over 2.5 s late), its clock anchored on its first read, and was removed at "
      "16.7 s, before the log's first line: the common start found as it left, with it (16 s), is a guess "
      "and is found again without it: the first line is at 14 s (it had been at 16 s)",
      5164507,
      {1000, 1000, 2000},
      200,
      {{0, 2}},
      {{5000, TKind::Overflow, 0, -1, 9000, 0, 0, {}},
       {10000, TKind::EditAddLog, -1, -1, 0, 0, 0, {1, 2, 0}},
       {12000, TKind::Reconnect, 2, -1, 3000, 0, 0, {}, 2500, 0},
       {16700, TKind::RemoveSource, 2, -1, 0, 0, 0, {}}},
      17000},
     true},
    {{"log A (2 s): A's report of 0 s read late; new settings at 3 s, as its transport sent its last reports "
      "again (the old clock's report of 2000 ms read before the new clock's first); the disk full from 7 s "
      "to 10 s: the new clock's reports of 3 s and 5 s are known once the clock tells that copy from the "
      "clock's first report (at 7 s) and are lost in the outage (the program cannot know them before: a "
      "start handed over late would make that copy the clock's own)",
      2795505,
      {2000, 2000},
      200,
      {{0}},
      {{0, TKind::Late, 0, -1, 0, 0, 0, {}},
       {3000, TKind::HeaderRestart, 0, -1, 0, 0, 0, {}},
       {3000, TKind::Redeliver, 0, -1, 0, 0, 0, {}, 0, 9},
       {7000, TKind::FailWrite, -1, 0, 3000, 0, 0, {}}},
      10000},
     true},
    {{"log ACB, queues of 15 reports: A's report of 4 s came seven reports late; B reconnected at 5 s for 6 "
      "s; the definition set again at 8 s; A lagged from 12 s and was removed at 13.5 s, its late report "
      "still undecided: the stretch after the edit, which wrote no line, leaves B's restart at the end of "
      "the last file, and the late report, owed by the stretch before, comes after it",
      6755857,
      {1000, 2000, 1000},
      15,
      {{0, 2, 1}},
      {{4000, TKind::Late, 0, -1, 0, 0, 0, {}, 0, 7},
       {5000, TKind::Reconnect, 1, -1, 6000, 0, 0, {}},
       {8000, TKind::EditChange, -1, 0, 0, 0, 0, {}},
       {12000, TKind::Lag, 0, -1, 8000, 0, 0, {}},
       {13500, TKind::RemoveSource, 0, -1, 0, 0, 0, {}}},
      21000},
     true},
    {{"logs ACD, D and BCA, queues of 16 reports, A at 0.5 s: C lagged from 3 s for 13 s while A's queue "
      "dropped 10 reports; A restarted without event at 16 s, B reconnected then and BCA was removed at 16.5 "
      "s: the room the removal made is found by A's next report, the restart's (taken at 17.5 s), so the "
      "amount follows the restart's comment (a line of D's log, which reads no A, had told it at 16.5 s)",
      6966256,
      {500, 2000, 500, 500},
      16,
      {{0, 2, 3}, {3}, {1, 2, 0}},
      {{3000, TKind::Lag, 2, -1, 13000, 0, 0, {}},
       {16000, TKind::Restart, 0, -1, 0, 0, 0, {}},
       {16000, TKind::Reconnect, 1, -1, 1000, 180, 0, {}, 300, 0},
       {16500, TKind::EditRemoveLog, -1, 2, 0, 0, 0, {}}},
      18000},
     true},
    {{"logs ABC and CAB, queues of 7 reports: B reconnected at 4.5 s for 16 s while A's queue dropped 9 "
      "reports; C, the main source of CAB, silent from 15 s, was removed at 21.5 s: CAB's next stretch lets "
      "go of A's reports at once, so ABC tells the amount before its next line",
      4081287,
      {1000, 1000, 1000},
      7,
      {{0, 1, 2}, {2, 0, 1}},
      {{4500, TKind::Reconnect, 1, -1, 16000, 0, 0, {}},
       {15000, TKind::Silent, 2, -1, 13000, 0, 0, {}},
       {21500, TKind::RemoveSource, 2, -1, 0, 0, 0, {}}},
      28000},
     true},
    {{"log AB: B (2 s) reconnected at 5.6 s, its device restarted 0.4 s after the new clock's first report "
      "and lost its next reports in an overflow: its reports from 12 s, 0.4 s late on that one report's "
      "anchor, are the clock after it",
      3611992,
      {2000, 2000},
      200,
      {{0, 1}},
      {{600, TKind::Reconnect, 1, -1, 5000, 0, 0, {}},
       {6000, TKind::Restart, 1, -1, 0, 0, 0, {}},
       {6000, TKind::Overflow, 1, -1, 5000, 0, 0, {}}},
      11000},
     true},
    {{"log ACB: C (2 s) restarted without event at 9.5 s and again at 10 s, silent until 10.7 s: the first "
      "restart's one report is a repeat of the old clock, the reports from 12 s the second restart's clock",
      3098689,
      {500, 1000, 2000},
      200,
      {{0, 2, 1}},
      {{9500, TKind::Restart, 2, -1, 0, 0, 0, {}},
       {10000, TKind::Restart, 2, -1, 0, 0, 0, {}},
       {10000, TKind::Silent, 2, -1, 700, 0, 0, {}}},
      12000},
     true},
    {{"log AB: B (1 s) restarted without event at 2 s, its first report read late behind its second, and "
      "again at 4 s, silent until 5.7 s: the pair is a clock of two measurements, the reports from 6 s "
      "another",
      6024018,
      {2000, 1000},
      200,
      {{0, 1}},
      {{2000, TKind::Restart, 1, -1, 0, 0, 0, {}},
       {2000, TKind::Late, 1, -1, 0, 0, 0, {}},
       {4000, TKind::Restart, 1, -1, 0, 0, 0, {}},
       {4000, TKind::Silent, 1, -1, 1700, 0, 0, {}}},
      7000},
     true},
    {{"log A (0.5 s): A reconnected at 7.8 s, restarted without event at 9.11 s behind an overflow; at "
      "12.3 s its transport sent its last reports again and the log was switched off as they came: the "
      "reconnected clock's copies, held below the new clock's first report, are no late reports",
      6732179,
      {500, 1000},
      9,
      {{0}},
      {{6000, TKind::Reconnect, 0, -1, 1800, 0, 0, {}},
       {8500, TKind::Restart, 0, -1, 0, 610, 0, {}},
       {9000, TKind::Overflow, 0, -1, 1800, 0, 0, {}},
       {12300, TKind::Redeliver, 0, -1, 0, 0, 0, {}, 0, 18},
       {12300, TKind::EditToggle, -1, 0, 12700, 0, 0, {}}},
      25000},
     true},
    {{"log ABC: C (1 s) restarted without event at 1.23 s and 3.23 s, got new settings at 4 s; at 5 s "
      "its transport sent its last three reports again before the new clock's next: none of them is a "
      "value of that clock",
      6179232,
      {100, 2000, 1000, 1000},
      80,
      {{0, 1, 2}},
      {{800, TKind::Restart, 2, -1, 0, 430, 0, {}},
       {2800, TKind::Restart, 2, -1, 0, 430, 0, {}},
       {4000, TKind::HeaderRestart, 2, -1, 0, 0, 0, {}},
       {5000, TKind::Redeliver, 2, -1, 0, 0, 0, {}, 0, 3}},
      6000},
     true},
    {{"logs ACB and BAC, BAC added at 1 s as A got new settings (its start handed over 3.8 s late) and its "
      "transport sent its last reports again: the copy taken as the new clock's first gives way to its "
      "own, which the added log starts with",
      6805756,
      {1000, 2000, 2000},
      9,
      {{0, 2, 1}},
      {{1000, TKind::HeaderRestart, 0, -1, 0, 420, 0, {}, 3800, 0},
       {1000, TKind::Redeliver, 0, -1, 0, 0, 0, {}, 0, 10},
       {1000, TKind::EditAddLog, -1, -1, 0, 0, 0, {1, 0, 2}}},
      2000},
     true},
};

// Plays the table of known faults with two opposite demands. A row marked as mended must run
// without a violation, and one not marked must still differ from the model. The second demand
// keeps the flags honest: once a change of the engine removes a fault, the test fails until the
// flag is set, and from then on the row guards the new behaviour.
TEST_F(ZrvSamplerSchedules, KnownFaultsDifferFromTheModelUntilMended) {
  // Set here in spite of SetUp, because this test makes no sense without the comparison: a row
  // that is not mended is recognised by a difference from the model, and such a difference is
  // found only when the files are compared. So the test does not depend on the constant or on the
  // environment.
  compareWithModel = true;
  // The rows are played in the order of the table, each with a schedule of its own. The loop is
  // separate from ExpectEachKeepsTheContract because what is expected differs from row to row.
  for (const TKnownFault& fault : kKnownFaults) {
    // The description sits one level deeper than in the other tables. With it a failure raised
    // inside the run can be found in a table of this length, where the seed is not always unique.
    SCOPED_TRACE(fault.Row.What);
    // The row is turned into a schedule before it is known whether it has to pass or to differ;
    // both cases play exactly the same thing and differ in the judgement alone.
    const TSchedule s = fault.Row.Schedule();
    // The row's whole result, invariants as well as differences from the model. The two branches
    // below look at different parts of it.
    const std::vector<TViolation> violations = Run(s);
    // The flag is part of the table and is set by hand. It does not change how the row is played,
    // so setting it too early shows up at once as a failure of the first branch.
    if (fault.Mended) {
      // A mended row has to be clean in all respects, not only equal to the model: a break of one
      // of the invariants a to e fails it too, even though the random schedules in a report run
      // would merely count it.
      EXPECT_TRUE(violations.empty()) << fault.Row.What << ":\n" << ViolationsText(violations) << Describe(s);
    } else {
      // Here the failure is good news: the row no longer differs from the model, and the message
      // says what to do, which is to set the flag. Only the letter m is asked for, so a row that
      // breaks another invariant but equals the model also ends up here.
      EXPECT_TRUE(Has(violations, 'm')) << fault.Row.What << ": the engine keeps the model now; set Mended\n"
                                        << Describe(s);
    }
    // With the listing on, each row's name is printed together with at most one violation per
    // invariant, whether the row passed or failed. A row without violations shows its name and
    // nothing below it, so the output gives a quick view of which faults are still there.
    if (EnvNumber("ZRV_SCHEDULE_LIST", 0) != 0)
      std::cout << fault.Row.What << ":\n" << ViolationsText(violations, 1) << "\n";
  }
}

// Journeys the log keeps its contract in already: re-opens and restarts
// after minutes, overflows, gaps and a wait that ends with its log. Checked
// on the invariants a-e (against the model only once the engine keeps it):
// a row that guards the model's files belongs in kKnownFaults.
const TRow kKept[] = {
#include "logging/ZrvSchedulesKept.inc"
};

// The counterpart of the table of once failed schedules: these rows stand for behaviour that has
// to stay as it is, so that a change made for one of the known faults cannot spoil an ordinary
// case unnoticed.
TEST_F(ZrvSamplerSchedules, SchedulesThatKeepTheContract) {
  // Uses the same loop as the once failed schedules, so the demand is the same too: an empty list
  // of violations. With the comparison switched on by the fixture, a difference from the model
  // counts here as well.
  ExpectEachKeepsTheContract(kKept);
}

// One log, no faults, edits or failing files: the log keeps the contract
// today, so the harness itself neither loses nor invents instants.
TEST_F(ZrvSamplerSchedules, OneLogWithoutEventsKeepsTheContract) {
  // Twelve fixed seeds that depend on no variable of the environment, so this test plays the same
  // schedules in every run, also when the random ones are given other seeds or another count.
  for (uint64_t seed = 1; seed <= 12; ++seed) {
    // Generated and then stripped, instead of written by hand: the counters' intervals, the
    // queue's capacity, the log's choice of counters and the length of the run still vary with the
    // seed. Filtered is not applied, so its variables have no effect here.
    TSchedule s = Generate(seed);
    // Without events no report is late, lost or repeated and nothing fails, so a violation that
    // remains cannot be blamed on the handling of a fault. When this test fails together with
    // others, it is the one to look at first.
    s.Events.clear();
    // Keeps the first log, so logs that share a counter's queue cannot influence each other
    // either. The events are gone already, so none can refer to a log that is cut off here.
    s.Logs.resize(1);
    // With nothing going wrong in the schedule, a break found here points at the harness, that is
    // the driver, the checks or the model, or at the plainest path through the log.
    const std::vector<TViolation> violations = Run(s);
    // The seed is part of the schedule, so Describe can show which of the twelve it was, although
    // the stripped schedule is not what that seed gives in the random tests. A failure does not
    // stop the loop, and the remaining seeds tell whether it is a single case or a general one.
    EXPECT_TRUE(violations.empty()) << ViolationsText(violations) << Describe(s);
  }
}

}  // namespace
}  // namespace zrv::testing::schedule
