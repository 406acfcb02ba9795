#include "clientserver.h"

#include "consolelog.h"
#include "frame.h"
#include "heaptrim.h"
#include "statusrequests.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>

#include <cerrno>
#include <cstring>
#include <functional>
#include <utility>

namespace {

// Hands each accepted connection straight to the client server. QTcpServer's queue of pending
// connections is never used: taking a connection from it switches the server's own watcher on
// the listening socket back on, and an event loop that keeps one watcher per socket (Windows,
// Qt's own loop on Linux) then drops the client server's watcher, so no later client is
// accepted.
class HandingTcpServer : public QTcpServer {
 public:
  explicit HandingTcpServer(std::function<void(qintptr)> take) : take(std::move(take)) {}

 protected:
  void incomingConnection(qintptr socketDescriptor) override { take(socketDescriptor); }

 private:
  std::function<void(qintptr)> take;
};

}  // namespace

ClientServer::ClientServer(qint64 pendingLimit, QObject *parent)
    : QObject(parent), pendingLimit(pendingLimit)
{
  acceptRetry.setSingleShot(true);
  acceptRetry.setInterval(AcceptRetryMs);
  connect(&acceptRetry, &QTimer::timeout, this, &ClientServer::resumeAccepting);
  heapTrim.setSingleShot(true);
  heapTrim.setInterval(TrimDelayMs);
  connect(&heapTrim, &QTimer::timeout, this, &ClientServer::trimHeap);
}

ClientServer::~ClientServer()
{
  const QSet<QTcpSocket *> sockets = connectionSet;
  for (QTcpSocket *socket : sockets)
    socket->close();
  connectionSet.clear();
  if (tcpServer) {
    tcpServer->close();
    // The event loop has ended, so a deferred deletion would never run; the sockets are the
    // server's children and go with it.
    delete tcpServer;
    tcpServer = nullptr;
  }
}

bool ClientServer::listen(int port)
{
  tcpServer = new HandingTcpServer([this](qintptr descriptor) { takeConnection(descriptor); });
  if (!tcpServer->listen(QHostAddress::LocalHost, quint16(port)))
    return false;
  // The server's own accept loop tries a failed accept again at once for as long as the
  // connection waits in the backlog, so while the descriptors are used up it spins on the CPU.
  // It stays paused; readiness is watched here, and a failed accept rests before the next try.
  tcpServer->pauseAccepting();
  readyToAccept = new QSocketNotifier(tcpServer->socketDescriptor(), QSocketNotifier::Read, this);
  connect(readyToAccept, &QSocketNotifier::activated, this, &ClientServer::onNewConnection_in);
  // Switched on and off from here; the first call is made while descriptors are still free, as
  // the sanitizer build needs one to check a type it meets for the first time.
  readyToAccept->setEnabled(true);
  return true;
}

quint16 ClientServer::serverPort() const
{
  return tcpServer ? tcpServer->serverPort() : 0;
}

QString ClientServer::errorString() const
{
  return tcpServer ? tcpServer->errorString() : QString();
}

void ClientServer::onNewConnection_in()
{
  errno = 0;
  acceptedNow = 0;
  // Accepts every connection waiting, each through takeConnection().
  tcpServer->waitForNewConnection(0);
  const int acceptError = errno;
  if (acceptedNow == 0) {
    restAfterAcceptFailure(acceptError);
    return;
  }
  acceptFailing = false;
}

void ClientServer::takeConnection(qintptr socketDescriptor)
{
  ++acceptedNow;
  auto *socket = new QTcpSocket(tcpServer);
  if (!socket->setSocketDescriptor(socketDescriptor)) {
    writeLog(QStringLiteral("ERROR :: %1.").arg(socket->errorString()));
    delete socket;
    return;
  }
  appendToSocketList(socket);
}

void ClientServer::restAfterAcceptFailure(int error)
{
  readyToAccept->setEnabled(false);
  acceptRetry.start();
  // Nothing waiting after all (the peer gave up, say) is no failure worth a line; the rest then
  // only delays the next client a little.
  if (error == 0 || error == EAGAIN || error == EWOULDBLOCK)
    return;
  if (!acceptFailing) {
    writeLog(QStringLiteral("ERROR :: Cannot accept a connection: %1; trying again every %2 ms.")
                 .arg(QString::fromLocal8Bit(std::strerror(error)))
                 .arg(AcceptRetryMs));
  }
  acceptFailing = true;
}

void ClientServer::resumeAccepting()
{
  readyToAccept->setEnabled(true);
}

int ClientServer::clientCount() const
{
  return connectionSet.size();
}

void ClientServer::appendToSocketList(QTcpSocket *socket)
{
  connectionSet.insert(socket);
  connect(socket, &QTcpSocket::readyRead, this, &ClientServer::readSocket_in);
  connect(socket, &QTcpSocket::disconnected, this, &ClientServer::discardSocket_in);
  connect(socket, &QTcpSocket::errorOccurred, this, &ClientServer::onSocketError);
  writeLog(QStringLiteral("INFO :: Client connected - sockd: %1").arg(socket->socketDescriptor()));
  emit clientConnected(socket);
}

void ClientServer::discardSocket_in()
{
  auto *socket = qobject_cast<QTcpSocket *>(sender());
  if (!socket)
    return;
  if (connectionSet.contains(socket)) {
    writeLog(
        QStringLiteral("INFO :: Client disconnected - sockd: %1").arg(socket->socketDescriptor()));
    connectionSet.remove(socket);
  }
  socket->deleteLater();
}

void ClientServer::onSocketError(QAbstractSocket::SocketError socketError)
{
  if (socketError == QAbstractSocket::RemoteHostClosedError)
    return;
  auto *socket = qobject_cast<QTcpSocket *>(sender());
  if (socket)
    writeLog(QStringLiteral("ERROR :: %1.").arg(socket->errorString()));
}

qint64 ClientServer::receivedAt() const
{
  return readAt;
}

void ClientServer::readSocket_in()
{
  // Everything in the socket's buffer had come in by now.
  readAt = StatusRequests::now();
  QPointer<QTcpSocket> socket = qobject_cast<QTcpSocket *>(sender());
  ReceivedFrame frame;
  quint32 announced = 0;
  while (socket) {
    const FrameReader::Status status = FrameReader::read(socket, &frame, &announced);
    if (status == FrameReader::Incomplete)
      return;
    if (status == FrameReader::Oversize) {
      writeLog(QStringLiteral("ERROR :: sockd: %1 announced a block of %2 bytes, over the limit "
                              "of %3 bytes; closing the connection.")
                   .arg(socket->socketDescriptor())
                   .arg(announced)
                   .arg(Frame::MaxBlockSize));
      socket->abort();
      return;
    }
    if (frame.isMessage())
      emit newMessage(int(socket->socketDescriptor()), frame.text);
  }
}

void ClientServer::broadcastMessage(const QString &text)
{
  const QSet<QTcpSocket *> sockets = connectionSet;
  for (QTcpSocket *socket : sockets)
    sendMessage(socket, text);
}

void ClientServer::sendMessage(QTcpSocket *socket, const QString &text)
{
  if (!socket) {
    writeLog(QStringLiteral("CRITICAL :: QTCPServer: Not connected"));
    return;
  }
  if (!socket->isOpen()) {
    writeLog(QStringLiteral("CRITICAL :: QTCPServer: Socket doesn't seem to be opened"));
    return;
  }
  const QByteArray frame = Frame::encode(text);
  const qint64 pending = socket->bytesToWrite() + frame.size();
  if (pending > pendingLimit) {
    dropStalled(socket, pending);
    return;
  }
  socket->write(frame);
  // Handed to the system at once: Qt closes a socket as soon as it reads the end of the peer's
  // stream, dropping what still waits in its buffer, and a client may end its side of the stream
  // right after its request and still wait for the reply.
  socket->flush();
  writeLog(QStringLiteral("sent: %1").arg(text));
}

void ClientServer::dropStalled(QTcpSocket *socket, qint64 pending)
{
  writeLog(QStringLiteral("ERROR :: sockd: %1 would have %2 bytes waiting to be sent, over the "
                          "limit of %3 bytes; closing the connection.")
               .arg(socket->socketDescriptor())
               .arg(pending)
               .arg(pendingLimit));
  socket->abort();
  heapTrim.start();
}

void ClientServer::trimHeap()
{
  if (HeapTrim::releaseFreed())
    writeLog(QStringLiteral("INFO :: Freed memory handed back to the system."));
}
