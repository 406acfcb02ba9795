#ifndef VELMOVPN_CLIENTSERVER_H
#define VELMOVPN_CLIENTSERVER_H

#include <QAbstractSocket>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

class QSocketNotifier;
class QTcpServer;
class QTcpSocket;

// The loopback server the desktop clients connect to: keeps the set of connected clients,
// reads their frames, and sends every reply to all of them. What waits to be sent to one client
// is bounded: a client that stops reading would otherwise hold the manager's memory without end.
class ClientServer : public QObject {
  Q_OBJECT
 public:
  // How long accepting rests after an accept failed (no descriptor left, typically).
  static const int AcceptRetryMs = 1000;
  // A status frame is about 200 bytes: this is over a thousand replies not read.
  static const qint64 DefaultPendingLimit = 256 * 1024;
  // How long after cutting clients off the freed heap is handed back: the sockets and their
  // buffers go from the event loop, and several clients cut off together need one trim.
  static const int TrimDelayMs = 100;

  // A client that would have more than `pendingLimit` bytes waiting for it is disconnected.
  explicit ClientServer(qint64 pendingLimit = DefaultPendingLimit, QObject *parent = nullptr);
  ~ClientServer() override;

  // Listens on 127.0.0.1:`port`; false with errorString() set when that fails.
  bool listen(int port);
  quint16 serverPort() const;
  QString errorString() const;

  int clientCount() const;
  // When the bytes of the message being handled were taken in (StatusRequests::now()).
  qint64 receivedAt() const;
  void appendToSocketList(QTcpSocket *socket);
  void broadcastMessage(const QString &text);
  void sendMessage(QTcpSocket *socket, const QString &text);

 signals:
  // One received text and the descriptor of the socket it came on.
  void newMessage(int, QString);
  // A client has connected; what it should know before any reply can go to it alone.
  void clientConnected(QTcpSocket *socket);

 private slots:
  void onNewConnection_in();
  void readSocket_in();
  void discardSocket_in();
  void onSocketError(QAbstractSocket::SocketError socketError);

 private:
  void takeConnection(qintptr socketDescriptor);
  void restAfterAcceptFailure(int error);
  void resumeAccepting();
  void dropStalled(QTcpSocket *socket, qint64 pending);
  void trimHeap();

  const qint64 pendingLimit;
  QTcpServer *tcpServer = nullptr;
  QSet<QTcpSocket *> connectionSet;
  QSocketNotifier *readyToAccept = nullptr;
  QTimer acceptRetry;
  QTimer heapTrim;
  bool acceptFailing = false;
  int acceptedNow = 0;
  qint64 readAt = 0;
};

#endif
