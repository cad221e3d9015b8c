// A session class with the device operations recorded instead of performed,
// and a fixture with application settings on a temporary ini file.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/LogUnit.h"
#include "foundation/SettingsTestSupport.h"
#include "sessions/App_Sessions.h"

namespace zrv::testing {

// What a test session did; outlives the session.
struct TSessionRecord {
  int CloseCount = 0;
  std::vector<int32_t> DebugModes;
  std::vector<std::string> DebugFlagCalls;
  std::vector<std::string> Messages;
};

class TTestSession : public TSessionItem {
 public:
  TTestSession(int32_t logId, uint32_t index, std::shared_ptr<TZRVSettings> settings,
               std::shared_ptr<TSessionRecord> record = std::make_shared<TSessionRecord>())
      : record_(std::move(record)) {
    BaseCreate(logId, index, std::move(settings));
  }
  TTestSession(TSessionItem& session, std::shared_ptr<TSessionRecord> record) : record_(std::move(record)) {
    BaseCreateCopy(session);
  }
  ~TTestSession() override { BaseDestroy(); }

  void SetChannelData(const TTavro_ChannelData& table) override { FChannelData = table; }
  std::shared_ptr<TDataManagement> CreateDatamanager() override {
    return std::make_shared<TDataManagement>(GetLogId(), static_cast<int32_t>(GetIndex()), IsCopy());
  }
  void AddError(int32_t code, int32_t, const std::string& text) override {
    record_->Messages.push_back("E" + std::to_string(code) + ":" + text);
  }
  void AddInfo(int32_t code, int32_t, const std::string& text) override {
    record_->Messages.push_back("I" + std::to_string(code) + ":" + text);
  }
  void AddWarning(int32_t code, int32_t, const std::string& text) override {
    record_->Messages.push_back("W" + std::to_string(code) + ":" + text);
  }
  void UpdateOptions(int32_t) override {}
  void SetCommand(const std::string&, const std::string&) override {}
  std::string Debug(int32_t mode) override {
    record_->DebugModes.push_back(mode);
    return debugError;
  }
  void DebugFlags(bool report, bool lowLevel) override {
    record_->DebugFlagCalls.push_back(std::string(BoolToStr(report)) + "/" + BoolToStr(lowLevel));
  }
  std::string OpenDevice() override {
    FOpened.store(true);
    return {};
  }
  void CloseDevice(bool) override {
    ++record_->CloseCount;
    FOpened.store(false);
    if (throwOnClose) throw std::runtime_error("device gone");
  }
  bool GetReport() override { return false; }

  std::string debugError;
  bool throwOnClose = false;

 private:
  std::shared_ptr<TSessionRecord> record_;
};

// Application settings on "ZRV_App.ini" in a temporary folder, loaded from
// the text given, and a logger on a file in the same folder.
class SessionSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logId = CreateLogger();
    LogSetFile(logId, dir.File("session.log"), false);
  }
  void TearDown() override { LogSetFile(logId, "", false); }

  std::shared_ptr<TZRVSettings> LoadSettings(const std::string& iniText, bool expert = false) {
    WriteText(iniName, iniText);
    auto loaded = std::make_shared<TZRVSettings>(iniName);
    loaded->SetProfiMode(expert);
    return loaded;
  }
  // Closes the log file and returns its text.
  std::string Log() {
    LogSetFile(logId, "", false);
    return ReadText(dir.File("session.log"));
  }
  // The stored text of key; "<missing>" when the key is not there.
  static std::string Value(TAppSettings& store, const std::string& key) {
    return store.HasKey(key) ? store.ReadString(key, "") : "<missing>";
  }

  TempFolder dir;
  const std::string iniName = dir.File("ZRV_App.ini");
  int32_t logId = -1;
};

}  // namespace zrv::testing
