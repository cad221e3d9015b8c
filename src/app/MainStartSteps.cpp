// Steps of the start routine that place windows and check what the settings
// left: the logging indicator under the main window and the anchors of the
// info and view windows, expert mode for the dialogs that have an expert
// part, the message window at the main window's right edge, the default
// windows of a first start, and log definitions whose folder is unusable.
#include <fmt/format.h>

#include <QGuiApplication>
#include <QScreen>
#include <QShowEvent>
#include <algorithm>
#include <filesystem>
#include <memory>

#include "app/AppForms.h"
#include "app/Main.h"
#include "dialogs/ConnectionForm.h"
#include "dialogs/LogFileDefinition.h"
#include "dialogs/LogFolderForms.h"
#include "dialogs/NomFreqForm.h"
#include "dialogs/TextViewSelection.h"
#include "foundation/ZRV_DebugConf.h"
#include "foundation/ZRV_Settings.h"
#include "logging/App_LogDefinition.h"
#include "logging/ZRV_MultiSampler.h"
#include "sessions/ZRV_Sessions.h"
#include "views/ChildWin.h"
#include "views/GraphicWin.h"
#include "views/InfoWin.h"
#include "views/MessageWin.h"
#include "views/TextSensorWin.h"
#include "views/TextWin.h"
#include "views/VkpWin.h"
#include "views/WindowKeeper.h"
#include "views/WindowPlace.h"

namespace zrv {

namespace {

constexpr int kAreaMain = 5;

std::string Bounds(const QWidget& w) {
  return fmt::format("{},{},{},{}", w.x(), w.y(), w.width(), w.height());
}

// True when folder exists or could be made.
bool FolderUsable(const std::string& folder) {
  try {
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec)) return true;
    return std::filesystem::create_directories(folder, ec) && !ec;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

void TMainForm::PlaceStartAnchors() {
  const QRect main = geometry();
  int32_t indicatorBottom = main.y() + main.height() + FCYCaption + FCYMenu;
  if (FSplash) {
    FSplash->move(main.x() + main.width() - FSplash->width(),
                  main.y() + main.height() + FCYCaption + FCYMenu);
    indicatorBottom = FSplash->y() + FSplash->height();
  }
  // Info windows are stacked leftwards from the main window's right edge.
  TInfoChild::Anchor = {main.x() + main.width(), indicatorBottom + 1};
  TMDIChild::DefaultPos = {main.x(), main.y()};
  Debug(kAreaMain, fmt::format("TMainForm.LosGehts  TMDIChild.DefaultPos: X={} Y={}", main.x(), main.y()));
}

void TMainForm::HandProfiModeToDialogs() {
  const TAppForms& forms = AppForms();
  if (forms.FormConnectionSettings) forms.FormConnectionSettings->SetProfiMode(FProfi);
  LogDefinitionForm().SetProfiMode(FProfi);
  if (forms.FormNomFreq) forms.FormNomFreq->SetProfiMode(FProfi);
  if (forms.FormTextViewSelection) forms.FormTextViewSelection->SetProfiMode(FProfi);
  ConfigDeviceForm();  // takes expert mode and the configuration-write action
}

bool TMainForm::MessageBoundsStored() {
  const std::shared_ptr<TZRVSettings> settings = GetZRVSettings();
  if (!settings || !settings->HasKey("ViewMessage_DefaultSettings") ||
      settings->ReadBool("ViewMessage_DefaultSettings", true))
    return false;
  // A damaged place is none: the window takes the first start's.
  const auto value = [&settings](const char* key) {
    return settings->HasKey(key) ? settings->ReadInteger(key, 0) : 1;
  };
  return StoredPlaceUsable({value("ViewMessage_Left"), value("ViewMessage_Top"), value("ViewMessage_Width"),
                            value("ViewMessage_Height")});
}

void TMainForm::PlaceStartMessageWindow(TMessageChild& message, bool stored) {
  // Its settings showed or hid it: a window hidden at the last exit stays hidden.
  const bool shown = !message.isHidden();
  // Default placement: no bounds of the message window were saved before it
  // was made (making it saves them). Its right edge meets the main window's
  // right edge, or the info windows standing there, which it must not hide.
  if (!stored) {
    int32_t right = FrameRectOf(*this).right() + 1;
    for (const std::unique_ptr<TInfoChild>& info : InfoList)
      if (info && info->isVisible()) right = std::min(right, FrameRectOf(*info).x());
    const QRect frame = FrameRectOf(message);
    PlaceFrameAt(message, QPoint(right - frame.width(), frame.y()));
  }
  message.setVisible(shown);
}

void TMainForm::MakeRoomBesideViews(TMDIChild& message) {
  // Narrower than this the list shows too little of a message's text.
  constexpr int kMinMessageWidth = 300;
  const QRect frame = FrameRectOf(message);
  int32_t left = frame.left();
  int32_t below = frame.top();
  for (const TChildEntry& entry : FChildArray) {
    if (entry.Window == nullptr || entry.Window == &message || !entry.Window->isVisible()) continue;
    const QRect other = FrameRectOf(*entry.Window);
    if (!other.intersects(frame)) continue;
    left = std::max(left, other.right() + 1);
    below = std::max(below, other.bottom() + 1);
  }
  if (left == frame.left()) return;
  const TFrameMargins m = FrameMarginsOf(message);
  if (frame.right() + 1 - left >= kMinMessageWidth) {
    message.setGeometry(left + m.Left, message.geometry().y(), frame.right() + 1 - left - m.Left - m.Right,
                        message.height());
  } else {
    PlaceFrameAt(message, {frame.left(), below});
  }
  KeepInWorkArea(message);
  Debug(kAreaMain, "TMainForm.LosGehts.MessageChild beside the views: " + Bounds(message));
}

void TMainForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  KeepInWorkArea(*this);
  KeepInWorkAreaWhenFramed(*this);
}

TMDIChild* TMainForm::CreateFirstStartViews(const std::shared_ptr<TSessionItem>& session) {
  const std::shared_ptr<TZRVSettings> settings = GetZRVSettings();
  const auto create = [this, &session, &settings](int32_t kind, bool readSettings) -> TMDIChild* {
    TMDIChild* child = CreateChildView(kind, session, false);
    if (child && readSettings && settings)
      child->ReadSettings(settings, "View_" + std::to_string(child->Tag() - 1) + "_");
    return child;
  };
  const auto graphic = [&create](int32_t mode) -> TMDIChild* {
    TMDIChild* child = create(vkGraphic, true);
    if (auto* g = dynamic_cast<TGraphicChild*>(child)) g->SetGraphicMode(static_cast<TGraphicMode>(mode));
    return child;
  };
  TFirstStartViews views;
  views.Sensor = session->GetSessionType() != stCounter && session->GetSessionType() != stYDW;
  TMDIChild* last = nullptr;
  // Each window is placed as soon as it is made (those before it stay where
  // they are): a window that the window system maps at one place and that is
  // moved only after others were made may stay where it was mapped.
  if (!views.Sensor) {
    views.Graphic = graphic(gmFreqAbs);
    if (!views.Graphic) return nullptr;
    last = PlaceFirstStartViews(views);
    if (session->GetSessionType() == stCounter) {
      views.VkpGraphic = graphic(gmVKPdiff);
      if (views.VkpGraphic) last = PlaceFirstStartViews(views);
    }
    views.Text = create(vkText, true);
    if (views.Text) {
      views.Text->SetColumns(TTextChild::GetDefaultColumns());
      last = PlaceFirstStartViews(views);
    }
    if (session->GetSessionType() == stCounter) {
      views.VkpText = create(vkVkp, true);
      if (views.VkpText) {
        views.VkpText->SetColumns(TVkpChild::GetDefaultColumns());
        last = PlaceFirstStartViews(views);
      }
    }
    if (session->GetSessionType() == stCounter && FProfi) {
      // Placed first, then its settings.
      if (TMDIChild* debugWin = create(vkDebug, false)) {
        const int32_t top = y() + height() + FCYCaption + FCYMenu;
        PlaceFrameAt(*debugWin, {FrameRectOf(*this).x(), FSplash ? FSplash->y() : top});
        if (settings) debugWin->ReadSettings(settings, "View_" + std::to_string(debugWin->Tag() - 1) + "_");
        debugWin->show();
        last = debugWin;
      }
    }
    return last;
  }
  views.Graphic = graphic(gmSensor);
  if (!views.Graphic) return nullptr;
  last = PlaceFirstStartViews(views);
  views.Text = create(vkTextSensor, true);
  if (views.Text) last = PlaceFirstStartViews(views);
  return last;
}

TMDIChild* TMainForm::PlaceFirstStartViews(const TFirstStartViews& views) {
  const int32_t left = FrameRectOf(*this).x();
  TMDIChild* last = nullptr;
  const auto shown = [&last](TMDIChild* child, const char* line) {
    child->show();
    last = child;
    Debug(kAreaMain, std::string("TMainForm.LosGehts.") + line + Bounds(*child));
  };
  if (views.Sensor) {
    // A sensor graphic and the sensor grid beside it, below the main window.
    const int32_t sensorTop = y() + height();
    int32_t right = left;
    if (views.Graphic) {
      PlaceFrameAt(*views.Graphic, {left, sensorTop});
      shown(views.Graphic, "Grafik QMJ: ");
      right = FrameRectOf(*views.Graphic).right() + 1;
    }
    if (views.Text) {
      PlaceFrameAt(*views.Text, {right, sensorTop});
      shown(views.Text, "Text QMJ: ");
    }
    return last;
  }
  // The graphics in a column below the main window, the grids in a column
  // to their right.
  const int32_t top = y() + height() + FCYCaption + FCYMenu;
  Debug(kAreaMain,
        fmt::format("TMainForm.LosGehts l1(Self.Left)={} t1(Top+Height+FCYCaption+CYMenu)={}+{}+{}+{}={}",
                    left, y(), height(), FCYCaption, FCYMenu, top));
  int32_t left2 = left;
  int32_t top2 = top;
  if (views.Graphic) {
    PlaceFrameAt(*views.Graphic, {left, top});
    left2 = FrameRectOf(*views.Graphic).right() + 1;
    top2 = FrameRectOf(*views.Graphic).bottom() + 1;
    Debug(kAreaMain, fmt::format("TMainForm.LosGehts l2={} t2={}", left2, top2));
    shown(views.Graphic, "Grafik QMJ: ");
  }
  if (TMDIChild* vkp = views.VkpGraphic) {
    const int32_t bottom = WorkAreaOf(*vkp).bottom() + 1;
    const TFrameMargins m = FrameMarginsOf(*vkp);
    if (vkp->height() + m.Top + m.Bottom + top2 > bottom) {
      const int32_t height = std::max(1, bottom - top2 - m.Top - m.Bottom);
      Debug(kAreaMain, fmt::format("TMainForm.LosGehts.Grafik VKP Höhe begrenzen: alt={} neu={}",
                                   vkp->height(), height));
      vkp->resize(vkp->width(), height);
    }
    PlaceFrameAt(*vkp, {left, top2});
    shown(vkp, "Grafik VKP: ");
  }
  if (views.Text) {
    PlaceFrameAt(*views.Text, {left2, top});
    shown(views.Text, "Text QMJ: ");
  }
  if (views.VkpText) {
    const int32_t top3 = views.Text ? FrameRectOf(*views.Text).bottom() + 1 : top;
    PlaceFrameAt(*views.VkpText, {left2, top3});
    shown(views.VkpText, "Text VKP: ");
  }
  return last;
}

void TMainForm::PlaceDamagedViews(const std::vector<TMDIChild*>& views, const QWidget* yielding) {
  // Per source, in the order of the sources: its windows of the first
  // start's kinds take the first start's places, then every window that
  // would cover one shown goes beside them, as a new source's windows do.
  // The message window at its default place gives room to them afterwards.
  std::vector<const QWidget*> ignore;
  if (yielding != nullptr) ignore.push_back(yielding);
  std::vector<int32_t> sources;
  for (TMDIChild* view : views) {
    const int32_t source = view->Base(1).SessionIndex;
    if (std::find(sources.begin(), sources.end(), source) == sources.end()) sources.push_back(source);
  }
  for (const int32_t source : sources) {
    TFirstStartViews roles;
    std::vector<TMDIChild*> own;
    for (TMDIChild* view : views) {
      if (view->Base(1).SessionIndex != source) continue;
      own.push_back(view);
      const auto take = [view](TMDIChild*& role) {
        if (role == nullptr) role = view;
      };
      if (auto* graphic = dynamic_cast<TGraphicChild*>(view)) {
        if (graphic->GraphicMode() == gmVKPdiff) {
          take(roles.VkpGraphic);
        } else {
          if (graphic->GraphicMode() == gmSensor && roles.Graphic == nullptr) roles.Sensor = true;
          take(roles.Graphic);
        }
      } else if (dynamic_cast<TVkpChild*>(view) != nullptr) {
        take(roles.VkpText);
      } else if (dynamic_cast<TTextChild*>(view) != nullptr ||
                 dynamic_cast<TTextSensorChild*>(view) != nullptr) {
        take(roles.Text);
      }
    }
    if (roles.Sensor) roles.VkpGraphic = roles.VkpText = nullptr;
    PlaceFirstStartViews(roles);
    for (TMDIChild* view : own) {
      if (MoveOffShownWindows(*view, ignore))
        Debug(kAreaMain, "TMainForm.LosGehts " + view->objectName().toStdString() +
                             " moved off shown windows: " + Bounds(*view));
    }
  }
}

void TMainForm::CheckLogDefinitionPaths() {
  if (!FMultiSampler) return;
  const std::shared_ptr<TZRVSettings> settings = GetZRVSettings();
  const std::string root = settings ? settings->GetLogRootFolder() : std::string();
  auto lock = FMultiSampler->Lock();
  for (int32_t slot = 0; slot < FMultiSampler->GetDefinitionCount(); ++slot) {
    TLogDefinition* definition = FMultiSampler->GetLogDefinition(slot);
    if (!definition || definition->FileName.empty()) continue;
    const std::filesystem::path file(definition->FileName);
    const std::string folder = file.parent_path().string();
    if (folder.empty() || FolderUsable(folder)) continue;
    DebugError(kAreaMain, "Invalid log file path=" + folder);
    definition->SetFileName((std::filesystem::path(root) / file.filename()).string());
  }
}

}  // namespace zrv
