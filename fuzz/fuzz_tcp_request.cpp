// Request lines of the own TCP data service: any line must be answered (or,
// when empty, left unanswered) without throwing, and a request that passes
// the parser must name a valid endpoint and reach the target only with
// checked options and start times.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "transport_net/Tavro_TcpProtocol.h"

using namespace zrv;
using zrv::fuzzing::Check;

namespace {

// Stands behind DoTcpRequest and checks what the parser lets through. The answers are fixed, so
// the checks inside the callbacks are what can fail.
class CheckingTarget final : public ITcpRequestTarget {
 public:
  uint8_t Marks = 0;
  uint8_t LogTypeMarks() const override { return Marks; }
  bool HasArchive() const override { return true; }
  // Every finite time counts as present, so a missing archive is never the reason a request stops
  // before Archive or GetData.
  bool ArchiveExists(double t) const override {
    Check(std::isfinite(t));
    return true;
  }
  std::string Connect(const TTcpRequest& r, const TTcpConnectOptions& o) override {
    CheckRequest(r);
    // A log mode needs its own bit in Marks: with Marks 0x05, kTcpModeLogBase + 0 and + 2 pass and
    // + 1 fails. The lower bound is tested first so that the shift count can't be negative.
    Check(o.Mode == kTcpModeAllReports ||
          (o.Mode >= kTcpModeLogBase && (Marks & (1u << (o.Mode - kTcpModeLogBase))) != 0));
    return "OK";
  }
  std::string Archive(const TTcpRequest& r, double t) override {
    CheckRequest(r);
    Check(std::isfinite(t) && r.Data.size() == 15);
    return "OK";
  }
  std::string GetData(const TTcpRequest& r, double t) override { return Archive(r, t); }
  std::string Disconnect(const TTcpRequest& r) override {
    CheckRequest(r);
    return "";
  }
  bool HasClient(const std::string&, uint16_t) const override { return false; }
  std::string AppData(const TTcpRequest& r) override {
    CheckRequest(r);
    return "";
  }

 private:
  static void CheckRequest(const TTcpRequest& r) {
    Check(r.Word.size() == 7);
    Check(r.Address.size() >= 7 && r.Address.size() <= 15);
    Check(r.Address.find(' ') == std::string::npos);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    CheckingTarget target;
    target.Marks = data[0];
    const std::string answer = DoTcpRequest(input, target);
    // Empty input and empty answer must go together. DISCONN lines are exempt because Disconnect
    // above answers with empty text.
    Check(input.empty() == answer.empty() || input.substr(0, 7) == "DISCONN");
    TTcpConnectOptions options;
    std::string optionAnswer;
    // Handing the raw line straight to the option parser reaches it even when DoTcpRequest would
    // have refused the line earlier.
    if (ParseConnectOptions(input, target.Marks, options, optionAnswer)) Check(optionAnswer == "OK");
    (void)TcpDataLinePrefix(options.Time, 45000.5, NAN);
    (void)TcpDataLinePrefix(options.Time, 45000.5, 45000.25);
  } catch (const std::exception&) {
    std::abort();
  }
  return 0;
}
