#include "requesthandler.h"

#include "clientserver.h"
#include "consolelog.h"
#include "jsontext.h"
#include "protocol.h"
#include "routetable.h"
#include "secretmask.h"
#include "statusprobe.h"
#include "vpnaccounts.h"

#include <QJsonDocument>
#include <QJsonObject>

RequestHandler::RequestHandler(ClientServer *server, StatusProbe *probe, VpnAccounts *accounts,
                               RouteTable *routes, QObject *parent)
    : QObject(parent), server(server), probe(probe), accounts(accounts), routes(routes)
{
}

void RequestHandler::onNewMessage(int id, QString str)
{
  writeLog(QStringLiteral("%1 :: CMD %2").arg(QString::number(id), SecretMask::maskRequest(str)));

  QJsonParseError error;
  const QJsonDocument document = JsonText::parse(str.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError)
    return;
  const QJsonObject request = document.object();
  QString action = request.value(Protocol::Key::Action).toString();

  const StatusProbe::AdapterState adapter = probe->checkAdapter();
  if (adapter == StatusProbe::ToolFailed) {
    // Nothing can be carried out, and asking for credentials would blame a set-up that may be
    // fine: the status reply says what is known, which is nothing ("unknown").
    writeLog(
        QStringLiteral("ERROR :: The VPN client's tool cannot be run; request not carried "
                       "out."));
    sendStatus(request.value(Protocol::Key::MsgId).toInt());
    return;
  }
  if (adapter == StatusProbe::AdapterMissing) {
    if (action == Protocol::Action::Update) {
      action = Protocol::Action::Create;
    } else if (action != Protocol::Action::Create) {
      sendNeedCred(request.value(Protocol::Key::MsgId).toInt());
      return;
    }
  }

  carryOut(action, request);
  sendStatus(request.value(Protocol::Key::MsgId).toInt());
  emit requestDone(action);
}

void RequestHandler::carryOut(const QString &action, const QJsonObject &request)
{
  if (action == Protocol::Action::Connect) {
    routes->select(request.value(Protocol::Key::Id).toInt(),
                   request.value(Protocol::Key::Hub).toString());
    accounts->connectVpn(routes->connectionId());
    accounts->CMD_AccountList();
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

void RequestHandler::sendStatus(int msgId)
{
  QJsonObject reply = probe->CMD_get_vpn_status();
  reply.insert(Protocol::Key::MsgId, msgId);
  server->broadcastMessage(Protocol::compactJson(reply));
  emit statusSent(reply);
}

void RequestHandler::sendNeedCred(int msgId)
{
  const QJsonObject reply{{Protocol::Key::Action, Protocol::Action::NeedCred},
                          {Protocol::Key::MsgId, msgId}};
  server->broadcastMessage(Protocol::compactJson(reply));
}
