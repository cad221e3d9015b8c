// A grid's cell editor whose typed characters pass a key filter: each
// character is kept, replaced (',' typed as the decimal separator) or
// dropped, also in pasted text. Main thread only.
#pragma once

#include <QStyledItemDelegate>
#include <QValidator>
#include <functional>
#include <set>

namespace zrv {

// Returns the character that enters the text, or 0 to drop it.
using TKeyFilter = std::function<char(char key)>;

class TKeyFilterValidator : public QValidator {
 public:
  TKeyFilterValidator(TKeyFilter filter, QObject* parent);
  State validate(QString& input, int& pos) const override;

 private:
  TKeyFilter FFilter;
};

// Item delegate whose editors in the given columns filter their keys; other
// columns and the painting are the base delegate's.
class TKeyFilterDelegate : public QStyledItemDelegate {
 public:
  TKeyFilterDelegate(std::set<int> columns, TKeyFilter filter, QObject* parent);
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override;

 private:
  std::set<int> FColumns;
  TKeyFilter FFilter;
};

}  // namespace zrv
