#ifndef VELMOVPN_HTTPSTUB_H
#define VELMOVPN_HTTPSTUB_H

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QTcpServer>

class QTcpSocket;

// A scripted HTTP peer on a free loopback port for what nginx cannot be made to do: answer
// every request with a fixed response (a 401 refusing the right password, say), or hold the
// answers back until released. It counts the requests and keeps the credentials they carried.
class HttpStub : public QObject {
  Q_OBJECT
 public:
  explicit HttpStub(const QByteArray &response, QObject *parent = nullptr);

  // An answer of 200 with `body` as a JSON document.
  static QByteArray okResponse(const QByteArray &body);

  bool start();
  // "127.0.0.1:<port>"
  QString address() const;
  // Answers from now on only when released; release() sends the answers held so far.
  void hold();
  void release();
  int requests() const;
  QStringList authorizations() const;

 private:
  void serve(QTcpSocket *socket);

  QByteArray answer;
  QTcpServer server;
  bool held = false;
  int requestCount = 0;
  QStringList authorizationLines;
  QHash<QTcpSocket *, QByteArray> buffers;
  QList<QTcpSocket *> waiting;
};

#endif
