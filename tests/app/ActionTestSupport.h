// A main window built as the program builds it (dialogs, menus, action
// list, start routine), with "DemoData" sources added through its own
// "&New Source..." entry. Every modal dialog is answered: the project's
// dialog seams by Answer (cancel unless told otherwise), a dialog that runs
// its own modal loop by a timer that rejects it, message boxes by the
// non-interactive boxes. The user-input debug lines go to a log the test
// reads (UserInputLog).
#pragma once

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QMenuBar>
#include <QRadioButton>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "app/AppForms.h"
#include "app/Main.h"
#include "app/MainFormTestSupport.h"
#include "dialogs/ConnectionForm.h"
#include "foundation/Clock.h"
#include "foundation/LogUnit.h"
#include "foundation/ZRV_DebugConf.h"
#include "sessions/SessionLists.h"
#include "source/Gathera.h"
#include "source/SourceDeviceRegistry.h"
#include "views/ChildWin.h"

namespace zrv::testing {

class TActionTest : public TMainFormFixture<> {
 protected:
  void SetUp() override {
    UseProgramSources();
    InstallGlobals(true);
    debug->WriteString(TDebugConf::AreaKey(dbgUserInput), "True");
    debug->ReadFlags();
    SetModalDialogRunner([this](QDialog& dialog) {
      ++dialogsRun;
      return answer ? answer(dialog) : false;
    });
    answerer.setInterval(20);
    QObject::connect(&answerer, &QTimer::timeout, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal == nullptr) return;
      ++modalsRejected;
      if (auto* dialog = qobject_cast<QDialog*>(modal)) {
        dialog->reject();
      } else {
        modal->close();
      }
    });
    answerer.start();
  }
  void TearDown() override {
    answerer.stop();
    SetModalDialogRunner(nullptr);
    SetViewDialogRunner(nullptr);
    if (const std::shared_ptr<TSessionList> list = SessionList())
      for (const auto& session : list->Items())
        if (session) session->CloseDevice(true);
    ClearAppForms();
    form.reset();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Gathera_Finalize();
    TMainFormFixture::TearDown();
  }

  // The program's main window, started; expert mode when profi.
  void Start(bool profi = false) {
    std::vector<std::string> args;
    if (profi) args.emplace_back(TMainForm::kProfiAccessCode);
    CreateFormWithAppForms(std::move(args));
    // One file under its own name (the program starts a dated file per run).
    LogSetLimit(debug->LogId(), TLogLimitType::logUnlimited, 0);
    LogSetFile(debug->LogId(), logName, false);
    form->SetProfileFileChooser([](bool, const std::string&) { return std::string(); });
    form->SetProtectedExecDialog([](QDialog&) { return 0; });
    form->SetOptionDialogRunner([](QDialog&) { return false; });
    form->SetLogDefinitionRunner([](TFormLogFileDefinition&) { return false; });
    form->LosGehts();
  }

  // The entry named name anywhere in the main menu; fails the test when missing.
  QAction* Entry(const std::string& name) {
    QAction* entry = form->FindMenuEntry(name);
    EXPECT_NE(entry, nullptr) << name;
    return entry;
  }
  void Click(const std::string& name) {
    if (QAction* entry = Entry(name)) entry->trigger();
  }

  // "&New Source..." answered with a "DemoData" counter.
  std::shared_ptr<TSessionItem> AddDemoSource() {
    const int32_t index = FirstFree();
    answer = [](QDialog& shown) {
      auto* dialog = dynamic_cast<TFormConnectionSettings*>(&shown);
      if (dialog == nullptr) return false;
      dialog->ConnectionButton(8)->click();
      dialog->DemoButton()->click();
      return dialog->OkClick();
    };
    Click("cmdSourceNew");
    answer = nullptr;
    return GetSessionItem(index);
  }
  static int32_t FirstFree() {
    const std::shared_ptr<TSessionList> list = SessionList();
    for (int32_t i = 0; list && i < list->Count(); ++i)
      if (!list->Get(i)) return i;
    return list ? list->Count() : 0;
  }

  template <class T>
  std::vector<T*> Windows(const std::shared_ptr<TSessionItem>& session = nullptr) const {
    std::vector<T*> out;
    for (TMDIChild* w : form->ViewChildren())
      if (auto* t = dynamic_cast<T*>(w); t && (!session || w->GetSession() == session)) out.push_back(t);
    return out;
  }
  // The Window-menu entries of the views ("ShowView_" + entry).
  std::vector<QAction*> ViewEntries() const {
    std::vector<QAction*> out;
    for (QAction* entry : form->Menus().Window1->actions())
      if (EntryName(entry).rfind("ShowView_", 0) == 0) out.push_back(entry);
    return out;
  }
  QAction* ViewEntry(const TMDIChild* window) const {
    return form->ChildArray()[static_cast<std::size_t>(window->Tag() - 1)].MenuItem;
  }

  // What the user-input debug area wrote so far.
  std::string UserInputLog() {
    LogSetFile(debug->LogId(), "", false);
    logSoFar += ReadText(logName);
    logName = dir.File("debug" + std::to_string(++logFiles) + ".log");
    LogSetFile(debug->LogId(), logName, false);
    return logSoFar;
  }

  std::function<bool(QDialog&)> answer;
  int dialogsRun = 0;
  int modalsRejected = 0;
  QTimer answerer;
  std::string logName = dir.File("debug0.log");
  std::string logSoFar;
  int logFiles = 0;
};

}  // namespace zrv::testing
