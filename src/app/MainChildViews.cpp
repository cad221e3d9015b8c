// The main window's view array: the one place that creates a view window
// of a kind, the callback through which every view reports its activation
// and its end, the active window with the actions that depend on its kind,
// the numbers of views with equal captions and the Window-menu entry of
// every view ("ShowView_" + entry index). Entry 0 is the message window's.
// Main thread only.
#include <QMenu>
#include <QPointer>
#include <QPushButton>

#include "app/Main.h"
#include "foundation/ZRV_DebugConf.h"
#include "foundation/ZRV_Settings.h"
#include "views/AllanWin.h"
#include "views/ChildWinBase.h"
#include "views/DebugWin.h"
#include "views/GraphicWin.h"
#include "views/LRTWin.h"
#include "views/MessageWin.h"
#include "views/RawWin.h"
#include "views/StatisticWin.h"
#include "views/TextAllanWin.h"
#include "views/TextSensorWin.h"
#include "views/TextWin.h"
#include "views/VkpWin.h"
#include "views/WindowKeeper.h"

namespace zrv {
namespace {

template <class T>
TMDIChild* Make(int32_t number, std::shared_ptr<TSessionItem> session, TMDIChild::TChildEvent notify) {
  return TMDIChild::CreateChild<T>(number, std::move(session), std::move(notify));
}

TMDIChild* MakeView(int32_t kind, int32_t number, const std::shared_ptr<TSessionItem>& session,
                    TMDIChild::TChildEvent notify) {
  switch (kind) {
    case vkGraphic:
      return Make<TGraphicChild>(number, session, std::move(notify));
    case vkAllan:
      return Make<TAllanChild>(number, session, std::move(notify));
    case vkText:
      return Make<TTextChild>(number, session, std::move(notify));
    case vkRaw:
      return Make<TRawChild>(number, session, std::move(notify));
    case vkTextAllan:
      return Make<TTextAllanChild>(number, session, std::move(notify));
    case vkVkp:
      return Make<TVkpChild>(number, session, std::move(notify));
    case vkTextSensor:
      return Make<TTextSensorChild>(number, session, std::move(notify));
    case vkMessage:
      return Make<TMessageChild>(number, nullptr, std::move(notify));
    case vkLRT:
      return Make<TLRTChild>(number, session, std::move(notify));
    case vkDebug:
      return Make<TDebugChild>(number, session, std::move(notify));
    case vkStatistic:
      return Make<TStatisticChild>(number, session, std::move(notify));
    default:
      return nullptr;
  }
}

}  // namespace

TMDIChild* TMainForm::CreateChildView(int32_t kind, const std::shared_ptr<TSessionItem>& session,
                                      bool restored, bool show) {
  if (FindViewKind(kind) == nullptr) return nullptr;
  if (FChildArray.empty()) FChildArray.resize(20);
  std::size_t index = 0;
  if (kind != vkMessage) {
    index = 1;
    while (index < FChildArray.size() && FChildArray[index].Window) ++index;
  }
  if (index >= FChildArray.size()) {
    Debug(dbgMain,
          "TMainForm.CreateChildView FChildArray verdoppeln, alt=" + std::to_string(FChildArray.size()));
    FChildArray.resize(FChildArray.size() * 2);
  }
  if (static_cast<int32_t>(index) > FChildHigh) {
    FChildHigh = static_cast<int32_t>(index);
  } else if (index != 0) {
    // Nothing of the window that had this number before survives.
    if (const auto settings = GetZRVSettings())
      settings->DeleteKeysWithPrefix(ViewSettingsPrefix(static_cast<int32_t>(index)));
  }
  const int32_t number = static_cast<int32_t>(index) + 1;
  // A view closed with the main window gone (deferred delete) reports to no one.
  QPointer<TMainForm> self(this);
  auto window = std::make_shared<const TMDIChild*>(nullptr);
  TMDIChild::TChildEvent notify = [self, window](int32_t event, int32_t n) {
    if (self) self->ChildNotify(event, n, *window);
  };
  TMDIChild* w = MakeView(kind, number, session, std::move(notify));
  if (w == nullptr) return nullptr;
  *window = w;
  w->setObjectName(QString::fromStdString(ViewComponentName(kind, number)));
  // The corner cell of the value grids runs "New Text Window..." for itself.
  const auto viewText = [this](TMDIChild* sender) { RunViewTextAction(sender); };
  if (auto* text = dynamic_cast<TTextChild*>(w)) text->ViewTextAction = viewText;
  if (auto* table = dynamic_cast<TTextAllanChild*>(w)) table->ViewTextAction = viewText;
  if (auto* vkp = dynamic_cast<TVkpChild*>(w)) vkp->ViewTextAction = viewText;
  if (kind == vkLRT) w->LRTCount();
  if (auto* message = dynamic_cast<TMessageChild*>(w)) {
    const auto bind = [this, message](QPushButton* button, const char* action) {
      connect(button, &QPushButton::clicked, this, [this, message, action] {
        // The button belongs to the message window: it is the active one.
        SetActiveChild(message->Tag());
        if (TTagAction* a = FActions ? FActions->Find(action) : nullptr) a->trigger();
      });
    };
    bind(message->BtnSave(), "MessageSave");
    bind(message->BtnClear(), "MessageClear");
    const auto settings = GetZRVSettings();
    message->ReadSettings(settings, std::string(kViewMessagePrefix));
    FMessageList.Read([message](const IMessageList& list) { message->UpdateDisplay(&list); });
    message->SaveSettings(settings, std::string(kViewMessagePrefix));
  }
  TChildEntry& entry = FChildArray[index];
  entry.Id = kind;
  entry.Window = w;
  entry.Restored = restored;
  UpdateSameCaptions();
  if (FMenus.Window1) {
    const std::string name = "ShowView_" + std::to_string(index);
    delete entry.MenuItem;
    entry.MenuItem = FMenus.Window1->addAction(QString::fromStdString(w->Caption()));
    entry.MenuItem->setObjectName(QString::fromStdString(name));
    SetEntryName(entry.MenuItem, name);
    QAction* item = entry.MenuItem;
    connect(item, &QAction::triggered, this, [this, item] { MenuClick(item); });
    SetMenuHandler(name, [this, item] { ShowViewClick(item); });
    // The entry follows every later change of the caption (mode, title, source name).
    connect(w, &QWidget::windowTitleChanged, item,
            [item](const QString& caption) { item->setText(caption); });
  }
  // The message window comes up with the first message or its menu entry.
  // A window moved right after it was mapped may stay where the window
  // manager mapped it (openbox kept the first place, or one two pixels off):
  // a caller that places the window shows it afterwards; its place starts
  // where a show would have put it, in the work area below the strip.
  if (kind != vkMessage) {
    if (show) {
      w->show();
    } else {
      KeepInWorkArea(*w);
    }
  }
  return w;
}

void TMainForm::ShowViewClick(QAction* sender) {
  for (const TChildEntry& entry : FChildArray) {
    if (entry.MenuItem != sender || entry.Window == nullptr) continue;
    if (entry.Window->isMinimized()) {
      entry.Window->showNormal();
    } else {
      entry.Window->show();
    }
    entry.Window->raise();
    entry.Window->activateWindow();
    return;
  }
}

void TMainForm::ChildNotify(int32_t event, int32_t number, const TMDIChild* window) {
  if (event == 0) {
    ChildDestroyed(number, window);
  } else if (event == 1) {
    SetActiveChild(number);
  }
}

void TMainForm::ChildDestroyed(int32_t number, const TMDIChild* window) {
  if (FClosingViews) return;
  Debug(dbgMain, "TMainForm.ChildDestroyed: " + std::to_string(number));
  if (number < 1 || number > static_cast<int32_t>(FChildArray.size())) return;
  TChildEntry& entry = FChildArray[static_cast<std::size_t>(number - 1)];
  // A removed source's view may end after a new view took its number.
  if (window != nullptr && entry.Window != nullptr && entry.Window != window) return;
  entry.Window = nullptr;
  if (entry.MenuItem != nullptr) {
    if (FMenus.Window1) FMenus.Window1->removeAction(entry.MenuItem);
    entry.MenuItem->deleteLater();
    entry.MenuItem = nullptr;
  }
  if (FActiveChild == number) FActiveChild = 0;
  UpdateSameCaptions();
  if (!FClosing) {
    Debug(dbgMain, "TMainForm.ChildDestroyed -> SaveSettings");
    SaveSettings(false);
  }
}

void TMainForm::SetActiveChild(int32_t number) {
  Debug(dbgMain,
        "TMainForm.SetActiveChild: " + std::to_string(number) + ", old=" + std::to_string(FActiveChild));
  if (FActiveChild > 0 && FActiveChild != number)
    if (TMDIChild* old = ViewChild(FActiveChild)) old->ChildDeactivated();
  FActiveChild = number;
  if (ViewChild(number) == nullptr || !FActions) return;
  const int32_t kind = FChildArray[static_cast<std::size_t>(number - 1)].Id;
  const auto enable = [this](const char* name, bool on) {
    if (TTagAction* action = FActions->Find(name)) action->setEnabled(on);
  };
  enable("GraphCenter", kind == vkGraphic);
  enable("MessageClear", kind == vkMessage);
  enable("MessageSave", kind == vkMessage);
  enable("ViewChange", kind >= vkGraphic && kind <= vkTextSensor);
}

void TMainForm::UpdateSameCaptions() {
  std::vector<TMDIChild*> windows;
  std::vector<std::string> texts;
  for (const TChildEntry& entry : FChildArray) {
    if (entry.Window == nullptr) continue;
    entry.Window->SetSameCaptionNumber(0);
    // A view without a built caption (the message window) has a title of its own.
    if (entry.Window->GetCaptionText().empty()) continue;
    windows.push_back(entry.Window);
    texts.push_back(entry.Window->GetCaptionText());
  }
  const std::vector<int32_t> numbers = NumberSameCaptions(texts);
  for (std::size_t i = 0; i < windows.size(); ++i)
    if (numbers[i] > 0) windows[i]->SetSameCaptionNumber(numbers[i]);
  MenuUpdateWindow(nullptr);
}

void TMainForm::MenuUpdateWindow(TMDIChild* child) {
  if (child != nullptr) {
    const int32_t number = child->Tag();
    if (number < 1 || number > static_cast<int32_t>(FChildArray.size())) return;
    const TChildEntry& entry = FChildArray[static_cast<std::size_t>(number - 1)];
    if (entry.Window != child || entry.MenuItem == nullptr) return;
    Debug(dbgMain, "TMainForm.MenuUpdateWindow Child=" + child->Caption());
    entry.MenuItem->setText(QString::fromStdString(child->Caption()));
    return;
  }
  Debug(dbgMain, "TMainForm.MenuUpdateWindow alle");
  for (std::size_t i = 0; i < FChildArray.size(); ++i) {
    const TChildEntry& entry = FChildArray[i];
    if (entry.Window == nullptr || entry.MenuItem == nullptr) continue;
    Debug(dbgMain, "TMainForm.MenuUpdateWindow Child[" + std::to_string(i) + "]=" + entry.Window->Caption());
    entry.MenuItem->setText(QString::fromStdString(entry.Window->Caption()));
  }
}

TMDIChild* TMainForm::ViewCreateChild(int32_t kind, std::shared_ptr<TSessionItem> session) {
  return CreateChildView(kind, session, false, false);
}

TMDIChild* TMainForm::ViewChild(int32_t number) const {
  if (number < 1 || number > static_cast<int32_t>(FChildArray.size())) return nullptr;
  return FChildArray[static_cast<std::size_t>(number - 1)].Window;
}

TMDIChild* TMainForm::ViewActiveChild() const {
  return ViewChild(FActiveChild);
}

void TMainForm::ViewSetActiveChild(int32_t number) {
  SetActiveChild(number);
}

std::vector<TMDIChild*> TMainForm::ViewChildren() const {
  std::vector<TMDIChild*> out;
  for (const TChildEntry& e : FChildArray)
    if (e.Window) out.push_back(e.Window);
  return out;
}

void TMainForm::ViewCloseAll() {
  CloseViewWindows(0);
  FChildHigh = -1;
  FActiveChild = 0;
}

void TMainForm::CloseViewWindows(std::size_t firstEntry) {
  std::vector<TMDIChild*> windows;
  // The views end together: no workspace save and no renumbering per view.
  FClosingViews = true;
  for (std::size_t i = firstEntry; i < FChildArray.size(); ++i) {
    TChildEntry& entry = FChildArray[i];
    if (entry.Window != nullptr) windows.push_back(entry.Window);
    if (entry.MenuItem != nullptr && FMenus.Window1) FMenus.Window1->removeAction(entry.MenuItem);
    delete entry.MenuItem;
    entry = {};
  }
  FChildArray.resize(std::min(FChildArray.size(), firstEntry));
  for (TMDIChild* w : windows) delete w;
  FClosingViews = false;
  if (FActiveChild > static_cast<int32_t>(firstEntry)) FActiveChild = 0;
}

}  // namespace zrv
