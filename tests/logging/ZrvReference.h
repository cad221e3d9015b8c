// A reference model of the contract of a synchronised log, written from the
// contract and not from the engine: from what the counters truly measured,
// what reached the program and when, and what the operator and the disk did,
// it computes what each log's files must hold, line by line and column by
// column (each value or placeholder, each comment with its text and place),
// and the messages that must name each log. The engine's files are compared
// with it exactly (CompareWithModel).
//
// The rules where the contract leaves the engine a choice live in one place
// each (TRules); the model otherwise reads like the contract's list of cases
// (docs/ARCHITECTURE.md, "The contract of a synchronised log").
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zrv::testing::schedule {

// One thing the driver did, in the order it did it.
struct THappening {
  enum class TWhat {
    Report,         // Source, Clock, DeviceMs, TrueMs: a report reached the program
    Cleared,        // Source: the reports it had handed over and the logs had not written are cleared
    Closed,         // Source: closed or its connection re-established (a new clock follows)
    NewSettings,    // Source: new measurement settings (a new clock follows)
    Lost,           // Source, Count: its session tells measurements lost before the program got them
    SourceText,     // Source: its session tells a text (an overflow): the open files of its logs end
    SourceRemoved,  // Source
    SourceAdded,    // Source
    LogOn,          // Log, Sources (first = main): added or switched on
    LogOff,         // Log: switched off
    LogReplaced,    // Log: its definition set again (same sources)
    LogRemoved,     // Log
    FileFails,      // Log: its folder cannot be used (the open file ended)
    FileWorks,      // Log: its folder can be used again
    DiskFull,       // Log: writes fail
    DiskRoom,       // Log: writes work again
    ReadEnded,      // Source: the report thread took all it had read (a new clock's first report waited)
  };
  int64_t AtMs = 0;
  int64_t ArrivalMs = 0;  // Report: when it was read from the device (its stamp)
  // Report: the anchor of its clock that the session handed over just before it
  std::optional<int64_t> HandedAnchorMs;
  TWhat What = TWhat::Report;
  int32_t Source = -1;
  int32_t Log = -1;
  int32_t Clock = 0;  // the source's clocks counted from 0 (Report)
  int64_t DeviceMs = 0;
  int64_t TrueMs = 0;
  int64_t Count = 0;
  std::vector<int32_t> Sources;
};

// What the counters truly measured.
struct TMeasuredSource {
  int32_t IntervalMs = 0;
  std::vector<int64_t> TrueMs;  // every measurement, ascending
};

struct TRecord {
  std::vector<TMeasuredSource> Sources;
  int32_t QueueReports = 0;           // each source's log queue, in reports (0: unbounded)
  std::vector<std::string> LogFiles;  // per log: the configured file name, as messages name it
  std::vector<THappening> Happenings;
};

// What one log's files must hold: its data and comment lines without the
// time column (headers are not compared), and each message that names it.
struct TExpectedLine {
  std::string Text;     // as in the file after the time column
  int64_t ReadyMs = 0;  // when the contract has the line written (liveness)
  bool Data = false;
};
struct TExpectedLog {
  std::vector<TExpectedLine> Lines;
  std::vector<std::string> Messages;  // the message texts (code and text) that name the log's file
};

// The model's rules where the contract leaves a choice. When a restart of
// a source's clock without any event becomes known is the source's clock
// model's (TSourceClock), shared with the engine: the new clock's reports
// are held while it holds them, then taken as the new clock's first ones.
struct TRules {};

// The texts the contract prescribes.
std::string ValueColumn(int32_t source, int64_t trueMs);
std::string PlaceholderColumn();
std::string CommentColumn(const std::string& text);
std::string ClearedText(int32_t source, int64_t count);
std::string RestartText(int32_t source, int64_t deviceMs, int64_t count);
std::string LateText(int32_t source, int64_t deviceMs, int64_t newestMs);
std::string ResumedText(int64_t lines);
std::string LostText(int32_t source, int64_t count);
std::string QueueFullText(int32_t source);
std::string QueueDropsText(int32_t source, int64_t count);

// Runs the model over the record.
std::vector<TExpectedLog> ExpectedLogs(const TRecord& record, const TRules& rules = {});

// The first difference between the model and a log's files (file lines and
// the messages the program raised), empty when they agree. Lines written
// later than the bound after the model has them written break liveness.
std::string CompareWithModel(const TExpectedLog& expected, const std::vector<std::string>& fileLines,
                             const std::vector<std::string>& messages, const std::string& file,
                             int64_t boundMs);

}  // namespace zrv::testing::schedule
