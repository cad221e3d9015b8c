// Base of every view window: a top-level window owned by nobody (the main
// window keeps it in its child array under its index, Tag) that shows the
// data of one source (base 1) and optionally of a second one (base 2). It
// keeps the bindings (TBaseInfo), builds the caption, persists its place and
// its channel selectors under a settings prefix ("View_" + n + "_"), saves
// itself when moved or resized, and tells the main window when it is
// activated or destroyed (OnChildEvent).
//
// Life cycle:
// - Created through CreateChild<T>(...), the virtual constructor: it builds
//   the view and then runs FormCreate with the view's own overrides (a
//   subclass sets its DebugName before, KindName and its controls in its
//   constructor, ColorPanels and ChannelSelectors included).
// - Closing runs FormCloseQuery and FormClose and deletes the window
//   (Qt::WA_DeleteOnClose); the base destructor is FormDestroy and tells the
//   main window (Event 0). A subclass's own end-of-life work belongs in its
//   destructor.
//
// Qt-free parts (bindings, scales, kinds, caption and placement rules) live
// in ChildWinBase.h. Main thread only.
#pragma once

#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "data/Tavro_ChannelData.h"
#include "foundation/App_Settings.h"
#include "views/ChildWinBase.h"

class QLabel;

namespace zrv {

class TTavro_Channels;

class TMDIChild : public QWidget {
 public:
  // Event 0 = destroyed, 1 = activated; Index = the view's Tag.
  using TChildEvent = std::function<void(int32_t event, int32_t index)>;

  static constexpr int32_t kDesignLeft = 67;
  static constexpr int32_t kDesignTop = 0;
  static constexpr int32_t kDesignWidth = 900;
  static constexpr int32_t kDesignHeight = 564;

  // The virtual constructor: builds T and runs its FormCreate.
  template <class T, class... Args>
  static T* CreateChild(Args&&... args) {
    auto child = std::make_unique<T>(std::forward<Args>(args)...);
    child->FormCreate();  // a failure frees the half-made view
    return child.release();
  }

  // debugName: a subclass's own prefix of debug lines; "TMDIChild[" + index
  // + "]" when empty.
  TMDIChild(int32_t index, std::shared_ptr<TSessionItem> session, TChildEvent onChildEvent,
            const std::string& debugName = {});
  ~TMDIChild() override;

  // The main window's corner; views that never saved settings stay right of
  // and below it. Set once at start-up.
  static TChildPoint DefaultPos;

  // ---- Virtual operations ----
  virtual TTavro_ChannelData GetChannelData();
  virtual TTavro_ChannelData GetChannelData2nd();
  virtual void SetSecondSession(std::shared_ptr<TSessionItem> session);
  virtual void SetVirtualChannels(bool on);
  virtual void ChannelCount() {}
  virtual void ChannelCount2nd() {}
  virtual void DataReset() {}
  virtual void LRTCount() {}
  virtual std::vector<bool> GetColumns() { return {}; }
  virtual bool IsVKPBase(int32_t) { return false; }
  virtual void ReadSettings(std::shared_ptr<TAppSettings> settings, const std::string& prefix);
  virtual void SaveSettings(std::shared_ptr<TAppSettings> settings, const std::string& prefix);
  virtual void SessionChanged(std::shared_ptr<TSessionItem> session);
  virtual void SetColumns(const std::vector<bool>&) {}
  virtual void ChildDeactivated() {}
  virtual void UpdateCaption();
  virtual void UpdateDisplay() {}
  // Program options changed (bits as the main window passes them).
  virtual void UpdateOptions(int32_t) {}
  virtual void UpdateSession(int32_t base);

  // ---- Form events (Qt's events call them; public for the main window) ----
  virtual void FormCreate();
  virtual void FormActivate();
  virtual void FormDeactivate();
  virtual void FormChangeBounds();
  virtual void FormResize();
  // Returns whether the view may close (always, unless a subclass objects).
  virtual bool FormCloseQuery();
  virtual void FormClose();

  // ---- Non-virtual operations ----
  std::shared_ptr<TSessionItem> GetSession() const { return Bases[0].Session; }
  std::shared_ptr<TSessionItem> GetSecondSession() const { return Bases[1].Session; }
  std::shared_ptr<TDataManagement> GetDataManagement() const { return Bases[0].DataManagement; }
  void SetTitle(const std::string& title);
  int32_t SameCaptionNumber() const { return FSameCaptionNumber; }
  void SetSameCaptionNumber(int32_t number);
  void MarkSessionsRemoved();
  QWidget* AsForm() { return this; }

  int32_t Tag() const { return FTag; }
  const std::string& GetTitle() const { return Title; }
  const std::string& GetCaptionText() const { return CaptionText; }
  std::string Caption() const { return windowTitle().toStdString(); }
  const std::string& GetDebugName() const { return DebugName; }
  const std::string& GetSettingsPrefix() const { return SettingsPrefix; }
  bool GetDefaultSettings() const { return DefaultSettings; }
  // The last ReadSettings gave the window its default place: nothing was
  // stored, or the stored place was damaged.
  bool DefaultPlace() const { return FDefaultPlace; }
  bool GetVirtualChannels() const { return VirtualChannels; }
  int32_t GetSecondSessionIndex() const { return SecondSessionIndex; }
  int32_t GetTransmittedChannels() const { return TransmittedChannels; }
  const TBaseInfo& Base(int32_t b) const { return Bases[b == 2 ? 1 : 0]; }
  QLabel* GetCaptionPanel() const { return CaptionPanel; }

 protected:
  void changeEvent(QEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

  void Debug(const std::string& text) const;
  // Base b (1 or 2); base 1 for any other number.
  TBaseInfo& BaseOf(int32_t b) { return Bases[b == 2 ? 1 : 0]; }
  // UpdateSession's first step in the windows of one source: base 2 only
  // has its flags cleared. A change of base 1 clears them too, then runs
  // closeWindow when the source is none the window shows (shows false), else
  // bind. True when the update goes on with base 1.
  bool BeginSourceUpdate(int32_t base, bool shows, const std::function<void()>& closeWindow,
                         const std::function<void()>& bind = {});
  // One close, however often a window that cannot show its source asks:
  // Qt frees a window that closes with WA_DeleteOnClose from its event loop,
  // never under the caller (which may be the window's own FormCreate).
  void CloseOnce();
  // Copies a source's table into a selector: colour, then id and name (or
  // name and id), per channel.
  static void CopyTableToSelector(const TTavro_ChannelData& table, TTavro_Channels& selector, bool idFirst);

  QLabel* CaptionPanel = nullptr;
  bool DefaultSettings = true;
  std::string Title;
  TChildEvent OnChildEvent;
  std::string DebugName;
  std::array<TBaseInfo, 2> Bases;
  int32_t FBaseIndex = 1;
  std::array<QWidget*, 2> ColorPanels{};
  std::array<TTavro_Channels*, 2> ChannelSelectors{};
  bool VirtualChannels = false;
  std::string CaptionText;
  std::string KindName;
  QWidget* BottomPanel = nullptr;
  int32_t SecondSessionIndex = -1;
  bool ReadingSettings = false;
  int32_t TransmittedChannels = 0;
  std::string SettingsPrefix;
  // The settings object of the last ReadSettings or SaveSettings, for the
  // saves after a move or resize.
  std::shared_ptr<TAppSettings> FSettings;
  uint32_t Anchors = akLeft | akTop;

 private:
  void SaveAfterBoundsChange(const char* what);

  bool FClosing = false;
  int32_t FTag = 0;
  int32_t FSameCaptionNumber = 0;
  QRect FKnownBounds;  // the bounds last read or saved
  bool FDefaultPlace = true;
};

// Debug texts of the main window: "nil" or the class name + " " + the
// component name; Left, Top, Width and Height joined by ",".
std::string ObjectToStr(const QObject* object);
std::string BoundsToStr(const QWidget* widget);

}  // namespace zrv
