#ifndef VELMOVPN_CREDDIALOG_H
#define VELMOVPN_CREDDIALOG_H

#include <QDialog>

namespace Ui {
class CredDialog;
}

// Login, password and profile (the VPN hub) of the user.
class CredDialog : public QDialog {
  Q_OBJECT

 public:
  explicit CredDialog(QWidget *parent = nullptr);
  ~CredDialog() override;

  QString login() const;
  QString pwd() const;
  QString profile() const;
  void setLogin(const QString &text);
  void setPwd(const QString &text);
  void setProfile(const QString &text);
  // The profile row and its hints start hidden behind the "Дополнительно" button.
  void resetAdvanced();

 protected:
  // Every opening starts at the first field still to fill: the dialog would otherwise keep the
  // focus of its last opening, and a Space meant for a field could press Ok there.
  void showEvent(QShowEvent *event) override;

 private:
  Ui::CredDialog *ui;
};

#endif
