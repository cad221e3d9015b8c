// Connections to the network-module device's data server that may not be
// the module's. Behind address translation the module's address is not
// known, so any host may connect: a connection is only a candidate until its
// bytes show the module's stream (ModuleStreamShown), and what the server
// says about the others is bounded (TTavro_StrangerLog), whatever number of
// connections and addresses come.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/CdcBlockHeader.h"
#include "foundation/Tavro_DeviceInfo.h"

namespace zrv {

// A block header as a module sends it: valid, with its Size inside the
// module's ring (128 KiB, 512 KiB for the large write-pointer form).
bool ValidModuleBlockHeader(const TCdcBlockHeader& header);

// What a candidate's bytes, from its first byte, show.
enum class TModuleStreamStart : uint8_t {
  NeedMore,  // a valid start so far, not enough yet
  Module,    // the module's stream
  Foreign,   // not the module's
};

struct TModuleStreamCheck {
  TModuleStreamStart Verdict = TModuleStreamStart::NeedMore;
  // Complete blocks (Coldfire) or reports (ESP) at the start of the data.
  size_t Units = 0;
  // Bytes those units take; the rest is the start of the next one.
  size_t Consumed = 0;
};

// The module's stream begins with a block (Coldfire) or a report (ESP) and
// goes on with further ones back to back, each different from the one
// before (the module's read pointer moves). One header is easily forged and
// proves nothing: the data are the module's only once kModuleUnitsShown
// whole units follow each other without a gap. known: the peer type the
// device found earlier (a module keeps its kind), Unknown for either.
inline constexpr size_t kModuleUnitsShown = 2;
TModuleStreamCheck ModuleStreamShown(std::string_view data, TTavro_PeerType known);

// Lines about connections that were not taken as the module's, bounded per
// address and in all. An address's first connection of a spell is told with
// its reason; the rest of the spell is counted and told in one line when the
// spell ends: after QuietMs without one from that address, when the module's
// connection is found, or when the server stops (a spell that goes on tells
// its count so far once per ReportMs). At most MaxAddresses
// addresses have spells of their own; the others share one. At most
// MaxLinesPerWindow first lines are written per WindowMs; beyond that a
// spell starts untold (its count line tells it later), and one line says so.
// Not thread-safe: the device calls it under its lock and writes the lines
// after.
class TTavro_StrangerLog {
 public:
  struct TLimits {
    size_t MaxAddresses = 16;
    int64_t QuietMs = 60000;
    int64_t WindowMs = 10000;
    size_t MaxLinesPerWindow = 8;
    int64_t ReportMs = 600000;
  };
  enum class TKind : uint8_t { Refused, Left };

  explicit TTavro_StrangerLog(std::string prefix) : TTavro_StrangerLog(std::move(prefix), TLimits{}) {}
  TTavro_StrangerLog(std::string prefix, TLimits limits) : prefix_(std::move(prefix)), limits_(limits) {}

  // A connection from peer was refused or left before showing the module's
  // data; firstLine tells it, after the log prefix (".ServerConnect: ...").
  // Appends the lines to write now to lines.
  void Note(const std::string& peer, TKind kind, const std::string& firstLine, int64_t nowMs,
            std::vector<std::string>& lines);
  // Ends every spell (the module's connection is found, the server stops).
  void EndAll(std::vector<std::string>& lines);
  // Connections noted since the log was made.
  size_t Noted() const { return noted_; }

 private:
  struct TSpell {
    size_t Refused = 0;
    size_t Left = 0;
    int64_t LastMs = 0;
    int64_t ToldMs = 0;
    bool Told = false;
  };
  void EndQuiet(int64_t nowMs, std::vector<std::string>& lines);
  void End(const std::string& key, const TSpell& spell, std::vector<std::string>& lines) const;
  std::string CountText(const std::string& key, const TSpell& spell, const char* when) const;
  bool MayTell(int64_t nowMs, std::vector<std::string>& lines);

  const std::string prefix_;
  const TLimits limits_;
  std::map<std::string, TSpell> spells_;  // by address, or the shared keys below
  int64_t windowStartMs_ = 0;
  bool windowStarted_ = false;
  size_t windowLines_ = 0;
  bool windowFullTold_ = false;
  size_t noted_ = 0;
};

}  // namespace zrv
