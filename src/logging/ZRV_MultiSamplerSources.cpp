// What the logs know of a source: the program's multi-sampler session, its
// date-time and sync-time text, and the description of its source that the
// header and the line builder read.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "data/App_DataManagement.h"
#include "device/Tavro_Header.h"
#include "foundation/CdcBlockHeader.h"
#include "foundation/Format.h"
#include "logging/ZRV_MultiSampler.h"
#include "sessions/App_Sessions.h"
#include "sessions/Tavro_Sessions.h"
#include "sessions/ZRV_Sessions.h"

namespace zrv {
namespace {

// The rate name of an interval of the 1-2-5 ladder; empty for any other.
std::string RateTextOfInterval(int32_t intervalMs) {
  if (intervalMs <= 0) return {};
  for (int32_t i = 0; i < TTavroHeader::RateCount; ++i) {
    if (TTavroHeader::RateIndexToMs(i) == intervalMs)
      return TTavroHeader::Names[TTavroHeader::RateNameBase + i];
  }
  return {};
}

}  // namespace

TZRV_MultiSamplerSession::TZRV_MultiSamplerSession(int32_t logId, std::shared_ptr<TSessionItem> session,
                                                   TZRV_MultiSampler& sampler, int32_t capacity)
    : TMultiSamplerSession(logId, session,
                           fmt::format("TZRV_MultiSamplerSession[{}/{}]",
                                       session ? static_cast<int32_t>(session->GetIndex()) : -1,
                                       BoolToStr(session && session->IsCopy())),
                           capacity),
      FSampler(sampler) {}

void TZRV_MultiSamplerSession::SetSyncTime(int64_t deviceMs) {
  SetSyncTimeText(MsToSecTenthsStr(deviceMs, FSampler.LogDecimalSeparator()));
}

void TZRV_MultiSamplerSession::SetSyncTimeText(const std::string& text) {
  FSyncTimeText =
      text.size() >= kSyncTimeWidth ? text : std::string(kSyncTimeWidth - text.size(), ' ') + text;
}

double TZRV_MultiSamplerSession::GetDateTime() {
  double result = NAN;
  if (TSessionItem* session = Session()) {
    if (TTavro_SessionItem* tavro = session->AsTavro_SessionItem()) result = tavro->GetQMJDateTime();
  }
  if (std::isnan(result)) result = FSampler.PcDateTime();
  if (DebugOn()) Debug(".GetDateTime " + FormatDateTime("yymmdd_hh:nn:ss.zzz", result));
  return result;
}

bool TZRV_MultiSamplerSession::KnownStart(int64_t& deviceMs, double& utc) const {
  TSessionItem* session = Session();
  TTavro_SessionItem* tavro = session ? session->AsTavro_SessionItem() : nullptr;
  if (!tavro) return false;
  const double start = tavro->GetQMJDateTimeStartUTC();
  if (!std::isfinite(start)) return false;
  deviceMs = 0;
  utc = start;
  return true;
}

TZRV_SourceKind TZRV_MultiSamplerSession::SourceKind() const {
  TZRV_SourceKind kind;
  TSessionItem* session = Session();
  if (!session) return kind;
  kind.Kind = session->GetSessionType();
  TTavroSessionItem* counter = session->AsTavroSessionItem();
  // The copy of a counter session carries its time-interval (VKP) part, and
  // so does a counter that delivers only time intervals.
  kind.VKPPart = kind.IsCounter() && (session->IsCopy() || (counter && counter->IsVKPOnly()));
  return kind;
}

TZRV_SamplerSource TZRV_MultiSamplerSession::Describe(TZRV_SourceDetail detail) const {
  TZRV_SamplerSource source;
  TSessionItem* session = Session();
  if (!session) return source;
  static_cast<TZRV_SourceKind&>(source) = SourceKind();
  source.Letter = session->GetLetter();
  TTavroSessionItem* counter = session->AsTavroSessionItem();
  if (counter) {
    source.RawAvgMode = counter->IsRawAvgMode();
    if (!source.VKPPart) source.LRTCards = std::clamp(counter->GetLRTCards(), 0, 8);
  }
  if (detail == TZRV_SourceDetail::Kind) return source;
  const std::shared_ptr<TDataManagement> store = session->GetDataManagement();
  if (source.VKPPart) {
    const auto vkpStore = counter ? counter->GetVKPData() : nullptr;
    source.VKPChannelCount = vkpStore ? vkpStore->GetChannelCount() : store ? store->GetChannelCount() : 0;
    if (vkpStore && detail == TZRV_SourceDetail::Texts) {
      const TChannelValues calibration = vkpStore->GetCalibrationSnapshot();
      const auto count = static_cast<std::size_t>(std::clamp(source.VKPChannelCount, 0, 24));
      source.VKPCalibration.assign(calibration.begin(), calibration.begin() + count);
    }
    source.VKPVirtualChannelCount =
        counter ? counter->GetVKPVirtualChannelCount() : session->GetVirtualChannelCount();
  } else {
    source.ChannelCount = store ? store->GetChannelCount() : 0;
    source.VirtualChannelCount = session->GetVirtualChannelCount();
  }
  if (detail == TZRV_SourceDetail::Counts) return source;
  source.FriendlyName = session->GetFriendlyName();
  source.OpenString = session->GetOpenString();
  if (TTavro_SessionItem* tavro = session->AsTavro_SessionItem()) {
    // The header word as the session keeps it (an atomic): no store lock
    // for it.
    const int32_t word = tavro->GetLastHeaderWord();
    if (word >= 0 && word <= 0xFFFF && word != TTavroHeader::NoHeader) {
      const TTavroHeader header(static_cast<uint16_t>(word));
      source.ModeText = header.GetModeText();
      source.RateText = header.GetRateText();
      source.ScramblerText = header.GetScramblerText();
    }
  }
  if (source.RateText.empty()) source.RateText = RateTextOfInterval(session->GetIntervalMs());
  // The channel tables belong to the main thread; they are copied here,
  // when a file starts, as the header always did.
  if (source.VKPPart) {
    source.VKPChannels = counter ? counter->GetVKPChannelData() : session->GetChannelData();
    source.VKPVirtualChannels =
        counter ? counter->GetVKPVirtualChannelData() : session->GetVirtualChannelData();
    // The VKP store keeps no calibration values yet: the header line stays
    // without values until it does.
  } else {
    source.Channels = session->GetChannelData();
    source.VirtualChannels = session->GetVirtualChannelData();
  }
  return source;
}

}  // namespace zrv
