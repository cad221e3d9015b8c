/*
 * Builds two modal dialogs and a splash-style indicator in code, and converts between their
 * widgets and plain strings or flags. The widgets themselves hold the state: the getters read what
 * is on screen, whether or not the dialog was accepted, so a caller needs the dialog result to
 * tell Ok from Cancel. The folder dialog also keeps the last set folder, which only serves as the
 * starting point of the directory chooser. The indicator measures its known texts once during
 * construction and afterwards resizes itself to each text it is given.
 */
#include "dialogs/LogFolderForms.h"

#include <QApplication>
#include <QButtonGroup>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "dialogs/DialogCommon.h"
#include "foundation/LogUnit.h"

namespace zrv {

TFormFolderSelection::TFormFolderSelection(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Select Folder");
  auto* root = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  FolderName = new QLineEdit(this);
  // Disabled, so the user can change the folder only through "Browse ...", where the pick must
  // pass AcceptBrowsed.
  FolderName->setEnabled(false);
  auto* browse = new QPushButton("Browse ...", this);
  row->addWidget(FolderName, 1);
  row->addWidget(browse);
  root->addLayout(row);
  auto* buttons = new QHBoxLayout;
  auto* ok = new QPushButton("Ok", this);
  auto* cancel = new QPushButton("Cancel", this);
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  root->addLayout(buttons);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(browse, &QPushButton::clicked, this, [this] {
    const QString picked = QFileDialog::getExistingDirectory(this, "Select Root Folder for Log Files",
                                                             QString::fromStdString(FFolder));
    // A cancelled chooser returns an empty string; skipping it keeps the present folder without a
    // beep.
    if (!picked.isEmpty()) AcceptBrowsed(picked.toStdString());
  });
}

std::string TFormFolderSelection::Folder() const {
  // The slash exists only in the returned string: after SetFolder("/data/logs") the edit and
  // FFolder still hold the text without it.
  return WithSlash(FolderName->text().toStdString());
}

void TFormFolderSelection::SetFolder(const std::string& folder) {
  FFolder = folder;
  FolderName->setText(QString::fromStdString(folder));
}

bool TFormFolderSelection::AcceptBrowsed(const std::string& picked) {
  // The string WritableFolder returns is what gets stored, not the raw pick; an empty one means
  // refusal.
  const std::string folder = WritableFolder(picked);
  if (folder.empty()) {
    QApplication::beep();
    return false;
  }
  SetFolder(folder);
  return true;
}

TFormLogTimeFormat::TFormLogTimeFormat(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Log Files: Time Format");
  auto* root = new QVBoxLayout(this);
  auto* gbFormat = new QGroupBox("Format string", this);
  auto* fl = new QVBoxLayout(gbFormat);
  FormatInput = new QLineEdit(kDefaultFormat, gbFormat);
  FormatInput->setToolTip("NN=minutes, ZZZ=milliseconds");
  fl->addWidget(FormatInput);
  root->addWidget(gbFormat);
  // Not auto-exclusive: a setter may leave neither button of a pair checked.
  auto pair = [this, root](const char* title, const char* first, const char* second, QRadioButton*& a,
                           QRadioButton*& b) {
    auto* box = new QGroupBox(title, this);
    auto* l = new QHBoxLayout(box);
    a = new QRadioButton(first, box);
    b = new QRadioButton(second, box);
    a->setAutoExclusive(false);
    b->setAutoExclusive(false);
    a->setChecked(true);
    l->addWidget(a);
    l->addWidget(b);
    root->addWidget(box);
    // A click still behaves like a radio pair.
    QRadioButton* ra = a;
    // The connections outlive this call, so they hold plain pointer copies instead of the
    // reference parameters.
    QRadioButton* rb = b;
    connect(ra, &QRadioButton::clicked, this, [ra, rb] {
      // Without auto-exclusion a click on the checked button toggles it off, so the handler checks
      // it again before clearing the partner.
      ra->setChecked(true);
      rb->setChecked(false);
    });
    connect(rb, &QRadioButton::clicked, this, [ra, rb] {
      rb->setChecked(true);
      ra->setChecked(false);
    });
  };
  pair("Time zone", "Local", "UTC+0", RbZoneLocal, RbZoneUTC);
  pair("Time source", "PC Time", "QMJ Time", RbPCTime, RbQMJTime);
  auto* buttons = new QHBoxLayout;
  auto* ok = new QPushButton("Ok", this);
  ok->setDefault(true);
  auto* cancel = new QPushButton("Cancel", this);
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  root->addLayout(buttons);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

std::string TFormLogTimeFormat::GetTimeFormat() const {
  return FormatInput->text().toStdString();
}
void TFormLogTimeFormat::SetTimeFormat(const std::string& text) {
  FormatInput->setText(QString::fromStdString(text));
}
bool TFormLogTimeFormat::GetTimeSourceQMJ() const {
  return RbQMJTime->isChecked();
}
void TFormLogTimeFormat::SetTimeSourceQMJ(bool on) {
  RbQMJTime->setChecked(on);
  // setChecked does not emit clicked, so the pair handlers stay silent here and the partner has to
  // be cleared by hand.
  if (on) RbPCTime->setChecked(false);
}
bool TFormLogTimeFormat::GetTimeZoneUTC() const {
  return RbZoneUTC->isChecked();
}
void TFormLogTimeFormat::SetTimeZoneUTC(bool on) {
  RbZoneUTC->setChecked(on);
  // Off does not bring Local back: with UTC checked, a call with false leaves both buttons clear.
  if (on) RbZoneLocal->setChecked(false);
}

TSplashForm::TSplashForm(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, QColor(0x00, 0xFF, 0x00));
  setPalette(p);
  Label1 = new QLabel(this);
  QFont font = Label1->font();
  font.setPixelSize(13);
  Label1->setFont(font);
  Label1->move(8, 4);
  // The label's offset of 8 and 4 pixels is counted on both sides, so a label of 100 by 16 needs a
  // window of 116 by 24. Width and height are maximised separately.
  for (const char* text : {"Logging", "Logging waits", "Debug Logging"}) {
    Label1->setText(QString::fromLatin1(text));
    Label1->adjustSize();
    FWidest =
        FWidest.expandedTo(QSize(2 * Label1->x() + Label1->width(), 2 * Label1->y() + Label1->height()));
  }
  // The measuring text must go, or Text() would report "Debug Logging" before the first SetText.
  Label1->clear();
}

void TSplashForm::SetText(const std::string& text) {
  // Hiding leaves the label alone, so Text() still returns the last shown text while the window is
  // hidden.
  if (text.empty()) {
    hide();
    return;
  }
  Label1->setText(QString::fromStdString(text));
  Label1->adjustSize();
  resize(2 * Label1->x() + Label1->width(), 2 * Label1->y() + Label1->height());
  show();
}

std::string TSplashForm::Text() const {
  return Label1->text().toStdString();
}

}  // namespace zrv
