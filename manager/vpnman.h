#ifndef VELMOVPN_VPNMAN_H
#define VELMOVPN_VPNMAN_H

#include "filedownloader.h"

#include <QAbstractSocket>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

class FilledCommand;
class QTcpServer;
class QTcpSocket;

// The connection manager: listens for the desktop clients, carries out their requests with the
// VPN client's command-line tool and the system's route commands, and fetches route lists.
class VPNMan : public QObject {
  Q_OBJECT
 public:
  // Fixed underlying type: any int names a CmdType, and getCmd answers the ones it does not know.
  enum CmdType : int {
    Vpncmd,
    VpncmdCsv,
    AccountListCsv,
    AccountDelete,
    AccountCreate,
    AccountPasswordSet,
    AccountUsernameSet,
    AccountSet,
    AccountConnect,
    AccountDisconnect,
    AccountList,
    RemoteDisable,
    NicDelete,
    NicCreate,
    NicList,
    DhclientStop,
    RouteAdd,
    RouteDelete
  };

  explicit VPNMan(QObject *parent = nullptr);
  ~VPNMan() override;

  void parseCommandLine();
  bool start();

  void appendToSocketList(QTcpSocket *socket);
  void broadcastMessage(const QString &text);
  void sendMessage(QTcpSocket *socket, const QString &text);
  void sendStatus(int msgId);
  void sendNeedCred(int msgId);

  QString getCmd(CmdType type) const;
  QString runCmd(const FilledCommand &command);

  bool CMD_AccountCreate(const QString &login, const QString &hub);
  bool CMD_AccountDelete();
  bool CMD_AccountUsernameSet(const QString &login);
  bool CMD_AccountPasswordSet(const QString &password);
  bool CMD_AccountHubSet(const QString &hub);
  bool CMD_AccountList();
  bool CMD_NicCreate();
  bool CMD_NicDelete();
  bool CMDV_RemoteDisable();
  bool CMD_dhclient_stop();
  bool CMD_AccountDisconnect(int n);
  bool CMD_AccountDisconnectAll();
  bool CMD_AccountConnect(int n);
  bool connectVpn(int n);

  QJsonObject CMD_get_vpn_status();
  bool CMDV_NicList();

  void downloadRoutes();
  void installRoutes(const QString &content);
  void deleteRoutes();

  QTcpServer *tcpServer = nullptr;
  QSet<QTcpSocket *> connectionSet;
  QString cmdPrefix;
  QString cmdSuffix;
  QString nicName;
  int port = 0;
  bool deleteAll = false;
  FileDownloader downloader;
  int connectionId = 0;
  QString routeConfigName;
  QStringList installedRoutes;
  // How long one outside command may run before it is killed.
  int cmdTimeoutMs = 30000;

 signals:
  void newMessage(int, QString);

 private slots:
  void onNewConnection_in();
  void readSocket_in();
  void discardSocket_in();
  void onSocketError(QAbstractSocket::SocketError socketError);
  void onNewMessage(int id, QString str);
  void on_downloadCompleted(QString content);
  void on_downloadFailed(QString errorString);

 private:
  FilledCommand vpncmd(CmdType command, const QStringList &values = {}, int secret = -1) const;
  QString runVpncmd(CmdType command, const QStringList &values = {}, int secret = -1);
  void runDeleteMode();
};

#endif
