// The graph centre dialogs of the graphic window: the counter dialog (one
// centre value per channel of an axis, in a grid whose first column shows the
// channel number in the channel's colour) and the sensor dialog (the centre
// of the selected channel and an offset of -4..4 scale divisions). Both are
// installed into the views' registry (GraphCenterDialogs(), GraphicCenter.h)
// by InstallGraphCenterDialogs at start-up. Main thread only.
#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "data/Tavro_ChannelData.h"
#include "views/GraphicCenter.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QTableWidget;
class QWidget;

namespace zrv {

class TFormGraphCenterTavro : public QDialog, public IGraphCenterTavro {
 public:
  static constexpr int kRowHeight = 24;
  explicit TFormGraphCenterTavro(QWidget* parent = nullptr);

  // ---- IGraphCenterTavro ----
  void SetCaption(const std::string& caption) override;
  void InitSession(std::shared_ptr<TSessionItem> session, const TTavro_ChannelData& table) override;
  void SetCenterValues(const std::vector<double>& values, int32_t format) override;
  int32_t RowCount() override { return FCount; }
  double GetCenterValue(int32_t channel) override;
  int32_t ShowModal() override;

  void ClearBtnClick();
  // True when every cell converted (the dialog then closes with OK).
  bool OkBtnClick();
  void AdjustHeight();

  QTableWidget* Grid() const { return FGrid; }
  QPushButton* ClearButton() const { return FClear; }
  QPushButton* OkButton() const { return FOk; }
  QWidget* ColorPanel() const { return FColorPanel; }
  std::string CellText(int32_t row) const;
  void SetCellText(int32_t row, const std::string& text);

 private:
  TTavro_ChannelData FChannelData;
  std::vector<double> FCenterValues;
  int32_t FCount = 0;
  QWidget* FColorPanel;
  QTableWidget* FGrid;
  QWidget* FBottom1;
  QWidget* FBottom2;
  QPushButton* FClear;
  QPushButton* FOk;
  QPushButton* FCancel;
};

class TFormGraphCenterSensor : public QDialog, public IGraphCenterSensor {
 public:
  explicit TFormGraphCenterSensor(QWidget* parent = nullptr);

  void SetColor(int32_t color) override;
  void SetCaption(const std::string& caption) override;
  void SetCenterValue(double value) override;
  void SetOffset(int32_t divisions) override;
  double GetCenterValue() override;
  int32_t GetOffset() override;
  int32_t ShowModal() override;

  QLineEdit* EditCenterValue() const { return FEdit; }
  QSlider* TrackBarOffset() const { return FTrack; }
  QLabel* LabelChildCaption() const { return FCaption; }

 private:
  double FCenterValue = 0.0;
  QWidget* FColorPanel;
  QLabel* FCaption;
  QLineEdit* FEdit;
  QSlider* FTrack;
  QPushButton* FOk;
  QPushButton* FCancel;
};

// Creates both dialogs (owned by the registry) and installs them in the
// graphic window's registry; UninstallGraphCenterDialogs empties it again
// (before the application object goes).
void InstallGraphCenterDialogs();
void UninstallGraphCenterDialogs();

}  // namespace zrv
