// The channel colour and name dialog: colour and name of every channel of
// one source. A counter with both QMJ and VKP channels gets two tables side
// by side (QMJ left, VKP right), every other source one. The dialog edits
// copies; the caller reads them after "Ok" (GetChannelData,
// GetChannelDataSecond, FirstIsVKP, NamesChanged) and hands them to the
// session. Closing the window is the cancel.
#pragma once

#include <QDialog>
#include <array>
#include <cstdint>

#include "data/Tavro_ChannelData.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QTableWidget;
class QWidget;

namespace zrv {

class TColorBox;
class TSessionItem;

class TFormChannelColorName : public QDialog {
 public:
  static constexpr int kRowHeight = 24;

  explicit TFormChannelColorName(QWidget* parent = nullptr);

  void InitSession(TSessionItem& session);
  void GetChannelData(TTavro_ChannelData& table) const { table = FTables[0]; }
  void GetChannelDataSecond(TTavro_ChannelData& table) const { table = FTables[1]; }
  bool FirstIsVKP() const { return FFirstIsVKP; }
  bool NamesChanged() const { return FNamesChanged; }

  // Table 1 or 2, channel 1..count: what a click into that grid row does.
  void GridSelectCell(int32_t table, int32_t channel);
  void ColorBoxSelectCell(int32_t col, int32_t row);
  void LikeQMJClick();
  void OkClick();

  int32_t Count(int32_t table) const { return table == 1 || table == 2 ? FCounts[table - 1] : 0; }
  int32_t ActiveTable() const { return FActiveTable; }
  int32_t SelectedChannel(int32_t table) const { return table == 1 || table == 2 ? FSelected[table - 1] : 0; }
  QTableWidget* Grid(int32_t table) const { return FGrids[table == 2 ? 1 : 0]; }
  QLabel* LabelColor() const { return FLabelColor; }
  TColorBox* ColorBox() const { return FColorBox; }
  QCheckBox* LikeQMJBox() const { return FLikeQMJ; }
  QPushButton* OkButton() const { return FOk; }
  QWidget* ColorPanel() const { return FColorPanel; }

 private:
  void UpdateColorLabel();
  void FitChannelColorDialog();
  void Repaint();

  std::array<TTavro_ChannelData, 2> FTables;
  std::array<int32_t, 2> FCounts{};
  std::array<int32_t, 2> FSelected{1, 1};
  int32_t FActiveTable = 1;
  bool FFirstIsVKP = false;
  bool FNamesChanged = false;

  QWidget* FColorPanel;
  QWidget* FSecondPanel;
  QLabel* FLabel1;
  QLabel* FLabel2;
  std::array<QTableWidget*, 2> FGrids{};
  QLabel* FLabelColor;
  TColorBox* FColorBox;
  QCheckBox* FLikeQMJ;
  QPushButton* FOk;
};

}  // namespace zrv
