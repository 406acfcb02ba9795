/*
 * Listens on loopback, keeps every accepted socket in clients and sends each reply to all of them.
 * Each complete message frame a client sends is appended to requests and signalled, and
 * takeRequest consumes that list in order through the taken index.
 */
#include "scriptedmanager.h"

#include "frame.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTest>

ScriptedManager::ScriptedManager(QObject *parent) : QObject(parent)
{
  connect(&server, &QTcpServer::newConnection, this, &ScriptedManager::accept);
}

ScriptedManager::~ScriptedManager()
{
  close();
}

bool ScriptedManager::listen(quint16 port)
{
  return server.listen(QHostAddress::LocalHost, port);
}

quint16 ScriptedManager::port() const
{
  return server.serverPort();
}

void ScriptedManager::close()
{
  server.close();
  dropClients();
}

void ScriptedManager::reply(const QString &text)
{
  replyRaw(Frame::encode(text));
}

void ScriptedManager::replyRaw(const QByteArray &bytes)
{
  for (QTcpSocket *client : qAsConst(clients)) {
    client->write(bytes);
    client->flush();
  }
}

void ScriptedManager::dropClients()
{
  for (QTcpSocket *client : qAsConst(clients)) {
    // Disconnecting first stops the disconnected handler from editing the list during this loop
    // and from deleting the socket a second time.
    client->disconnect(this);
    client->abort();
    client->deleteLater();
  }
  clients.clear();
}

QString ScriptedManager::takeRequest(int timeoutMs)
{
  // On timeout it returns an empty string and does not advance taken, so a late request is still
  // returned by the next call.
  if (!QTest::qWaitFor([&] { return requests.size() > taken; }, timeoutMs))
    return QString();
  return requests.at(taken++);
}

void ScriptedManager::accept()
{
  while (QTcpSocket *client = server.nextPendingConnection()) {
    ++connectionCount;
    clients.append(client);
    connect(client, &QTcpSocket::readyRead, this, [this, client] { readFrames(client); });
    connect(client, &QTcpSocket::disconnected, this, [this, client] {
      clients.removeAll(client);
      client->deleteLater();
    });
    readFrames(client);
  }
}

void ScriptedManager::readFrames(QTcpSocket *client)
{
  ReceivedFrame frame;
  while (FrameReader::read(client, &frame) == FrameReader::Ready) {
    if (!frame.isMessage())
      continue;
    requests.append(frame.text);
    emit requestReceived(frame.text);
  }
}
