#include "silentserver.h"

#include <QHostAddress>
#include <QTcpSocket>

SilentServer::SilentServer(QObject *parent) : QObject(parent)
{
  connect(&server, &QTcpServer::newConnection, this, &SilentServer::acceptPending);
}

bool SilentServer::start()
{
  return server.listen(QHostAddress::LocalHost, 0);
}

quint16 SilentServer::port() const
{
  return server.serverPort();
}

QString SilentServer::address() const
{
  return QStringLiteral("127.0.0.1:%1").arg(port());
}

int SilentServer::acceptedCount() const
{
  return accepted;
}

void SilentServer::acceptPending()
{
  while (QTcpSocket *socket = server.nextPendingConnection()) {
    ++accepted;
    // Kept open (the server owns it) and drained, so the peer's request is taken and the
    // connection simply stays silent.
    connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
  }
}
