#include "managerlink.h"

#include "frame.h"

#include <QHostAddress>
#include <QJsonObject>
#include <QTcpSocket>

ManagerLink::ManagerLink(int firstMsgId, QObject *parent)
    : QObject(parent), socket(new QTcpSocket(this)), msgCounter(firstMsgId), lastSent(0)
{
  socket->setObjectName(QStringLiteral("socket"));
  connect(socket, &QTcpSocket::connected, this, &ManagerLink::connected);
  connect(socket, &QTcpSocket::readyRead, this, &ManagerLink::readSocket);
  connect(socket, &QTcpSocket::disconnected, this, &ManagerLink::onDisconnected);
  connect(socket, &QTcpSocket::errorOccurred, this, &ManagerLink::onError);
}

ManagerLink::~ManagerLink()
{
  // A socket still closing would report its disconnection to an owner half destroyed.
  socket->disconnect(this);
  if (socket->isOpen())
    socket->close();
}

void ManagerLink::startConnecting(quint16 port)
{
  if (socket->state() != QAbstractSocket::UnconnectedState)
    socket->abort();
  socket->connectToHost(QHostAddress(QHostAddress::LocalHost), port, QIODevice::ReadWrite);
}

bool ManagerLink::isConnected() const
{
  return socket->state() == QAbstractSocket::ConnectedState;
}

QHostAddress ManagerLink::localAddress() const
{
  return socket->localAddress();
}

quint16 ManagerLink::localPort() const
{
  return socket->localPort();
}

QHostAddress ManagerLink::peerAddress() const
{
  return socket->peerAddress();
}

quint16 ManagerLink::peerPort() const
{
  return socket->peerPort();
}

QString ManagerLink::errorString() const
{
  return socket->errorString();
}

void ManagerLink::abort()
{
  socket->abort();
}

bool ManagerLink::sendJson(QJsonObject request)
{
  lastSent = msgCounter.next();
  request.insert(Protocol::Key::MsgId, lastSent);
  QJsonObject logged = request;
  if (logged.contains(Protocol::Key::Pwd))
    logged.insert(Protocol::Key::Pwd, Protocol::passwordMask());
  emit logLine(QStringLiteral("> ") + Protocol::compactJson(logged));
  return sendMessage(Protocol::compactJson(request));
}

bool ManagerLink::sendMessage(const QString &text)
{
  // A socket that is open but still connecting, or failed, would take the frame and lose it.
  if (!isConnected())
    return false;
  socket->write(Frame::encode(text));
  return true;
}

int ManagerLink::lastMsgId() const
{
  return lastSent;
}

void ManagerLink::readSocket()
{
  int frameNumber = 1;
  ReceivedFrame frame;
  quint32 announced = 0;
  while (socket->isOpen()) {
    const FrameReader::Status status = FrameReader::read(socket, &frame, &announced);
    if (status == FrameReader::Oversize) {
      emit logLine(QStringLiteral("frame of %1 bytes refused, link closed").arg(announced));
      emit frameRefused(announced);
      socket->abort();
      return;
    }
    if (status != FrameReader::Ready)
      return;
    emit logLine(QStringLiteral("read cnt: %1").arg(frameNumber));
    if (frame.isMessage()) {
      emit logLine(QStringLiteral("< ") + frame.text);
      emit newMessage(frame.text);
    }
    ++frameNumber;
  }
}

// Replies that came in together with a close are still owed to the owner, who may give up on
// the link as soon as it hears of the close.
void ManagerLink::onError(QAbstractSocket::SocketError error)
{
  readSocket();
  emit errorOccurred(error);
}

void ManagerLink::onDisconnected()
{
  readSocket();
  emit disconnected();
}
