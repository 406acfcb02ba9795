/*
 * Connects to the manager over loopback TCP. Whenever data arrives it decodes each complete frame
 * and sorts message frames into routeFrames (whose JSON action equals the routes action) or
 * messages. The waits run the event loop through QTest::qWaitFor, so readFrames keeps filling both
 * lists while a test waits. takeMessage walks messages in order with its own cursor.
 */
#include "frameclient.h"

#include "frame.h"
#include "protocol.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

FrameClient::FrameClient(QObject *parent) : QObject(parent)
{
  connect(&socket, &QTcpSocket::readyRead, this, &FrameClient::readFrames);
}

bool FrameClient::connectTo(quint16 port, int timeoutMs)
{
  socket.connectToHost(QHostAddress::LocalHost, port);
  return socket.waitForConnected(timeoutMs);
}

void FrameClient::send(const QString &text)
{
  sendRaw(Frame::encode(text));
}

void FrameClient::sendRaw(const QByteArray &bytes)
{
  socket.write(bytes);
  socket.flush();
}

bool FrameClient::waitForMessages(int count, int timeoutMs)
{
  return QTest::qWaitFor([&] { return messages.size() >= count; }, timeoutMs);
}

QString FrameClient::takeMessage(int timeoutMs)
{
  // taken counts messages already handed out, so waiting for taken + 1 asks for the next one; on
  // time-out the cursor stays put and an empty string is returned.
  if (!waitForMessages(taken + 1, timeoutMs))
    return QString();
  return messages.at(taken++);
}

bool FrameClient::isRoutesFrame(const QString &text)
{
  return QJsonDocument::fromJson(text.toUtf8()).object().value(Protocol::Key::Action).toString() ==
         Protocol::Action::Routes;
}

bool FrameClient::waitForRouteFrames(int count, int timeoutMs)
{
  return QTest::qWaitFor([&] { return routeFrames.size() >= count; }, timeoutMs);
}

void FrameClient::readFrames()
{
  ReceivedFrame frame;
  while (FrameReader::read(&socket, &frame) == FrameReader::Ready) {
    if (!frame.isMessage())
      continue;
    if (isRoutesFrame(frame.text)) {
      routeFrames.append(frame.text);
      emit routeFrameReceived(frame.text);
      continue;
    }
    messages.append(frame.text);
    emit messageReceived(frame.text);
  }
}
