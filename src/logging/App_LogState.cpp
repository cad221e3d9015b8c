#include "logging/App_LogState.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <string>
#include <utility>

namespace zrv {

bool LineAfter(const TLogState::TLineMark& b, const TLogState::TLineMark& a) {
  return a.Source == b.Source && (b.Clock > a.Clock || (b.Clock == a.Clock && b.Ms > a.Ms));
}

std::string FoldLateText(const std::string& older, const std::string& newer) {
  // "Source X: N reports ...": the amount follows the first ": ".
  const auto amount = [](const std::string& text, std::size_t& at, std::size_t& end) {
    at = text.find(": ");
    if (at == std::string::npos) return int64_t{-1};
    at += 2;
    end = text.find(' ', at);
    if (end == std::string::npos) return int64_t{-1};
    try {
      return static_cast<int64_t>(std::stoll(text.substr(at, end - at)));
    } catch (const std::exception&) {
      return int64_t{-1};
    }
  };
  std::size_t a = 0;
  std::size_t b = 0;
  std::size_t at = 0;
  std::size_t end = 0;
  const int64_t n = amount(older, a, b);
  const int64_t m = amount(newer, at, end);
  if (n < 0 || m < 0) return newer;
  return newer.substr(0, at) + std::to_string(n + m) + newer.substr(end);
}

void TLogState::ForgetLines() {
  goesOnOnNewClock_ = false;
  last_ = {};
  next_ = {};
}

void TLogState::StretchEnds() {
  // A new stretch never writes an instant of this one again.
  if (last_.Ms >= 0) writtenUpTo_ = last_;
  ForgetLines();
  firstLine_ = {};
  newestLine_ = {};
  lateReports_.clear();
  ending_ = false;
}

void TLogState::MainSourceReplaced() {
  ForgetLines();
  firstLine_ = {};
  newestLine_ = {};
  lateReports_.clear();
}

void TLogState::StretchBegins(const std::vector<TNewestAtStart>& newestOfSources, const void* main,
                              int64_t mainNewestMs) {
  newestAtStart_.clear();
  newestAtStartUtc_.clear();
  firstSinceStart_.clear();
  beforeForWant_.reset();
  for (const TNewestAtStart& n : newestOfSources) {
    if (NewestAtStartOf(n.Source) >= 0) continue;
    newestAtStart_.emplace_back(n.Source, n.Ms);
    if (std::isfinite(n.UtcMs)) newestAtStartUtc_.emplace_back(n.Source, n.UtcMs);
  }
  // Reports other logs still queue would come again: the first line lies
  // after the main source's newest one, and after every instant written.
  FirstLineAfter(main, mainNewestMs);
}

void TLogState::PassedForWant(const void* main, int64_t mainNewestMs) {
  if (!beforeForWant_) beforeForWant_ = writtenUpTo_;
  FirstLineAfter(main, mainNewestMs);
  forWantUpTo_ = writtenUpTo_;
}

void TLogState::DecideForWantAgain() {
  // Instants passed since for lying before the common start stay passed.
  if (beforeForWant_ && writtenUpTo_.Source == forWantUpTo_.Source && writtenUpTo_.Ms == forWantUpTo_.Ms)
    writtenUpTo_ = *beforeForWant_;
  beforeForWant_.reset();
}

void TLogState::FirstLineAfter(const void* main, int64_t mainNewestMs) {
  if (!main || mainNewestMs < 0) return;
  if (writtenUpTo_.Source == main && writtenUpTo_.Ms >= mainNewestMs) return;
  writtenUpTo_ = {main, mainNewestMs};
}

void TLogState::LineChosen(int64_t ms, const void* source) {
  next_ = {source, ms};
}

void TLogState::LineCommitted() {
  if (next_.Ms < 0) return;
  last_ = next_;
  goesOnOnNewClock_ = false;
  newestAtStart_.clear();
  newestAtStartUtc_.clear();
  firstSinceStart_.clear();
  beforeForWant_.reset();
  next_ = {};
}

void TLogState::MainClockRestarted(bool mainKnown) {
  const bool wrote = Wrote();
  // The instants written on the old clock say nothing of the new one.
  writtenUpTo_ = {};
  beforeForWant_.reset();
  ForgetLines();
  goesOnOnNewClock_ = mainKnown && wrote;
}

void TLogState::SourceClockRestarted(const void* source) {
  if (writtenUpTo_.Source == source) {
    writtenUpTo_ = {};
    beforeForWant_.reset();
  }
  ForgetNewestAtStart(source);
  // Its device ms say nothing of the new clock; where it lay in UTC stays.
  for (TFirstSince& first : firstSinceStart_)
    if (first.Source == source) first.Ms = -1;
}

void TLogState::KeepLinesOf(const void* main) {
  if (last_.Ms >= 0 && last_.Source != main) ForgetLines();
}

bool TLogState::OwesLinesAfter(const void* main, int64_t& afterMs) const {
  if (last_.Ms >= 0 && last_.Source == main) {
    afterMs = last_.Ms;
    return true;
  }
  // Lines written on the main source's old clock: every report of the new
  // one is a line the log goes on with.
  if (last_.Ms < 0 && goesOnOnNewClock_) {
    afterMs = -1;
    return true;
  }
  return false;
}

int64_t TLogState::NewestAtStartOf(const void* source) const {
  for (const auto& [s, ms] : newestAtStart_)
    if (s == source) return ms;
  return -1;
}

void TLogState::ReportQueued(const void* source, int64_t ms, double utcMs) {
  if (Wrote() || ms <= NewestAtStartOf(source)) return;
  const auto first = std::find_if(firstSinceStart_.begin(), firstSinceStart_.end(),
                                  [source](const TFirstSince& f) { return f.Source == source; });
  if (first == firstSinceStart_.end()) {
    firstSinceStart_.push_back({source, ms, utcMs});
    return;
  }
  if (first->Ms < 0) first->Ms = ms;
  if (std::isnan(first->UtcMs)) first->UtcMs = utcMs;
}

double TLogState::FirstSinceUtcOf(const void* source) const {
  for (const TFirstSince& first : firstSinceStart_)
    if (first.Source == source) return first.UtcMs;
  return std::numeric_limits<double>::quiet_NaN();
}

int64_t TLogState::FirstSinceStartOf(const void* source) const {
  for (const TFirstSince& first : firstSinceStart_)
    if (first.Source == source) return first.Ms;
  return -1;
}

double TLogState::NewestAtStartUtcOf(const void* source) const {
  for (const auto& [s, utc] : newestAtStartUtc_)
    if (s == source) return utc;
  return std::numeric_limits<double>::quiet_NaN();
}

void TLogState::ForgetNewestAtStart(const void* source) {
  std::erase_if(newestAtStart_, [source](const auto& entry) { return entry.first == source; });
}

void TLogState::KeepLateReport(const TLineMark& at, const std::string& text) {
  // Beyond the cap the oldest is folded into the next one's amount, never
  // dropped untold.
  if (lateReports_.size() >= kMaxLateReports) {
    const std::string older = lateReports_.front().Text;
    lateReports_.erase(lateReports_.begin());
    lateReports_.front().Text = FoldLateText(older, lateReports_.front().Text);
  }
  lateReports_.push_back({at, text});
}

void TLogState::LineOfMainWritten(const TLineMark& line,
                                  const std::vector<std::pair<int64_t, std::string>>& lateOfSource) {
  if (firstLine_.Source != line.Source) {
    firstLine_ = line;
    lateReports_.clear();
    for (const auto& [ms, text] : lateOfSource) {
      const TLineMark at{line.Source, line.Clock, ms};
      if (LineAfter(at, line)) KeepLateReport(at, text);
    }
  }
  newestLine_ = line;
}

void TLogState::LateReport(const TLineMark& at, const std::string& text) {
  if (firstLine_.Source != at.Source || !LineAfter(at, firstLine_)) return;
  KeepLateReport(at, text);
}

std::vector<std::string> TLogState::TakeLateReportsPassed() {
  std::vector<std::string> told;
  std::erase_if(lateReports_, [&](const TLateReport& r) {
    if (!LineAfter(newestLine_, r.At)) return false;
    told.push_back(r.Text);
    return true;
  });
  return told;
}

TLogState::TWaitNotice TLogState::Waits(int64_t nowUs, int64_t tellAfterUs) {
  if (waitSinceUs_ < 0) waitSinceUs_ = nowUs;
  if (waitTold_ || nowUs - waitSinceUs_ < tellAfterUs) return TWaitNotice::None;
  waitTold_ = true;
  // A told wait whose end is still owed (the log was switched off or
  // changed meanwhile) goes on: told once, ended once.
  const bool owed = std::exchange(waitEndOwed_, false);
  return owed ? TWaitNotice::GoOn : TWaitNotice::Tell;
}

bool TLogState::StopWaiting() {
  waitSinceUs_ = -1;
  if (!waitTold_) return false;
  waitTold_ = false;
  // The operator hears the end of the told wait with the log's next line.
  waitEndOwed_ = true;
  return true;
}

bool TLogState::WaitEnds(bool& wasCounted) {
  waitSinceUs_ = -1;
  const bool told = waitTold_ || waitEndOwed_;
  wasCounted = waitTold_;
  waitEndOwed_ = false;
  waitTold_ = false;
  return told;
}

}  // namespace zrv
