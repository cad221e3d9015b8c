/*
 * Binds a view window to its sources and keeps caption, colour panels, channel selectors and
 * stored place in step with them. A source change enters through SessionChanged, which marks and
 * rebinds the bases, and UpdateSession then copies the bound source's colours and channel table
 * into the controls. ReadSettings or SaveSettings must have run once before moves and resizes are
 * saved, because they supply the settings object and prefix that SaveAfterBoundsChange uses. Qt's
 * events pass through Guarded into the virtual Form methods, so subclasses change behaviour there.
 */
#include "views/ChildWin.h"

#include <cxxabi.h>

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QLabel>
#include <QPalette>
#include <QShowEvent>
#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>
#include <typeinfo>
#include <utility>

#include "foundation/Format.h"
#include "foundation/ZRV_DebugConf.h"
#include "sessions/ZRV_SensorDevice.h"
#include "sessions/ZRV_SensorSession.h"
#include "views/QtGuard.h"
#include "views/Tavro_Channels.h"
#include "views/Tavro_Colors.h"
#include "views/WindowKeeper.h"

namespace zrv {

namespace {

std::string BoundsText(const TChildBounds& b) {
  return std::to_string(b.Left) + ", " + std::to_string(b.Top) + ", " + std::to_string(b.Width) + ", " +
         std::to_string(b.Height);
}

// Resets a flag on every way out.

}  // namespace

TChildPoint TMDIChild::DefaultPos;

// The name comes from the object's dynamic type, so a base pointer still yields the subclass:
// "zrv::TRawChild" is cut to "TRawChild". Called from the TMDIChild destructor it yields
// "TMDIChild", since the subclass part is already gone by then.
std::string ObjectToStr(const QObject* object) {
  if (object == nullptr) return "nil";
  const char* mangled = typeid(*object).name();
  int status = 0;
  // __cxa_demangle returns a malloc buffer that the caller owns, hence std::free as the deleter.
  // If it fails, the mangled name is used instead.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                   std::free);
  std::string name = status == 0 && demangled ? demangled.get() : mangled;
  if (const auto colons = name.rfind("::"); colons != std::string::npos) name = name.substr(colons + 2);
  return name + " " + object->objectName().toStdString();
}

std::string BoundsToStr(const QWidget* widget) {
  if (widget == nullptr) return "nil";
  const QRect g = widget->geometry();
  return std::to_string(g.x()) + "," + std::to_string(g.y()) + "," + std::to_string(g.width()) + "," +
         std::to_string(g.height());
}

// Virtual calls made here would not reach a subclass, so filling the controls waits for
// FormCreate. The session goes to base 1; base 2 stays unbound until SetSecondSession.
TMDIChild::TMDIChild(int32_t index, std::shared_ptr<TSessionItem> session, TChildEvent onChildEvent,
                     const std::string& debugName)
    : QWidget(nullptr), OnChildEvent(std::move(onChildEvent)), DebugName(debugName) {
  // Closing deletes the object, so a view has to live on the heap and must not be deleted again by
  // its creator.
  setAttribute(Qt::WA_DeleteOnClose);
  setGeometry(kDesignLeft, kDesignTop, kDesignWidth, kDesignHeight);
  CaptionPanel = new QLabel(QStringLiteral("CaptionPanel"), this);
  CaptionPanel->setAutoFillBackground(true);
  QPalette palette = CaptionPanel->palette();
  palette.setColor(QPalette::Window, Qt::blue);
  palette.setColor(QPalette::WindowText, Qt::white);
  CaptionPanel->setPalette(palette);
  QFont font = CaptionPanel->font();
  font.setBold(true);
  font.setPixelSize(21);
  CaptionPanel->setFont(font);
  CaptionPanel->setGeometry(0, 0, width(), 32);
  CaptionPanel->hide();

  SecondSessionIndex = -1;
  if (DebugName.empty()) DebugName = "TMDIChild[" + std::to_string(index) + "]";
  FTag = index;
  Bases[0].Bind(std::move(session));
  Bases[1].Bind(nullptr);
  FBaseIndex = 1;
  DefaultSettings = true;
}

TMDIChild::~TMDIChild() {
  // FormDestroy: the main window drops the view from its array.
  try {
    // A destructor that lets an exception out ends the program, so both the log line and the
    // callback sit inside the try. The callback runs before the bases are released and while the
    // QWidget part still exists, but subclass members are already destroyed.
    Debug(".BaseFormDestroy Sender=" + ObjectToStr(this));
    if (OnChildEvent) OnChildEvent(0, FTag);
  } catch (const std::exception& e) {
    DebugException(DebugName + ".BaseFormDestroy", e);
  } catch (...) {
    DebugException(DebugName + ".BaseFormDestroy", std::runtime_error("unknown exception"));
  }
  // After a normal close FormClose has already emptied the bases; this loop covers a window that
  // is deleted without being closed.
  for (TBaseInfo& b : Bases) {
    b.Session.reset();
    b.SessionIndex = -1;
  }
}

void TMDIChild::Debug(const std::string& text) const {
  zrv::Debug(dbgChildWin, DebugName + text);
}

// ---- Channel tables ----

TTavro_ChannelData TMDIChild::GetChannelData() {
  // A view without a selector answers with a default-constructed table, so callers need no null
  // check.
  return ChannelSelectors[0] ? ChannelSelectors[0]->ChannelData() : TTavro_ChannelData{};
}

TTavro_ChannelData TMDIChild::GetChannelData2nd() {
  return ChannelSelectors[1] ? ChannelSelectors[1]->ChannelData() : TTavro_ChannelData{};
}

void TMDIChild::CopyTableToSelector(const TTavro_ChannelData& table, TTavro_Channels& selector,
                                    bool idFirst) {
  // Channels count from 1. All kChannels are copied, not just the table's Count, so the number of
  // channels shown has to be set separately with SetMaxChannels.
  for (int32_t c = 1; c <= TTavro_ChannelData::kChannels; ++c) {
    selector.SetChannelColor(c, table.GetColor(c));
    if (idFirst) {
      selector.ChannelData().SetId(c, table.GetId(c));
      selector.ChannelData().SetName(c, table.GetName(c));
    } else {
      selector.ChannelData().SetName(c, table.GetName(c));
      selector.ChannelData().SetId(c, table.GetId(c));
    }
  }
}

// ---- Bindings ----

void TMDIChild::SetSecondSession(std::shared_ptr<TSessionItem> session) {
  // The comparison and the log line must precede Bind, because the move below leaves session
  // empty.
  if (session != Bases[1].Session) {
    Debug(".BaseSetSecondSession " + (session ? std::to_string(session->GetIndex()) : std::string("nil")));
  }
  Bases[1].Bind(std::move(session));
  // Only a sensor session with a device sets the count here; for other sources the selector keeps
  // its previous one.
  if (Bases[1].SensorSession && ChannelSelectors[1]) {
    if (const auto device = Bases[1].SensorSession->GetDevice()) {
      ChannelSelectors[1]->SetMaxChannels(device->GetActiveChannelCount());
    }
  }
}

void TMDIChild::SetVirtualChannels(bool on) {
  // An unchanged value leaves the selectors untouched, so calling this with the current state does
  // not overwrite names or colours in them.
  if (on == VirtualChannels) return;
  Debug(std::string(".BaseSetVirtualChannels=") + BoolToStr(on));
  VirtualChannels = on;
  for (int32_t b = 0; b < 2; ++b) {
    const TBaseInfo& base = Bases[b];
    TTavro_Channels* selector = ChannelSelectors[b];
    if (!base.Session || selector == nullptr) continue;
    const TTavro_ChannelData table =
        on ? base.Session->GetVirtualChannelData() : base.Session->GetChannelData();
    CopyTableToSelector(table, *selector, false);
    // Switching off leaves the count until the next UpdateSession or ReadSettings.
    if (on) selector->SetMaxChannels(table.Count);
    selector->update();
  }
  UpdateCaption();
}

void TMDIChild::UpdateSession(int32_t base) {
  // Bases are numbered 1 and 2 here but stored at 0 and 1. BaseOf would quietly map any other
  // number to base 1, so such numbers are turned away first.
  if (base != 1 && base != 2) return;
  const TBaseInfo& b = BaseOf(base);
  if (!b.Session) return;
  FillBackground(ColorPanels[base - 1], ToQColor(b.Session->GetColor()));
  if (TTavro_Channels* selector = ChannelSelectors[base - 1]) {
    const TTavro_ChannelData table =
        VirtualChannels ? b.Session->GetVirtualChannelData() : b.Session->GetChannelData();
    CopyTableToSelector(table, *selector, true);
    selector->SetMaxChannels(table.Count);
    selector->update();
  }
  UpdateCaption();
}

bool TMDIChild::BeginSourceUpdate(int32_t base, bool shows, const std::function<void()>& closeWindow,
                                  const std::function<void()>& bind) {
  if (base == 2) {
    BaseOf(2).ClearFlags();
    return false;
  }
  TBaseInfo& b = BaseOf(1);
  if (b.Changed) {
    // The flags are cleared before either callback runs, so a change reported during the callback
    // is not lost.
    b.ClearFlags();
    if (!shows) {
      closeWindow();
      return false;
    }
    if (bind) bind();
  }
  // An unchanged base 1 goes on whatever shows says; shows is looked at only after a change.
  return true;
}

void TMDIChild::CloseOnce() {
  if (FClosing) return;
  // Set before close(), because close() delivers closeEvent synchronously and a further request
  // from inside it must return at once.
  FClosing = true;
  close();
}

void TMDIChild::SessionChanged(std::shared_ptr<TSessionItem> session) {
  Debug(".BaseSessionChanged " + SessionToString(session.get()));
  for (int32_t b = 1; b <= 2; ++b) {
    TBaseInfo& base = BaseOf(b);
    // Both bases are marked, even when the session matches neither. Bind leaves this flag alone,
    // so it stays set until ClearFlags.
    base.Changed = true;
    if (base.SessionIndex == -1) {
      // An index of -1 means nothing is bound, and binding null again clears every typed pointer.
      base.Bind(nullptr);
      Debug(".BaseSessionChanged: nil for base=" + std::to_string(b));
    } else if (session && base.IsBoundTo(*session)) {
      // A counter session and its copy share the index: the copy flag tells
      // them apart, so a view of one never takes up the other.
      Debug(".BaseSessionChanged for base=" + std::to_string(b) +
            " OpenStrings:" + " old=" + base.OpenString + " new=" + session->GetOpenString());
      // The pointer is copied, not moved, since base 2 may be bound to the same session and needs
      // it in the next pass.
      base.Bind(session);
    }
  }
}

void TMDIChild::MarkSessionsRemoved() {
  for (TBaseInfo& b : Bases) {
    b.Removed = true;
    // The open string is kept while the session can still be asked; SessionChanged later logs it
    // as the old one next to that of the new session.
    b.OpenString = b.Session ? b.Session->GetOpenString() : "nil";
  }
}

// ---- Caption ----

void TMDIChild::UpdateCaption() {
  // The caption follows base 1 alone. Without a session the previous caption stays, and a title
  // set meanwhile shows up with the next call that finds one.
  const TBaseInfo& b = Bases[0];
  if (!b.Session) return;
  if (!Title.empty()) {
    CaptionText = Title;
  } else {
    CaptionText = BuildChildCaption(SessionLetter(b.SessionIndex), b.Session->GetFriendlyName(), KindName);
  }
  // The number goes only into the window title. CaptionText stays bare, so equal captions still
  // compare equal when they are numbered again.
  setWindowTitle(QString::fromStdString(CaptionWithNumber(CaptionText, FSameCaptionNumber)));
}

void TMDIChild::SetTitle(const std::string& title) {
  if (title == Title) return;
  Title = title;
  UpdateCaption();
}

void TMDIChild::SetSameCaptionNumber(int32_t number) {
  if (number == FSameCaptionNumber) return;
  Debug(".BaseSameCaptionNumber=" + std::to_string(number));
  FSameCaptionNumber = number;
  UpdateCaption();
}

// ---- Settings ----

void TMDIChild::ReadSettings(std::shared_ptr<TAppSettings> settings, const std::string& prefix) {
  if (!settings) return;
  // While ReadingSettings is set, SaveAfterBoundsChange does nothing, so placing the window below
  // cannot write half-read settings back.
  TFlagGuard reading(ReadingSettings);
  TAppSettings& s = *settings;
  Debug(".BaseReadSettings Prefix=" + prefix);
  DefaultSettings = s.ReadBool(prefix + "DefaultSettings", true);
  SettingsPrefix = prefix;
  FSettings = settings;
  const QRect g = geometry();
  TChildBounds b;
  // A stored value out of any screen's range (a damaged file) gives way to
  // the window's default before it meets any arithmetic, and the window
  // takes its default place as if nothing had been stored: one damaged value
  // leaves the others no place they belong to.
  bool damaged = false;
  const auto read = [this, &s, &prefix, &damaged](const char* key, int32_t fallback, bool size) {
    const int32_t stored = s.ReadInteger(prefix + key, fallback);
    const int32_t value =
        size ? CheckedStoredSize(stored, fallback) : CheckedStoredCoordinate(stored, fallback);
    if (value != stored) {
      damaged = true;
      Debug(".BaseReadSettings " + prefix + key + "=" + std::to_string(stored) + " out of range, " +
            std::to_string(value) + " taken");
    }
    return value;
  };
  b.Left = read("Left", g.x(), false);
  b.Top = read("Top", g.y(), false);
  b.Width = read("Width", g.width(), true);
  b.Height = read("Height", g.height(), true);
  if (damaged) b = {g.x(), g.y(), g.width(), g.height()};
  FDefaultPlace = DefaultSettings || damaged;
  // Default places are staggered by source: session index 3 gives 60 pixels, which moves a left-
  // and top-anchored window from 67, 0 to 127, 60.
  const int32_t offset = FDefaultPlace && Bases[0].Session ? 20 * Bases[0].SessionIndex : 0;
  Debug(".BaseReadSettings Bounds: " + BoundsText(b));
  if (offset != 0) {
    b = ApplyChildOffset(b, offset, Anchors);
    Debug(".BaseReadSettings Bounds mit offset: " + BoundsText(b));
  }
  if (FDefaultPlace) {
    Debug(".BaseReadSettings DefaultPos: " + std::to_string(DefaultPos.X) + ", " +
          std::to_string(DefaultPos.Y) + ", l=" + std::to_string(b.Left) + ", t=" + std::to_string(b.Top));
    // This comes after the stagger and looks at the shifted place: a Left of 127 with DefaultPos.X
    // 200 becomes 327, while a Left of 220 would stay.
    b = ApplyDefaultPos(b, DefaultPos);
    Debug(".BaseReadSettings Bounds mit DefaultPos: " + BoundsText(b));
  }
  setGeometry(b.Left, b.Top, b.Width, b.Height);
  // Neither a default nor a stored place may put the frame off the screen or
  // under the main window's strip.
  KeepInWorkArea(*this);
  // A default place is the same for every window of a kind: one that would
  // cover a window already shown goes to the nearest place beside them.
  if (FDefaultPlace && MoveOffShownWindows(*this))
    Debug(".BaseReadSettings moved off shown windows to " + std::to_string(geometry().x()) + "," +
          std::to_string(geometry().y()));
  // Taken after all corrections, so it holds the final place. A late move or resize event
  // reporting the same bounds then compares equal and saves nothing.
  FKnownBounds = geometry();
  if (BottomPanel) {
    // isHidden tells whether the panel itself was hidden. isVisible would also be false merely
    // because the window is not shown yet.
    const bool visible = s.ReadBool(prefix + "BottomVis", !BottomPanel->isHidden());
    if (visible != !BottomPanel->isHidden()) {
      Debug(std::string(".BaseReadSettings") + " switch BottomPanel.Visible to " + BoolToStr(visible));
      BottomPanel->setVisible(visible);
    }
  }
  Title = s.ReadString(prefix + "Title", "");
  if (!Title.empty()) UpdateCaption();
  // This may copy whole tables into the selectors, so it runs before their own ReadSettings. It
  // also settles VirtualChannels, which decides below whether the count comes from the data
  // management.
  SetVirtualChannels(s.ReadBool(prefix + "VirtualChannels", false));
  SecondSessionIndex = Bases[1].Session ? Bases[1].SessionIndex : -1;
  for (int32_t i = 0; i < 2; ++i) {
    TTavro_Channels* selector = ChannelSelectors[i];
    if (selector == nullptr) continue;
    if (!VirtualChannels && Bases[i].DataManagement) {
      selector->SetMaxChannels(Bases[i].DataManagement->GetChannelCount());
    }
    selector->ReadSettings(settings, prefix + "Channel" + std::to_string(i + 1) + "_");
  }
}

void TMDIChild::SaveSettings(std::shared_ptr<TAppSettings> settings, const std::string& prefix) {
  if (!settings) return;
  TAppSettingsUpdate update(*settings);
  TAppSettings& s = *settings;
  Debug(".BaseSaveSettings " + prefix);
  s.RaiseIniVersion(5);
  SettingsPrefix = prefix;
  FSettings = settings;
  // From now on the stored place counts as the operator's: the next ReadSettings finds false and
  // skips both the stagger and DefaultPos, unless a stored value is damaged.
  s.WriteBool(prefix + "DefaultSettings", false);
  const QRect g = geometry();
  // Remembering the saved bounds keeps the next event with the same geometry from saving again.
  FKnownBounds = g;
  s.WriteInteger(prefix + "Left", g.x());
  s.WriteInteger(prefix + "Top", g.y());
  s.WriteInteger(prefix + "Width", g.width());
  s.WriteInteger(prefix + "Height", g.height());
  if (BottomPanel) s.WriteBool(prefix + "BottomVis", !BottomPanel->isHidden());
  for (int32_t i = 0; i < 2; ++i) {
    // Each selector has its own key range below the view's prefix: with "View_2_" the first writes
    // under "View_2_Channel1_". ReadSettings builds the same names, so the two must change
    // together.
    if (ChannelSelectors[i])
      ChannelSelectors[i]->SaveSettings(settings, prefix + "Channel" + std::to_string(i + 1) + "_");
  }
  s.WriteString(prefix + "Title", Title);
  s.WriteBool(prefix + "VirtualChannels", VirtualChannels);
}

// ---- Form events ----

void TMDIChild::FormCreate() {
  Debug(".BaseFormCreate");
  // CreateChild calls this after construction, so a subclass's UpdateSession override is reached.
  // Only base 1 is filled; a second source comes later.
  UpdateSession(1);
}

void TMDIChild::FormActivate() {
  Debug(".BaseFormActivate Sender=" + ObjectToStr(this) + " Bounds=" + BoundsToStr(this) +
        " Constraints.MinHeight=" + std::to_string(minimumHeight()));
  // A view with Tag 0 reports no activation, though its destruction is still reported.
  if (FTag != 0 && OnChildEvent) OnChildEvent(1, FTag);
}

void TMDIChild::FormDeactivate() {
  Debug(".BaseFormDeactivate Sender=" + ObjectToStr(this) + " Bounds=" + BoundsToStr(this));
}

void TMDIChild::SaveAfterBoundsChange(const char* what) {
  // The window system may report the bounds that ReadSettings set only after
  // it returned: those are no change of the operator's.
  // A view that was never read or saved has no prefix of its own yet:
  // writing its bounds without one would put bare keys into the file.
  if (ReadingSettings || geometry() == FKnownBounds || !FSettings || SettingsPrefix.empty()) return;
  Debug(std::string(what) + " -> SaveSettings");
  // SaveSettings is virtual, so values a subclass adds are stored along with the bounds. It also
  // refreshes FKnownBounds, so a move and a resize that report one final geometry save once.
  SaveSettings(FSettings, SettingsPrefix);
}

void TMDIChild::FormChangeBounds() {
  SaveAfterBoundsChange(".BaseFormChangeBounds");
}

void TMDIChild::FormResize() {
  SaveAfterBoundsChange(".BaseFormResize");
}

bool TMDIChild::FormCloseQuery() {
  Debug(".BaseFormCloseQuery Sender=" + ObjectToStr(this) + " Tag=" + std::to_string(FTag) +
        " CanClose=True");
  return true;
}

void TMDIChild::FormClose() {
  // The log reads the session, so it has to come before the bases are emptied.
  if (Bases[0].Session) {
    Debug(".BaseFormClose Sender=" + ObjectToStr(this) + ", sIndex=" + std::to_string(Bases[0].SessionIndex) +
          ", aCopy=" + BoolToStr(Bases[0].Session->IsCopy()));
  } else {
    Debug(".BaseFormClose Action=caFree");
  }
  for (TBaseInfo& b : Bases) {
    // A fresh TBaseInfo drops the shared pointers and flags at once, while the window object lives
    // on until Qt deletes it. Code that runs in between must expect null sessions.
    b = TBaseInfo{};
  }
}

// ---- Qt events ----

void TMDIChild::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::ActivationChange) return;
  Guarded(DebugName + ".changeEvent", [this] {
    if (isActiveWindow()) {
      FormActivate();
    } else {
      FormDeactivate();
    }
  });
}

// Bounds events of a hidden window come when it is shown; only a visible
// window's moves and resizes are the operator's and are saved.
void TMDIChild::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  if (isVisible()) Guarded(DebugName + ".moveEvent", [this] { FormChangeBounds(); });
}

void TMDIChild::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  Guarded(DebugName + ".showEvent", [this] {
    KeepInWorkArea(*this);
    KeepInWorkAreaWhenFramed(*this);
  });
}

void TMDIChild::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The panel follows the width even while hidden, so it fits when shown; 32 matches the height
  // given in the constructor.
  CaptionPanel->setGeometry(0, 0, width(), 32);
  if (isVisible()) Guarded(DebugName + ".resizeEvent", [this] { FormResize(); });
}

void TMDIChild::closeEvent(QCloseEvent* event) {
  // Starts as true so that a FormCloseQuery that fails before answering does not keep the window
  // open.
  bool canClose = true;
  Guarded(DebugName + ".closeEvent", [&] {
    canClose = FormCloseQuery();
    if (canClose) FormClose();
  });
  if (canClose) {
    // Accepting the event lets Qt go on to delete the window; ignoring it leaves the window open
    // with its bindings intact.
    event->accept();
  } else {
    event->ignore();
  }
}

}  // namespace zrv
