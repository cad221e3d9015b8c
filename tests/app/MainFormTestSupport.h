// The globals a main window needs in a test: the program's settings in a
// temporary folder, the debug configuration with its logger, message boxes
// that never wait for an operator and a fake USB bus; torn down in reverse.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/AppForms.h"
#include "app/Main.h"
#include "fakes/FakeUsbBackend.h"
#include "foundation/Clock.h"
#include "foundation/LogUnit.h"
#include "foundation/SettingsTestSupport.h"
#include "foundation/Tavro_Convert.h"
#include "foundation/ZRV_DebugConf.h"
#include "foundation/ZRV_Settings.h"
#include "sessions/SessionLists.h"
#include "sessions/SessionTestSupport.h"
#include "source/Gathera.h"
#include "source/SourceDeviceRegistry.h"
#include "views/WindowKeeper.h"

namespace zrv::testing {

// Runs the event loop in slices of sliceMs until pred holds (30 s at most).
inline bool ProcessEventsUntil(const std::function<bool()>& pred, int sliceMs = 10) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QApplication::processEvents(QEventLoop::AllEvents, sliceMs);
  }
  return true;
}

// Installs settings with the debug and log folders below dir.
inline void InstallSettings(const std::shared_ptr<TZRVSettings>& settings, const TempFolder& dir) {
  settings->SetDebugRootFolder(dir.File("Debug") + "/");
  settings->SetLogRootFolder(dir.File("Logs") + "/");
  SetZRVSettings(settings);
}

// Installs a new debug configuration with its logger.
inline std::shared_ptr<TDebugConf> InstallDebugConf() {
  auto debug = std::make_shared<TDebugConf>("");
  debug->ReadFlags();
  debug->SetLogId(CreateLogger());
  SetDebugConf(debug);
  return debug;
}

// Installs settings (with the debug and log folders below dir), a new debug
// configuration with its logger, and boxes; the debug configuration.
inline std::shared_ptr<TDebugConf> InstallMainGlobals(const std::shared_ptr<TZRVSettings>& settings,
                                                      const TempFolder& dir,
                                                      TNonInteractiveMessageBoxes& boxes) {
  InstallSettings(settings, dir);
  auto debug = InstallDebugConf();
  SetMessageBoxes(&boxes);
  return debug;
}

// The program's sources (simulator, serial, USB, ...) behind the source API.
inline void UseProgramSources() {
  (void)GetClock();
  Gathera_Finalize();
  RegisterTransportDevices(SourceDeviceRegistry());
}

// A main window with the application's dialogs, created (no program body
// around it).
inline std::unique_ptr<TMainForm> CreateMainWithAppForms(TMainFormStart start = {}) {
  start.ExePath = GetExeFileName();
  auto main = std::make_unique<TMainForm>(std::move(start));
  CreateAppForms(*main);
  main->FormCreate();
  return main;
}

template <class Bus = FakeUsbBackend>
class TMainFormFixture : public ::testing::Test {
 protected:
  void SetUp() override { InstallGlobals(true); }
  void TearDown() override {
    form.reset();
    SetMessageBoxes(nullptr);
    SetDebugConf(nullptr);
    SetZRVSettings(nullptr);
  }

  void InstallGlobals(bool autoSaveSettings) {
    settings = std::make_shared<TZRVSettings>(dir.File("ZRV_App.ini"));
    if (autoSaveSettings) settings->SetAutoSaveSettings(true);
    debug = InstallMainGlobals(settings, dir, boxes);
  }
  // The main window of a bare start (no program body around it), created.
  void CreateForm(std::vector<std::string> arguments = {}, bool bareStart = true) {
    form = std::make_unique<TMainForm>(TMainFormStart{GetExeFileName(), std::move(arguments), {}, bareStart});
    // The messages of a test never depend on the free space of this machine.
    form->SetDiskFreeProbe([](const std::string&) { return 100.0; });
    form->FormCreate();
  }
  static void UseProgramSources() { testing::UseProgramSources(); }
  // The main window with the program's forms, created as the program body
  // creates it (not started).
  void CreateFormWithAppForms(std::vector<std::string> arguments = {}) {
    form = std::make_unique<TMainForm>(TMainFormStart{GetExeFileName(), std::move(arguments), {}, true});
    form->SetDiskFreeProbe([](const std::string&) { return 100.0; });
    CreateAppForms(*form);
    form->FormCreate();
  }
  // Ends what CreateFormWithAppForms made, and the sources.
  void EndFormWithAppForms() {
    SetModalDialogRunner(nullptr);
    ClearAppForms();
    form.reset();
    Gathera_Finalize();
  }
  // A test source at index, announced to the main window's menus.
  std::shared_ptr<TTestSession> AddSession(int32_t index, int32_t type, const std::string& name = {}) {
    auto session = std::make_shared<TTestSession>(-1, static_cast<uint32_t>(index), settings);
    session->SetSessionType(type);
    session->SetOpenParams("DemoData", ctDemoNone, 0x00FF00, name);
    SessionList()->Put(index, session);
    form->MenuAddNewSession(*session);
    return session;
  }
  void Remove(int32_t index) {
    form->MenuDeleteSession(index);
    SessionList()->Put(index, nullptr);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  TempFolder dir;
  Bus bus;
  ScopedUsbBackend scope{bus};
  TNonInteractiveMessageBoxes boxes;
  std::shared_ptr<TZRVSettings> settings;
  std::shared_ptr<TDebugConf> debug;
  std::unique_ptr<TMainForm> form;
};

// The main window with the program's forms and sources, created as the
// program body creates it (not started), and ended with its forms.
class TAppFormsFixture : public TMainFormFixture<> {
 protected:
  void SetUp() override {
    CreateMessageCodeTables();
    UseProgramSources();
    InstallGlobals(true);
    CreateFormWithAppForms();
  }
  void TearDown() override {
    EndFormWithAppForms();
    TMainFormFixture::TearDown();
  }
};

// Program runs on the settings file of a temporary folder, with the
// program's sources: Start makes and starts the main window as the program
// body does, End ends the run; a later Start is a restart on the same file.
class TProgramRunFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    UseProgramSources();
    debug = InstallDebugConf();
    SetMessageBoxes(&boxes);
  }
  void TearDown() override {
    End();
    SetModalDialogRunner(nullptr);
    SetMessageBoxes(nullptr);
    SetDebugConf(nullptr);
  }
  void Start(std::vector<std::string> arguments = {}) {
    // A start as of a new process: no frame seen yet.
    SetAssumedFrameMargins({});
    settings = std::make_shared<TZRVSettings>(dir.File("ZRV_App.ini"));
    settings->SetAutoSaveSettings(true);
    InstallSettings(settings, dir);
    form = std::make_unique<TMainForm>(TMainFormStart{GetExeFileName(), std::move(arguments), {}});
    CreateAppForms(*form);
    form->FormCreate();
    form->LosGehts();
  }
  virtual void End() {
    if (form && !form->Closing()) form->close();
    ClearAppForms();
    form.reset();
    Gathera_Finalize();
    SetZRVSettings(nullptr);
    settings.reset();
  }

  TempFolder dir;
  FakeUsbBackend bus;
  ScopedUsbBackend scope{bus};
  TNonInteractiveMessageBoxes boxes;
  std::shared_ptr<TDebugConf> debug;
  std::shared_ptr<TZRVSettings> settings;
  std::unique_ptr<TMainForm> form;
};

}  // namespace zrv::testing
