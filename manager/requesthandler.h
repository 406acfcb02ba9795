#ifndef VELMOVPN_REQUESTHANDLER_H
#define VELMOVPN_REQUESTHANDLER_H

#include "statusrequests.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

class ClientServer;
class RouteTable;
class StatusProbe;
class VpnAccounts;

// Carries out one client request at a time, to its end, and answers it to every client: with
// the status of both connections, or with a request for credentials while the VPN client has
// not been set up. Requests that change something each run on their own; requests that only
// ask share readings.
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
  // Every request that changes the VPN client's set-up or state passes through here.
  void handleChange(int socket, QString action, const QJsonObject &request);
  void carryOut(const QString &action, const QJsonObject &request);
  void connectRequested(const QJsonObject &request);
  void statusRequested(int msgId);
  void answerStatusRequests(const QList<int> &msgIds);
  void sendAnswer(int msgId);
  static bool changesState(const QString &action);

  ClientServer *server;
  StatusProbe *probe;
  VpnAccounts *accounts;
  RouteTable *routes;
  StatusRequests statusRequests;
  // The answer of the last status reading: a status object, or none for "need_cred".
  bool lastNeedCred = false;
  QJsonObject lastStatus;
};

#endif
