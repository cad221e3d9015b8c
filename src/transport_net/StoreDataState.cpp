// StoreData.ini: what the store keeps across a restart (the current
// minute's lines, the minute files of the current hour and its hour file).
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/App_Settings.h"
#include "foundation/CdcBlockHeader.h"
#include "foundation/LogUnit.h"
#include "foundation/Tavro_Convert.h"
#include "transport_net/StoreData.h"
#include "transport_net/StoreDataTime.h"

namespace zrv {

namespace {

bool IsFile(const std::string& name) {
  std::error_code ec;
  return std::filesystem::is_regular_file(name, ec);
}

}  // namespace

void TStoreDataClass::ReadState() {
  const std::string iniName = currentFolder_ + std::string(kStoreStateFile);
  std::error_code ec;
  if (!std::filesystem::is_directory(currentFolder_, ec) || !IsFile(iniName) ||
      std::filesystem::file_size(iniName, ec) == 0) {
    return;
  }
  TAppSettings settings;
  settings.LoadFromFile(iniName);
  if (settings.Count() == 0) return;

  double pending = 0;
  if (DateTimeFromFileName(settings.ReadString("CurrentStartTime", ""), pending)) {
    pending = StoreMinuteStart(pending);
  }
  const int32_t dataListCount = settings.ReadInteger("DataListCount", 0);
  // Names are rebuilt from the times they carry, so the state file can only
  // name files of this store's own folders.
  double t = 0;
  archiveFileName_.clear();
  const std::string hourName = settings.ReadString("ArchivFileName", "");
  if (DateTimeFromFileName(hourName, t)) {
    archiveFileName_ = ArchiveFileName(t);
  } else if (!hourName.empty()) {
    Error(".ReadState: ignore hour file " + hourName);
  }
  const int32_t count = settings.ReadInteger("ArchivListCount", 0);
  for (int32_t n = 1; n <= count; ++n) {
    const std::string name = settings.ReadString("CurrentFile" + std::to_string(n), "");
    if (DateTimeFromFileName(name, t)) {
      hourList_.push_back(CurrentFileName(t));
    } else {
      Error(".ReadState: ignore minute file " + name);
    }
  }

  const double now = NowUTC();
  currentFileName_.clear();
  const bool minuteOver = StoreMs(StoreMinuteStart(now)) - StoreMs(pending) >= kStoreMinuteMs;
  if (!minuteOver && dataListCount >= 1 && !hourList_.empty() &&
      hourList_.back() == CurrentFileName(pending)) {
    // The minute is still running: take its lines back. Its file stays until
    // the minute is saved again (which replaces it), so a run that ends
    // before the store is enabled loses nothing.
    std::vector<TStoreDataRecord> records;
    std::vector<std::string> lines;
    if (loader_.ReadRecords(hourList_.back(), records, 0) && !records.empty()) {
      if (!SplitStoreLines(records.front().Data, lines)) {
        Error(".ReadState: cut line in " + hourList_.back());
      }
      currentStamp_ = records.front().StartTime;
      lines_ = std::move(lines);
      hourList_.pop_back();
      currentFileName_ = CurrentFileName(pending);
    }
  }

  if (StoreMs(StoreHourStart(now)) - StoreMs(StoreHourStart(pending)) >= kStoreHourMs) {
    // The restored hour is over: its hour file holds the listed minutes, or
    // is made from them now.
    if (archiveFileName_.empty() || IsFile(archiveFileName_)) {
      for (const std::string& name : hourList_) std::filesystem::remove(name, ec);
    } else {
      SaveArchive(hourList_, archiveFileName_, true);
    }
    hourList_.clear();
    archiveFileName_.clear();
    currentFileName_.clear();
  } else {
    // The hour goes on: its file is written whole again when it ends.
    if (!archiveFileName_.empty() && IsFile(archiveFileName_)) std::filesystem::remove(archiveFileName_, ec);
    archiveFileName_ = ArchiveFileName(pending);
    archiveHourStart_ = StoreHourStart(pending);
  }
  pendingStart_ = pending;
  if (enabled_) SettleRestored();
}

void TStoreDataClass::SaveState() {
  if (!locked_) return;
  TAppSettings settings;
  const bool minuteStarted = !currentFileName_.empty();
  if (minuteStarted) {
    const double start = pendingStart_ != 0 ? pendingStart_ : currentStart_;
    settings.WriteString("CurrentStartTime", DateTimeToArchiveTimeStr(start));
  }
  size_t waiting = lines_.size();
  if (waiting > 0 && minuteStarted) {
    if (SaveToFile(lines_, currentFileName_, currentStamp_)) {
      hourList_.push_back(currentFileName_);
      lines_.clear();
    } else {
      // Not on disk: a restart must not take another minute's file for it.
      waiting = 0;
    }
  }
  settings.WriteInteger("DataListCount", static_cast<int32_t>(waiting));
  settings.WriteString("ArchivFileName", archiveFileName_);
  settings.WriteInteger("ArchivListCount", static_cast<int32_t>(hourList_.size()));
  for (size_t n = 0; n < hourList_.size(); ++n) {
    settings.WriteString("CurrentFile" + std::to_string(n + 1), hourList_[n]);
  }
  if (!archiveFileName_.empty() && SaveArchive(hourList_, archiveFileName_, false)) hourList_.clear();
  std::error_code ec;
  if (std::filesystem::is_directory(currentFolder_, ec)) {
    settings.SaveAs(currentFolder_ + std::string(kStoreStateFile));
  }
}

}  // namespace zrv
