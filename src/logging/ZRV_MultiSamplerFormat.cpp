// What the program's log files contain: the value types, the header block,
// the two caption lines, the sample line and the time texts.
//
// Every report of a source arrives as ten strings in which the data store
// has already formatted each value type into fixed-width fields, one per
// channel (TMultiSamplerStrings). A line cuts them into channel fields,
// keeps the enabled channels and puts the sources side by side; a source
// without a report gets placeholders of the same widths, so a reader finds
// channel j of a type at a fixed column.
#include <fmt/format.h>

#include <array>

#include "foundation/Format.h"
#include "foundation/LogUnit.h"
#include "logging/ZRV_MultiSampler.h"
#include "sessions/App_Sessions.h"

namespace zrv {
namespace {

struct TLogTypeInfo {
  const char* Name;
  int32_t Width;
  int32_t Position;  // of the type's string among the ten
};

constexpr std::array<TLogTypeInfo, kSamplerLogTypeCount> kLogTypes = {{
    {"Phase [Pd]", 26, 0},
    {"Frequency [Hz]", 22, 1},
    {"Phase Difference", 26, 2},
    {"RawData 1ms", 16, 3},
    {"VKP", 15, 0},
    {"VKPDiff", 15, 1},
    {"Phase Difference", 26, 6},
    {"", 0, 7},
    {"Short avg", 26, 0},
    {"Long avg", 26, 0},
    {"V Phase Residual [ns]", 26, 0},
    {"V FreqAbs", 22, 1},
    {"V FreqRel", 22, 2},
    {"", 0, 3},
    {"V VKP", 15, 0},
    {"Phase Residual [ns]", 26, 8},
    {"V Phase Difference", 26, 4},
    {"V Phase Difference", 26, 5},
}};

constexpr std::size_t kLRTFieldWidth = 9;

bool IsVirtualType(int32_t t) {
  return t == 10 || t == 11 || t == 12 || t == 13 || t == 16 || t == 17;
}

// The channels a type has in a source: count and table.
struct TChannelSet {
  int32_t Count;
  const TTavro_ChannelData* Table;
};

TChannelSet ChannelsOf(int32_t t, const TZRV_SamplerSource& source) {
  if (IsVirtualType(t)) return {source.VirtualChannelCount, &source.VirtualChannels};
  if (t == sltVVKP) return {source.VKPVirtualChannelCount, &source.VKPVirtualChannels};
  // Types 4 and 5 live in the VKP part; the VKP part's other types use its
  // own channels too, so that captions, values and placeholders agree.
  if (t == sltVKP || t == sltVKPDiff || source.VKPPart) return {source.VKPChannelCount, &source.VKPChannels};
  return {source.ChannelCount, &source.Channels};
}

std::string RightAligned(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

std::string LeftAligned(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

void PadTo(std::string& text, std::size_t length) {
  if (text.size() < length) text.append(length - text.size(), ' ');
}

// Fields of width w of text (a shorter tail is dropped), field j kept when
// column j of the row is enabled.
void AddEnabledFields(std::string& line, const std::string& text, std::size_t w,
                      const TSimpleLogDefinition& simple, int32_t row) {
  if (w == 0) return;
  for (std::size_t pos = 0, j = 1; pos + w <= text.size(); pos += w, ++j) {
    if (simple.IsEnabled(row, static_cast<int32_t>(j))) line.append(text, pos, w);
  }
}

std::string Placeholders(int32_t count, std::size_t width) {
  std::string text;
  if (width == 0) return text;
  for (int32_t i = 0; i < count; ++i) {
    text += ' ';
    text.append(width - 1, '-');
  }
  return text;
}

// Caption of channel j of type t with names of table, in width w.
std::string ChannelCaption(int32_t t, int32_t j, const TTavro_ChannelData& table, std::size_t w) {
  const std::string name = table.GetName(j);
  std::string c;
  if (t == sltPhaseDiff || t == sltVKPDiff || t == sltVPhaseDiff) {
    c = name + " - " + table.GetName(1);
    if (c.size() >= w) c = name + " - 1";
    if (c.size() >= w) c = std::to_string(j) + " - 1";
  } else if (t == sltPhaseDiffPrev || t == sltVPhaseDiffPrev) {
    c = j == 1 ? table.GetName(1) + " - " + table.GetName(1) : name + " - " + table.GetName(j - 1);
    if (c.size() > w) c = j == 1 ? std::string("1 - 1") : std::to_string(j) + " - " + std::to_string(j - 1);
  } else {
    c = name.size() + 2 < w ? std::to_string(j) + ":" + name : name;
  }
  c = RightAligned(c, w);
  if (c.size() > w) c.resize(w);
  return c;
}

}  // namespace

// ---- Value types ----------------------------------------------------------------------

int32_t TZRV_MultiSampler::GetLogTypeWidth(int32_t logType) const {
  if (logType < 0 || logType >= kSamplerLogTypeCount) return 0;
  return kLogTypes[static_cast<std::size_t>(logType)].Width;
}

std::string TZRV_MultiSampler::GetLogTypeName(int32_t logType) const {
  if (logType < 0 || logType >= kSamplerLogTypeCount) return {};
  return kLogTypes[static_cast<std::size_t>(logType)].Name;
}

int32_t TZRV_MultiSampler::LogTypeStringIndex(int32_t logType) {
  if (logType < 0 || logType >= kSamplerLogTypeCount) return 1;
  return kLogTypes[static_cast<std::size_t>(logType)].Position + 1;
}

int32_t TZRV_MultiSampler::FieldWidth(int32_t logType, const TZRV_SamplerSource& source) const {
  if (source.VKPPart && (logType == sltShortAvg || logType == sltLongAvg)) return GetLogTypeWidth(sltVKP);
  return GetLogTypeWidth(logType);
}

// ---- Time texts ------------------------------------------------------------------------

std::string TZRV_MultiSampler::GetTimeString() {
  const auto settings = Settings();
  const std::string text =
      FormatDateTime(settings->LogTimeFormat(), PcDateTime(), settings->FormatSettingsLog());
  if (DebugOn()) Debug(".GetTimeString=" + text);
  return text;
}

// ---- Header block ----------------------------------------------------------------------

std::vector<std::string> TZRV_MultiSampler::GetHeaderLines(const TLogDefinition& definition,
                                                           const std::string& reason) {
  std::vector<std::string> lines;
  if (!definition.AddHeader) return lines;
  const auto settings = Settings();
  const bool deviceTime = settings->LogTimeSourceQMJ();
  const bool utc = settings->LogTimeZoneSystem();
  lines.push_back("#Filename:  " + definition.FileName);
  lines.push_back("#Message:   " + reason);
  lines.push_back(std::string("#Time:      ") + (deviceTime ? "QMJ time" : "PC time") +
                  (utc ? ", time zone UTC" : ", time zone local"));
  lines.push_back("#");

  // The caption lines span the time column first.
  std::string typeLine = utc ? "#zone UTC  " : "#zone local";
  std::string captionLine = deviceTime ? "#QMJ time  " : "#PC time   ";
  const std::size_t timeWidth = settings->LogTimeFormat().size();
  while (captionLine.size() < timeWidth) {
    captionLine += ' ';
    typeLine += ' ';
  }
  for (int32_t i = 0; i < definition.GetSimpleCount(); ++i) {
    const TSimpleLogDefinition& simple = *definition.GetSimple(i);
    TZRV_MultiSamplerSession* session = FindZrvSession(simple);
    if (!session) continue;
    const TZRV_SamplerSource source = session->Describe(TZRV_SourceDetail::Texts);
    AddSourceHeader(lines, simple, source);
    AddCaptions(typeLine, captionLine, definition, simple, source);
  }
  lines.push_back(typeLine);
  lines.push_back(captionLine);
  return lines;
}

void TZRV_MultiSampler::AddSourceHeader(std::vector<std::string>& lines, const TSimpleLogDefinition& simple,
                                        const TZRV_SamplerSource& source) const {
  const std::string letter(1, source.Letter);
  lines.push_back("#Source:    " + (source.FriendlyName.empty()
                                        ? "[" + letter + "]"
                                        : "[" + letter + ": " + source.FriendlyName + "]"));
  lines.push_back("#Device:    " + source.OpenString);
  if (source.VKPPart) {
    lines.push_back("#Mode:      VKP");
    lines.push_back("#");
    lines.push_back("#");
    std::string calibration = "#";
    if (simple.HasLogType(sltVKP) || simple.HasLogType(sltVKPDiff)) {
      const TFormatSettings fs = Settings()->FormatSettingsLog();
      calibration = "#VKP-Calib: ";
      for (double value : source.VKPCalibration) calibration += FloatToStrGeneral(value, fs) + "  ";
    }
    lines.push_back(calibration);
    lines.push_back("#");
  } else {
    if (source.IsSensor()) {
      lines.push_back("#");
    } else {
      lines.push_back("#Mode:      " + (source.IsCounter() && source.RawAvgMode ? std::string("Raw Data Avg.")
                                                                                : source.ModeText));
    }
    lines.push_back("#Interval:  " + source.RateText);
    lines.push_back(source.IsCounter() ? "#Scrambler: " + source.ScramblerText : std::string("#"));
    if (simple.StringClass == TLogStringClass::Virtual) {
      lines.push_back("#Virtual channels: " + std::to_string(source.VirtualChannelCount));
    } else {
      lines.push_back("#");
    }
    lines.push_back("#");
  }
  lines.push_back("#");
}

void TZRV_MultiSampler::AddCaptions(std::string& typeLine, std::string& captionLine,
                                    const TLogDefinition& definition, const TSimpleLogDefinition& simple,
                                    const TZRV_SamplerSource& source) const {
  if (source.IsCounterMain()) {
    captionLine += definition.Option ? "    Sync Time" : " S";
    typeLine.append(definition.Option ? 13 : 2, ' ');
  }
  // Only a standard report carries the digital-input fields.
  if (source.IsCounterMain() && simple.StringClass == TLogStringClass::Standard) {
    for (int32_t j = 1; j <= source.LRTCards; ++j) {
      if (!simple.IsEnabled(3, j)) continue;
      captionLine += LeftAligned("  LRT" + std::to_string(j), kLRTFieldWidth);
      typeLine.append(kLRTFieldWidth, ' ');
    }
  }
  const bool typedSource = source.IsCounter() || source.Kind == stYDW;
  for (int32_t t = 0; t < 32; ++t) {
    if (!simple.HasLogType(t)) continue;
    if (t == sltEmpty7 || t == sltEmpty13) captionLine += "  ";
    const auto w = static_cast<std::size_t>(FieldWidth(t, source));
    const TChannelSet channels = ChannelsOf(t, source);
    const std::string name = typedSource ? GetLogTypeName(t) : std::string("Sensor");
    if (t == sltEmpty7 || t == sltEmpty13) {
      typeLine += "   " + name;
    } else {
      typeLine += RightAligned(name, w);
    }
    if (w > 0) {
      for (int32_t j = 1; j <= channels.Count; ++j) {
        if (simple.IsEnabled(1, j)) captionLine += ChannelCaption(t, j, *channels.Table, w);
      }
    }
    PadTo(typeLine, captionLine.size());
  }
}

// ---- Sample line ------------------------------------------------------------------------

void TZRV_MultiSampler::GetSampleData(std::string& line, TMultiSamplerDefinition& definition) {
  line.clear();
  definition.LineTime.clear();
  const int32_t d = definition.Index();
  const TLogDefinition& def = definition.LogDefinition();
  const bool debug = DebugOn();
  const bool deviceTime = Settings()->LogTimeSourceQMJ();
  for (int32_t i = 0; i < def.GetSimpleCount(); ++i) {
    const TSimpleLogDefinition& simple = *def.GetSimple(i);
    TZRV_MultiSamplerSession* session = FindZrvSession(simple);
    if (!session) continue;
    TCircularStringBuffer* queue = session->GetStrings(simple.StringClass);
    if (!queue) {
      LogError(LogId(), Name() + fmt::format(".GetSampleData dIndex={} failed: report=nil, session={}/{}", d,
                                             simple.SessionIndex, BoolToStr(simple.SourceCopy)));
      continue;
    }
    const int32_t count = queue->GetCount() / kStringsPerReport;
    if (i == 0 && count == 0) {
      LogError(LogId(),
               Name() + fmt::format(".GetSampleData dIndex={} failed: keine main reports, session={}/{}", d,
                                    simple.SessionIndex, BoolToStr(simple.SourceCopy)));
      continue;
    }
    const TZRV_SamplerSource source = session->Describe(TZRV_SourceDetail::Counts);
    const int32_t consume = ReportsToConsume(count, simple.ReportFactor);
    // A value of the source's old clock kept for this line.
    TMultiProtocolItem* item = session->GetProtocolItem(d, simple.StringClass);
    std::vector<std::string> kept;
    if (item && item->OldClockValueMs >= 0) {
      const auto it = item->OldClockValues.find(item->OldClockValueMs);
      if (it != item->OldClockValues.end()) {
        // The next lines may take the same report (a main source of a
        // shorter interval): only those before it are done with.
        kept = it->second.Report;
        item->OldClockValues.erase(item->OldClockValues.begin(), it);
      }
      item->OldClockValueMs = -1;
    }
    const int32_t index = kept.empty() && count > 0 ? session->GetNextDataIndex(d, simple.StringClass) : -1;
    const bool report = !kept.empty() || (index >= 0 && index + kStringsPerReport <= queue->GetCount());
    auto at = [&](int32_t position) {
      return kept.empty() ? queue->GetString(index + position) : kept[static_cast<std::size_t>(position)];
    };
    // A report queued before the time source changed may still carry a
    // device time: the file's header promises PC time.
    if (i == 0 && report && deviceTime) definition.LineTime = at(9);

    if (source.IsCounterMain()) {
      if (report) {
        const std::string first = at(0);
        line +=
            def.Option ? " " + session->SyncTimeText() : " " + std::string(1, first.empty() ? '-' : first[0]);
      } else {
        line += def.Option ? " ------------" : " -";
      }
    }
    if (source.IsCounterMain() && simple.StringClass == TLogStringClass::Standard) {
      const std::string lrt = report ? at(5) : Placeholders(source.LRTCards, kLRTFieldWidth);
      AddEnabledFields(line, lrt, kLRTFieldWidth, simple, 3);
    }
    for (int32_t t = 0; t < 32; ++t) {
      if (!simple.HasLogType(t)) continue;
      if (t == sltEmpty7 || t == sltEmpty13) line += "  ";
      const auto w = static_cast<std::size_t>(FieldWidth(t, source));
      const int32_t position = LogTypeStringIndex(t) - 1;
      std::string s;
      if (report) {
        s = at(position);
        // The sync mark in front of the first string is the sync field's.
        if (source.IsCounterMain() && position == 0 && !s.empty()) s.erase(0, 1);
      }
      if (s.empty()) s = Placeholders(ChannelsOf(t, source).Count, w);
      AddEnabledFields(line, s, w, simple, 1);
    }
    if (report && kept.empty()) session->SetLogDone(d, simple.StringClass, consume);
    if (debug)
      Debug(fmt::format(".GetSampleData dIndex={} simple={} index={} consume={}", d, i, index, consume));
  }
}

}  // namespace zrv
