#ifndef VELMOVPN_REQUESTHANDLER_H
#define VELMOVPN_REQUESTHANDLER_H

#include <QObject>
#include <QString>

class ClientServer;
class QJsonObject;
class RouteTable;
class StatusProbe;
class VpnAccounts;

// Carries out one client request at a time, to its end, and answers it to every client: with
// the status of both connections, or with a request for credentials while the VPN client has
// not been set up.
class RequestHandler : public QObject {
  Q_OBJECT
 public:
  RequestHandler(ClientServer *server, StatusProbe *probe, VpnAccounts *accounts,
                 RouteTable *routes, QObject *parent = nullptr);

  void sendStatus(int msgId);
  void sendNeedCred(int msgId);

 public slots:
  void onNewMessage(int id, QString str);

 signals:
  // A status frame went to every client.
  void statusSent(const QJsonObject &status);
  // A request has been carried out as `action` and answered.
  void requestDone(const QString &action);

 private:
  void carryOut(const QString &action, const QJsonObject &request);

  ClientServer *server;
  StatusProbe *probe;
  VpnAccounts *accounts;
  RouteTable *routes;
};

#endif
