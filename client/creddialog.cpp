/*
 * Sets up the generated credentials form and greys the two hints while keeping them enabled. It
 * attaches a ContentFit, so the dialog grows when hidden rows appear, and starts with the advanced
 * rows hidden. The getters and setters pass straight through to the form's fields. Each showing
 * puts the focus on the login field when it is empty, and on the password field otherwise.
 */
#include "creddialog.h"

#include "contentfit.h"
#include "ui_creddialog.h"

namespace {

// The hints are text to read: disabled, as the form once had them, a screen reader announced
// them as unavailable items. They keep the greyed look of disabled text.
void greyOut(QLabel *hint)
{
  QPalette palette = hint->palette();
  // The disabled text colour is copied into the active and inactive groups, so the label looks
  // disabled in every state while staying enabled.
  const QColor grey = palette.color(QPalette::Disabled, QPalette::WindowText);
  palette.setColor(QPalette::Active, QPalette::WindowText, grey);
  palette.setColor(QPalette::Inactive, QPalette::WindowText, grey);
  hint->setPalette(palette);
}

}  // namespace

CredDialog::CredDialog(QWidget *parent) : QDialog(parent), ui(new Ui::CredDialog)
{
  Q_INIT_RESOURCE(icons);
  ui->setupUi(this);
  ui->frame->setFrameShape(QFrame::Box);
  ui->frame->setFrameShadow(QFrame::Sunken);
  greyOut(ui->label_hint1);
  greyOut(ui->label_hint2);
  new ContentFit(this);
  resetAdvanced();
}

CredDialog::~CredDialog()
{
  delete ui;
}

QString CredDialog::login() const
{
  return ui->lineEdit_login->text();
}

QString CredDialog::pwd() const
{
  return ui->lineEdit_pwd->text();
}

QString CredDialog::profile() const
{
  return ui->comboBox_profile->currentText();
}

void CredDialog::setLogin(const QString &text)
{
  ui->lineEdit_login->setText(text);
}

void CredDialog::setPwd(const QString &text)
{
  ui->lineEdit_pwd->setText(text);
}

void CredDialog::setProfile(const QString &text)
{
  ui->comboBox_profile->setCurrentText(text);
}

void CredDialog::showEvent(QShowEvent *event)
{
  QDialog::showEvent(event);
  if (login().isEmpty())
    ui->lineEdit_login->setFocus();
  else
    ui->lineEdit_pwd->setFocus();
}

void CredDialog::resetAdvanced()
{
  ui->label_profile->hide();
  ui->comboBox_profile->hide();
  ui->label_hint1->hide();
  ui->label_hint2->hide();
  ui->pushButton_advanced->setChecked(false);
}
