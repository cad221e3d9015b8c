// The message window: the main window's list of errors, warnings and infos,
// newest at the bottom, under a row per day; each message row shows the
// source letter on the source colour, the time when it changed and the text
// with its repeat count, red for errors, blue for warnings, bold for code
// 151. At most one exists (Instance); closing only hides it, and a new error
// or warning shows it again and scrolls to the newest row. The main window
// hands it the message list (UpdateDisplay) and binds the two buttons to its
// save and clear actions. Settings under "ViewMessage_". Main thread only.
//
// The rows are built by TMessageRowModel (MessageRows.h) and hold copies,
// so the main window may delete its items at any time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "views/ChildWin.h"
#include "views/MessageRows.h"

class QPushButton;
class QTableWidget;

namespace zrv {

class TMessageChild : public TMDIChild {
 public:
  static constexpr const char* kCaption = "Tavro  ZRV : Messages";

  // A view without a source (kind 8).
  TMessageChild(int32_t index, std::shared_ptr<TSessionItem> session, TChildEvent onChildEvent);
  ~TMessageChild() override;

  // The one message window, or null; cleared when it is destroyed.
  static TMessageChild* Instance();

  // The display timer's call on every other view: the message window has no
  // values of its own.
  void UpdateDisplay() override {}
  // Rebuilds the rows from the main window's list; nothing for null. A new
  // shown error or warning shows the window and scrolls to the last row.
  void UpdateDisplay(const IMessageList* list);
  void ReadSettings(std::shared_ptr<TAppSettings> settings, const std::string& prefix) override;
  void SaveSettings(std::shared_ptr<TAppSettings> settings, const std::string& prefix) override;
  void FormCreate() override;
  // Closing hides the window.
  void FormClose() override;

  int32_t Limit() const { return FModel.Limit(); }
  void SetLimit(int32_t value);
  uint8_t KindMask() const { return FModel.KindMask; }
  void SetKindMask(uint8_t mask) { FModel.KindMask = mask; }
  int32_t LastCount() const { return FModel.LastCount(); }
  const std::string& SaveFileName() const { return FSaveFileName; }
  void SetSaveFileName(const std::string& name);
  // Kept in the settings only; nothing saves messages automatically.
  bool AutoSave() const { return false; }
  const std::string& KeyPrefix() const { return FKeyPrefix; }
  // Makes the last row visible; nothing on an empty list.
  void ScrollToLast();

  QTableWidget* ListView() const { return FListView; }
  QPushButton* BtnSave() const { return FBtnSave; }
  QPushButton* BtnClear() const { return FBtnClear; }
  const std::vector<TMessageRow>& Rows() const { return FModel.Rows(); }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void MessageDebug(const std::string& text) const;
  void FillRows();
  void LayOut();

  TMessageRowModel FModel;
  std::string FKeyPrefix;
  std::string FSaveFileName;
  QTableWidget* FListView = nullptr;
  QPushButton* FBtnSave = nullptr;
  QPushButton* FBtnClear = nullptr;
};

}  // namespace zrv
