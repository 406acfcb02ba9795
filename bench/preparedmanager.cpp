#include "preparedmanager.h"

#include "frameclient.h"
#include "replywatch.h"

#include <QJsonDocument>
#include <QJsonObject>

PreparedManager::PreparedManager() = default;

bool PreparedManager::start()
{
  if (!manager.start()) {
    error = QStringLiteral("the manager did not start: %1 %2")
                .arg(manager.log(), manager.errorOutput());
    return false;
  }
  FrameClient client;
  ReplyWatch watch;
  watch.watch(&client);
  if (!client.connectTo(manager.port())) {
    error = QStringLiteral("no connection to the manager on port %1").arg(manager.port());
    return false;
  }
  const QJsonObject update{{QStringLiteral("action"), QStringLiteral("update")},
                           {QStringLiteral("login"), QStringLiteral("bench")},
                           {QStringLiteral("pwd"), QStringLiteral("bench-password")},
                           {QStringLiteral("hub"), QStringLiteral("operator-vpn")},
                           {QStringLiteral("msg_id"), SetupMsgId}};
  watch.expect(SetupMsgId, 1);
  client.send(QString::fromUtf8(QJsonDocument(update).toJson(QJsonDocument::Compact)));
  if (!watch.wait(60000) || !watch.lastReply().contains(QLatin1String("\"action\":\"status\""))) {
    error = QStringLiteral("the set-up got no status reply: %1").arg(watch.lastReply());
    return false;
  }
  client.socket.disconnectFromHost();
  // The idle figures must not count this client: wait until the manager has let it go.
  return manager.waitForLog(QStringLiteral("INFO :: Client disconnected"));
}

ManagerProcess &PreparedManager::process()
{
  return manager;
}

qint64 PreparedManager::pid()
{
  return manager.process().processId();
}

QString PreparedManager::errorString() const
{
  return error;
}
