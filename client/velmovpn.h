#ifndef VELMOVPN_VELMOVPN_H
#define VELMOVPN_VELMOVPN_H

#include <QAbstractSocket>
#include <QJsonObject>
#include <QMainWindow>
#include <QRect>
#include <QSystemTrayIcon>

class CredDialog;
class QAction;
class QCloseEvent;
class QLabel;
class QTcpSocket;
class QTimer;

namespace Ui {
class VelmoVPN;
}

// The desktop client's window: two connection lines with their buttons, the link to the
// manager and the tray icon.
class VelmoVPN : public QMainWindow {
  Q_OBJECT

 public:
  explicit VelmoVPN(QWidget *parent = nullptr);
  ~VelmoVPN() override;

 signals:
  void newMessage(QString);

 private slots:
  void onStatusTimer();
  void readSocket();
  void discardSocket();
  void onSocketError(QAbstractSocket::SocketError socketError);
  void onNewMessage(QString);
  void on_pushButton_connect1_clicked();
  void on_pushButton_connect2_clicked();
  void on_pushButton_disconnect_clicked();
  void on_action_cred_triggered();
  void onIconActivated(QSystemTrayIcon::ActivationReason reason);
  void onExitCommand();
  void onViewHideWindowAction();
  void on_option_hide_on_connect_triggered(bool checked);
  void on_action_about_triggered();

 protected:
  void closeEvent(QCloseEvent *event) override;

 private:
  static QString translateStatus(const QString &word);
  void setStatusLabel(QLabel *label, const QString &text);
  void updateTrayIcon();

  int readPort();
  void connectToManager();
  void sendMessage(const QString &text);
  void sendJson(QJsonObject request);
  void requestStatus();
  void sendConnect(int id, QLabel *label);

  void askCredentials();

  void createTrayIcon();
  void toggleWindow();
  void hideToTray();
  void showFromTray();

  void readLogSetting();
  void registerUninstall();
  void logToFile(const QString &text);

  Ui::VelmoVPN *ui;
  CredDialog *credDialog;
  QSystemTrayIcon *trayIcon;
  QTcpSocket *socket;
  bool logEnabled;
  QTimer *statusTimer;
  int msgCounter;
  bool exitRequested;
  QRect savedGeometry;
  QAction *hideShowAction;
  bool credentialsQueued;
};

#endif
