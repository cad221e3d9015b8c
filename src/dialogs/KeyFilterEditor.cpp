/*
 * Filters the text of a grid's cell editors character by character. The delegate attaches a
 * validator to line edits in its chosen columns, and the validator rewrites the text in place on
 * each edit.
 */
#include "dialogs/KeyFilterEditor.h"

#include <QLineEdit>

namespace zrv {

TKeyFilterValidator::TKeyFilterValidator(TKeyFilter filter, QObject* parent)
    : QValidator(parent), FFilter(std::move(filter)) {}

QValidator::State TKeyFilterValidator::validate(QString& input, int& pos) const {
  QString result;
  int newPos = pos;
  for (int i = 0; i < input.size(); ++i) {
    const QChar c = input.at(i);
    const char mapped = c.unicode() < 128 && FFilter ? FFilter(static_cast<char>(c.unicode())) : 0;
    if (mapped == 0) {
      // A character dropped left of the cursor pulls it back by one: "1x2" with the cursor at 3
      // becomes "12" with the cursor at 2.
      if (i < pos) --newPos;
      continue;
    }
    result.append(QChar::fromLatin1(mapped));
  }
  input = result;
  pos = std::max(0, std::min(newPos, static_cast<int>(input.size())));
  // Invalid would make the line edit reject the whole change instead of taking the filtered text.
  return Acceptable;
}

TKeyFilterDelegate::TKeyFilterDelegate(std::set<int> columns, TKeyFilter filter, QObject* parent)
    : QStyledItemDelegate(parent), FColumns(std::move(columns)), FFilter(std::move(filter)) {}

QWidget* TKeyFilterDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                          const QModelIndex& index) const {
  QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
  if (auto* line = qobject_cast<QLineEdit*>(editor); line && FColumns.count(index.column()) > 0) {
    // The editor is the validator's parent, so both are destroyed together.
    line->setValidator(new TKeyFilterValidator(FFilter, line));
  }
  return editor;
}

}  // namespace zrv
