#ifndef VELMOVPN_MANAGERLINK_H
#define VELMOVPN_MANAGERLINK_H

#include "protocol.h"

#include <QAbstractSocket>
#include <QObject>

class QHostAddress;
class QJsonObject;
class QTcpSocket;

// A client's one connection to the manager on 127.0.0.1: numbers each request, writes it as a
// frame and hands on the text of every message frame that comes back. The manager broadcasts
// its replies, so what arrives is not necessarily an answer to this link's own requests.
// `logLine` carries the requests and replies in the client log's words, password masked.
class ManagerLink : public QObject {
  Q_OBJECT

 public:
  explicit ManagerLink(int firstMsgId = 1, QObject *parent = nullptr);
  ~ManagerLink() override;

  // Returns at once; connected() or errorOccurred() follows. Any earlier link is dropped.
  void startConnecting(quint16 port);
  bool isConnected() const;
  QString errorString() const;
  void abort();
  // The two ends of the connection, for telling who holds the far one.
  QHostAddress localAddress() const;
  quint16 localPort() const;
  QHostAddress peerAddress() const;
  quint16 peerPort() const;

  // Adds the next msg_id and sends the request. False when the link is not connected: nothing
  // is written, and the number is used up all the same.
  bool sendJson(QJsonObject request);
  int lastMsgId() const;

 signals:
  void connected();
  void disconnected();
  void errorOccurred(QAbstractSocket::SocketError error);
  void newMessage(const QString &text);
  // The peer announced a frame over the size limit; the link is closed right after this.
  void frameRefused(quint32 announced);
  void logLine(const QString &line);

 private:
  bool sendMessage(const QString &text);
  void readSocket();
  void onError(QAbstractSocket::SocketError error);
  void onDisconnected();

  QTcpSocket *socket;
  Protocol::RequestNumbers msgCounter;
  int lastSent;
};

#endif
