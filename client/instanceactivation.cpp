#include "instanceactivation.h"

#include "singleinstanceguard.h"

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

constexpr int RetryMs = 50;

}  // namespace

InstanceActivation::InstanceActivation(const QString &key, QObject *parent)
    : QObject(parent), name(serverName(key)), server(new QLocalServer(this))
{
  server->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server, &QLocalServer::newConnection, this, &InstanceActivation::accept);
}

bool InstanceActivation::listen()
{
  QLocalServer::removeServer(name);
  return server->listen(name);
}

QString InstanceActivation::serverName(const QString &key)
{
  QString name = SingleInstanceGuard::deriveKey(key, QStringLiteral("_activationKey"));
#ifdef Q_OS_WIN
  DWORD session = 0;
  if (ProcessIdToSessionId(GetCurrentProcessId(), &session))
    name += QStringLiteral("_session") + QString::number(session);
#endif
  return name;
}

bool InstanceActivation::activateRunning(const QString &key, int timeoutMs)
{
#ifdef Q_OS_WIN
  // Only the process the user has just started may bring a window to the front; it lends that
  // right to the running instance.
  AllowSetForegroundWindow(ASFW_ANY);
#endif
  const QString name = serverName(key);
  QDeadlineTimer deadline(timeoutMs);
  while (!deadline.hasExpired()) {
    QLocalSocket socket;
    socket.connectToServer(name);
    if (socket.waitForConnected(int(qMax<qint64>(deadline.remainingTime(), 1)))) {
      // The running instance closes the connection once it has taken the request.
      socket.waitForDisconnected(int(qMax<qint64>(deadline.remainingTime(), 1)));
      return true;
    }
    QThread::msleep(RetryMs);
  }
  return false;
}

void InstanceActivation::accept()
{
  while (QLocalSocket *socket = server->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    socket->disconnectFromServer();
    emit activationRequested();
  }
}
