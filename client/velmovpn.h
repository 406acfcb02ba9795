#ifndef VELMOVPN_VELMOVPN_H
#define VELMOVPN_VELMOVPN_H

#include <QAbstractSocket>
#include <QJsonObject>
#include <QMainWindow>
#include <QSystemTrayIcon>

#include <functional>

class ClientLog;
class ClientTray;
class ConnectionNotifier;
class CredDialog;
class CredentialsDemand;
class LinkWatch;
class ManagerConnector;
class ManagerLink;
class SessionEndFilter;
class StatusLines;
class QCloseEvent;
class QTimer;

namespace Ui {
class VelmoVPN;
}

// The desktop client's window: two connection lines with their buttons, the credentials dialog,
// the status poll and the tray icon. The link to the manager is a ManagerLink. The three buttons
// take the focus and are auto-default, which Qt gives only to buttons in dialogs: without it a
// focused button answers Space but not Enter.
class VelmoVPN : public QMainWindow {
  Q_OBJECT

 public:
  explicit VelmoVPN(QWidget *parent = nullptr);
  ~VelmoVPN() override;

  // Shown, raised and activated, also out of the tray: a second start of the program asks this.
  void bringForward();

 signals:
  void newMessage(QString);

 private slots:
  void onStatusTimer();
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
  void on_option_notifications_triggered(bool checked);
  void on_action_about_triggered();

 protected:
  void closeEvent(QCloseEvent *event) override;
  bool nativeEvent(const QByteArray &eventType, void *message, long *result) override;

 private:
  void updateTrayIcon();
  void showStatus(const QJsonObject &reply);
  bool showsNoLink() const;
  void showNoLink(bool notAnswering);
  // A text the window sets on its own; none while the lines say that the manager is out of reach.
  void showTransient(int id, const QString &text);
  void showCredentialsHint(const QString &text);

  int readPort();
  void connectToManager();
  void onConnectFailed(const QString &error);
  // `afterSent` runs only once the request has gone out on a connected link.
  void sendJson(const QJsonObject &request, const std::function<void()> &afterSent = {});
  void deliver(const QJsonObject &request, const std::function<void()> &afterSent);
  bool listenerMayHearPassword();
  void requestStatus();
  void sendConnect(int id);

  void askCredentials();

  void createTrayIcon();

  void registerUninstall();

  Ui::VelmoVPN *ui;
  CredDialog *credDialog = nullptr;
  StatusLines *statusLines = nullptr;
  ClientTray *tray = nullptr;
  ManagerLink *link = nullptr;
  ManagerConnector *connector = nullptr;
  ClientLog *log = nullptr;
  LinkWatch *linkWatch = nullptr;
  CredentialsDemand *credentialsDemand = nullptr;
  ConnectionNotifier *notifier = nullptr;
  SessionEndFilter *sessionEnd = nullptr;
  QTimer *statusTimer = nullptr;
  bool exitRequested = false;
};

#endif
