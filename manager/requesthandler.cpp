/*
 * Turns each JSON message from a client into either a state change carried out through the
 * accounts or a status answer, and broadcasts every reply to all clients through the server.
 * Status requests pass through statusRequests, which answers at once, reuses the last reading, or
 * waits for its due signal; each change drops the last reading. Before a change the adapter is
 * checked: a tool that cannot run ends in a plain status reply, and a missing adapter turns an
 * update into a create and any other change into a needCred reply.
 */
#include "requesthandler.h"

#include "clientserver.h"
#include "consolelog.h"
#include "jsontext.h"
#include "logtext.h"
#include "protocol.h"
#include "routetable.h"
#include "secretmask.h"
#include "statusprobe.h"
#include "vpnaccounts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

RequestHandler::RequestHandler(ClientServer *server, StatusProbe *probe, VpnAccounts *accounts,
                               RouteTable *routes, QObject *parent)
    : QObject(parent), server(server), probe(probe), accounts(accounts), routes(routes)
{
  connect(&statusRequests, &StatusRequests::due, this, &RequestHandler::answerStatusRequests);
}

void RequestHandler::onNewMessage(int id, QString str)
{
  // The request is logged, secrets masked and escaped, before it is parsed, so that malformed
  // input is logged too.
  writeLog(QStringLiteral("%1 :: CMD %2")
               .arg(QString::number(id), LogText::escaped(SecretMask::maskRequest(str))));

  QJsonParseError error;
  const QJsonDocument document = JsonText::parse(str.toUtf8(), &error);
  // Input that is not JSON gets no reply.
  if (error.error != QJsonParseError::NoError)
    return;
  const QJsonObject request = document.object();
  const QString action = request.value(Protocol::Key::Action).toString();
  // Any other action, a missing one included, is taken as a status request.
  if (changesState(action))
    handleChange(id, action, request);
  else
    statusRequested(request.value(Protocol::Key::MsgId).toInt());
}

void RequestHandler::statusRequested(int msgId)
{
  switch (statusRequests.admit(msgId, server->receivedAt())) {
  case StatusRequests::ReadNow: answerStatusRequests({msgId}); break;
  case StatusRequests::FromLast: sendAnswer(msgId); break;
  case StatusRequests::Later: break;
  }
}

bool RequestHandler::changesState(const QString &action)
{
  return action == Protocol::Action::Connect || action == Protocol::Action::Disconnect ||
         action == Protocol::Action::Create || action == Protocol::Action::Update ||
         action == Protocol::Action::Delete;
}

void RequestHandler::handleChange(int socket, QString action, const QJsonObject &request)
{
  Q_UNUSED(socket);
  // A status request after this change must read again rather than reuse a reading taken before
  // it.
  statusRequests.forgetLast();
  const int msgId = request.value(Protocol::Key::MsgId).toInt();
  const StatusProbe::AdapterState adapter = probe->checkAdapter();
  if (adapter == StatusProbe::ToolFailed) {
    // Nothing can be carried out, and asking for credentials would blame a set-up that may be
    // fine: the status reply says what is known, which is nothing ("unknown").
    writeLog(
        QStringLiteral("ERROR :: The VPN client's tool cannot be run; request not carried "
                       "out."));
    sendStatus(msgId);
    return;
  }
  if (adapter == StatusProbe::AdapterMissing) {
    // There is no account to update without the adapter, so the update becomes a create; connect,
    // disconnect and delete get needCred.
    if (action == Protocol::Action::Update) {
      action = Protocol::Action::Create;
    } else if (action != Protocol::Action::Create) {
      sendNeedCred(msgId);
      return;
    }
  }

  carryOut(action, request);
  sendStatus(msgId);
  // The signal carries the action carried out, so an update turned into a create reports Create.
  emit requestDone(action);
}

void RequestHandler::answerStatusRequests(const QList<int> &msgIds)
{
  // The time is noted before the probe, whose commands block for as long as they run.
  statusRequests.readingStarted(StatusRequests::now());
  const StatusProbe::AdapterState adapter = probe->checkAdapter();
  // lastNeedCred and lastStatus are what sendAnswer reuses; while the adapter is missing,
  // lastStatus keeps its older value.
  lastNeedCred = adapter == StatusProbe::AdapterMissing;
  if (adapter == StatusProbe::ToolFailed)
    writeLog(QStringLiteral("ERROR :: The VPN client's tool cannot be run."));
  if (!lastNeedCred)
    lastStatus = probe->CMD_get_vpn_status();
  for (int msgId : msgIds)
    sendAnswer(msgId);
}

void RequestHandler::sendAnswer(int msgId)
{
  if (lastNeedCred) {
    sendNeedCred(msgId);
    return;
  }
  // The msgId goes into a copy, so the reused reading never holds one request's id.
  QJsonObject reply = lastStatus;
  reply.insert(Protocol::Key::MsgId, msgId);
  server->broadcastMessage(Protocol::compactJson(reply));
  emit statusSent(reply);
  emit requestDone(Protocol::Action::Status);
}

void RequestHandler::carryOut(const QString &action, const QJsonObject &request)
{
  if (action == Protocol::Action::Connect) {
    connectRequested(request);
  } else if (action == Protocol::Action::Disconnect) {
    accounts->CMD_AccountDisconnectAll();
    accounts->CMD_AccountList();
  } else if (action == Protocol::Action::Create) {
    accounts->CMD_NicCreate();
    const QString hub = request.value(Protocol::Key::Hub).toString();
    const QString login = request.value(Protocol::Key::Login).toString();
    accounts->CMD_AccountCreate(login, hub);
    accounts->CMD_AccountPasswordSet(request.value(Protocol::Key::Pwd).toString());
    accounts->CMDV_RemoteDisable();
    accounts->CMD_AccountList();
  } else if (action == Protocol::Action::Delete) {
    accounts->CMD_AccountDisconnectAll();
    accounts->CMD_AccountDelete();
    accounts->CMD_NicDelete();
    accounts->CMD_AccountList();
  } else if (action == Protocol::Action::Update) {
    accounts->CMD_AccountDisconnectAll();
    accounts->CMD_AccountUsernameSet(request.value(Protocol::Key::Login).toString());
    accounts->CMD_AccountPasswordSet(request.value(Protocol::Key::Pwd).toString());
    accounts->CMD_AccountHubSet(request.value(Protocol::Key::Hub).toString());
    accounts->CMD_AccountList();
  }
}

void RequestHandler::connectRequested(const QJsonObject &request)
{
  const QJsonValue id = request.value(Protocol::Key::Id);
  // A value that is not a number reads as 0 and is refused: "id":"1" names no connection.
  if (!RouteTable::isConnection(id.toInt())) {
    // Any other number would have connected nothing and fetched connection 1's route list.
    writeLog(QStringLiteral("ERROR :: connect refused: \"id\" %1 names no connection (1 or 2).")
                 .arg(LogText::escaped(QString::fromUtf8(
                     QJsonDocument(QJsonArray{id}).toJson(QJsonDocument::Compact)))));
    return;
  }
  accounts->connectVpn(id.toInt(), request.value(Protocol::Key::Hub).toString());
  accounts->CMD_AccountList();
}

void RequestHandler::sendStatus(int msgId)
{
  // A fresh reading, taken after the change, rather than the one kept for status requests.
  QJsonObject reply = probe->CMD_get_vpn_status();
  reply.insert(Protocol::Key::MsgId, msgId);
  server->broadcastMessage(Protocol::compactJson(reply));
  emit statusSent(reply);
}

void RequestHandler::sendNeedCred(int msgId)
{
  const QJsonObject reply{{Protocol::Key::Action, Protocol::Action::NeedCred},
                          {Protocol::Key::MsgId, msgId}};
  // Unlike the status replies, this one emits neither statusSent nor requestDone.
  server->broadcastMessage(Protocol::compactJson(reply));
}
