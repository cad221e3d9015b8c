/*
 * Gathers the folders that hold debug and log files into one sorted list, and reduces the debug
 * and logging state to one short text. The form methods read the settings, the session list and
 * the multi-sampler, hand plain values to the free functions and keep the results in the form's
 * fields. Removed debug files take another path: the handler set by ArmDebugFolderCap queues a
 * notice, and ShowDebugFolderNotices later drains the queue into the warnings.
 */
#include "app/MainDrives.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "app/Main.h"
#include "foundation/LogUnit.h"
#include "foundation/ZRV_DebugConf.h"
#include "foundation/ZRV_Settings.h"
#include "logging/ZRV_MultiSampler.h"
#include "sessions/SessionLists.h"
#include "sessions/Tavro_Sessions.h"

namespace zrv {
namespace {

// The code of the disk-space warnings: removed debug files are about the disk.
constexpr int32_t kCodeDebugFilesRemoved = 141;

std::string Lower(const std::string& text) {
  std::string result = text;
  // std::tolower is undefined for negative values, so each byte passes through unsigned char
  // first.
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

// "/data/debug//" becomes "/data/debug"; the size check keeps the root "/" from shrinking to
// nothing.
std::string WithoutDelimiter(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace

std::vector<std::string> BuildDriveList(const std::string& debugRootFolder,
                                        const std::vector<std::string>& logDrives) {
  std::vector<std::string> list;
  auto add = [&list](const std::string& folder) {
    if (folder.empty()) return;
    const std::string key = Lower(folder);
    // The binary search needs the list sorted by the same lower-case key, which inserting at pos
    // preserves. With root "/Data/" and drives "/data" and "/A", "/Data" goes in first, "/data" is
    // dropped as its equal, and "/A" lands in front: the first spelling met is the one kept.
    auto pos =
        std::lower_bound(list.begin(), list.end(), key,
                         [](const std::string& entry, const std::string& k) { return Lower(entry) < k; });
    if (pos != list.end() && Lower(*pos) == key) return;
    list.insert(pos, folder);
  };
  add(WithoutDelimiter(debugRootFolder));
  for (const std::string& drive : logDrives) add(drive);
  return list;
}

bool SessionDebugLogging(TSessionItem& session) {
  if (session.GetDebugLog() == 2) return true;
  const int32_t type = session.GetSessionType();
  if (type != stCounter && type != stYDW) return false;
  TTavro_SessionItem* tavro = session.AsTavro_SessionItem();
  if (!tavro) return false;
  return tavro->GetSaveBinaryData() || tavro->GetSaveReportData() || tavro->GetDebugStream() == 2;
}

std::string LoggingIndicatorText(bool debugLogging, bool loggingActive, bool loggingWaits) {
  if (debugLogging) return "Debug Logging";
  if (loggingActive && loggingWaits) return "Logging waits";
  if (loggingActive) return "Logging";
  return {};
}

void TMainForm::CheckDrives() {
  std::vector<std::string> logDrives;
  if (FMultiSampler) {
    try {
      // The folders the engine published: this never waits while the report
      // thread holds the engine for its lines.
      logDrives = FMultiSampler->GetLogFileDrives();
    } catch (const std::exception& e) {
      // After a failure logDrives is still empty, and the list is rebuilt from the debug root
      // alone.
      DebugException("TMainForm.CheckDrives", e);
    }
  }
  const std::shared_ptr<TZRVSettings> settings = GetZRVSettings();
  FDriveList = BuildDriveList(settings ? settings->GetDebugRootFolder() : std::string(), logDrives);
  for (const std::string& entry : FDriveList) Debug(dbgMessages, "TMainForm.CheckDrives: " + entry);
}

void TMainForm::ArmDebugFolderCap(const std::string& debugRoot) {
  LogSetCappedFolder(debugRoot, kDebugFolderCapBytes);
  // The handler runs on the bound's own worker, with no logger lock held; it
  // only queues the text for the display tick, as no window may be touched
  // there. The queue outlives the window: the worker may still hold it.
  LogSetFilesRemovedHandler([notices = FDebugFolderNotices](const std::string& text) {
    notices->Put(kCodeDebugFilesRemoved, 1, text);
  });
}

void TMainForm::ShowDebugFolderNotices() {
  // Take empties the queue under its lock and returns the notices, so each is shown once and the
  // lock is free again while AddWarning runs.
  for (TDebugFolderNotices::TNotice& notice : FDebugFolderNotices->Take())
    AddWarning(-1, notice.Code, notice.SubCode, notice.Text);
}

void TMainForm::UpdateLoggingIndicator() {
  const std::shared_ptr<TZRVSettings> settings = GetZRVSettings();
  bool debugLogging = settings && settings->GetDebugLogMain() == 2;
  if (const std::shared_ptr<TSessionList> list = SessionList()) {
    for (const TSessionList::TItem& session : list->Items()) {
      if (session && SessionDebugLogging(*session)) debugLogging = true;
    }
  }
  FDebugLogging = debugLogging;
  // Both fields must be set before the text is built from them. Without a multi-sampler logging
  // counts as neither active nor waiting.
  FLoggingActive = FMultiSampler && FMultiSampler->IsLoggingActive();
  const bool waits = FMultiSampler && FMultiSampler->IsLoggingWaiting();
  FLoggingIndicatorText = zrv::LoggingIndicatorText(FDebugLogging, FLoggingActive, waits);
  if (FShowLoggingIndicator) FShowLoggingIndicator(FLoggingIndicatorText);
}

}  // namespace zrv
