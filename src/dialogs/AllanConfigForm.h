// The Allan configuration dialog of a counter source: the decay constant of
// the running Allan deviation (0..99, 0 = no decay) and per channel the
// divisor its deviation is scaled by (1 or more). The caller prepares it
// (InitSession) and shows it modally; "Ok" writes both into the session
// itself, which restarts the calculation when the divisors changed.
// Refused input keeps the dialog open: a decay of 100 or more and a divisor
// that does not convert beep; a decay that is no integer (also an empty
// one) and a divisor below 1 show a message. Main thread only.
#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "data/Tavro_ChannelData.h"

class QLineEdit;
class QPushButton;
class QTableWidget;
class QWidget;

namespace zrv {

class TTavro_SessionItem;

class TFormAllanConfig : public QDialog {
 public:
  static constexpr int kRowHeight = 24;

  explicit TFormAllanConfig(QWidget* parent = nullptr);

  // The session lives at least until the dialog is closed.
  void InitSession(TTavro_SessionItem& session);
  // The decay input as an integer; false when it is none.
  bool GetDecay(int32_t& value) const;
  // Writes value when it lies in 0..99.
  void SetDecay(int32_t value);

  // "Ok": true when accepted (the session then holds decay and divisors).
  bool OkClick();
  // Enter in a divisor row 1..ChannelCount: converted and rewritten; false
  // when it does not convert.
  bool FactorEnter(int32_t row);

  int32_t ChannelCount() const { return FChannelCount; }
  std::string FactorText(int32_t row) const;
  void SetFactorText(int32_t row, const std::string& text);
  QLineEdit* DecayInput() const { return FDecayInput; }
  QTableWidget* Grid() const { return FGrid; }
  QPushButton* OkButton() const { return FOk; }
  QPushButton* CancelButton() const { return FCancel; }
  // The platform's beep; tests count the calls.
  std::function<void()> Beep;

 private:
  TTavro_SessionItem* FSession = nullptr;
  int32_t FChannelCount = 24;
  std::vector<double> FScaleFactors;  // [row - 1]
  TTavro_ChannelData FChannels;
  QWidget* FColorPanel;
  QLineEdit* FDecayInput;
  QTableWidget* FGrid;
  QPushButton* FOk;
  QPushButton* FCancel;
};

}  // namespace zrv
