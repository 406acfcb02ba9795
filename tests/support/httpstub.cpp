/*
 * Answers requests on a loopback listener with the same fixed bytes, looking only at request
 * heads. serve() buffers each socket's data, cuts off every complete head ending in a blank line,
 * counts it and records its Authorization values. While held, answers are queued one per request,
 * and release() writes them all at once.
 */
#include "httpstub.h"

#include <QTcpSocket>

HttpStub::HttpStub(const QByteArray &response, QObject *parent) : QObject(parent), answer(response)
{
  connect(&server, &QTcpServer::newConnection, this, [this] {
    while (QTcpSocket *socket = server.nextPendingConnection())
      connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
  });
}

QByteArray HttpStub::okResponse(const QByteArray &body)
{
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
         QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

bool HttpStub::start()
{
  return server.listen(QHostAddress::LocalHost, 0);
}

QString HttpStub::address() const
{
  return QStringLiteral("127.0.0.1:%1").arg(server.serverPort());
}

void HttpStub::hold()
{
  held = true;
}

void HttpStub::release()
{
  held = false;
  for (QTcpSocket *socket : waiting)
    socket->write(answer);
  waiting.clear();
}

int HttpStub::requests() const
{
  return requestCount;
}

QStringList HttpStub::authorizations() const
{
  return authorizationLines;
}

void HttpStub::serve(QTcpSocket *socket)
{
  QByteArray &buffer = buffers[socket];
  buffer += socket->readAll();
  int end;
  while ((end = buffer.indexOf("\r\n\r\n")) >= 0) {
    const QByteArray head = buffer.left(end);
    // Dropping end + 4 bytes removes the head and its blank-line terminator, leaving any later
    // bytes for the next pass of the loop.
    buffer.remove(0, end + 4);
    ++requestCount;
    for (const QByteArray &line : head.split('\n')) {
      if (line.toLower().startsWith("authorization:"))
        authorizationLines.append(QString::fromLatin1(line.mid(14).trimmed()));
    }
    if (held)
      waiting.append(socket);
    else
      socket->write(answer);
  }
}
