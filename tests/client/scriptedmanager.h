#ifndef VELMOVPN_SCRIPTEDMANAGER_H
#define VELMOVPN_SCRIPTEDMANAGER_H

#include <QList>
#include <QStringList>
#include <QTcpServer>

class QTcpSocket;

// A stand-in for the manager that the test scripts: it records every request text it receives
// and sends whatever frames the test tells it to, to every connected client.
class ScriptedManager : public QObject {
  Q_OBJECT
 public:
  explicit ScriptedManager(QObject *parent = nullptr);
  ~ScriptedManager() override;

  bool listen(quint16 port = 0);
  quint16 port() const;
  void close();

  void reply(const QString &text);
  void replyRaw(const QByteArray &bytes);
  void dropClients();
  // Waits for the next request after those already taken, and takes it.
  QString takeRequest(int timeoutMs = 10000);

  QTcpServer server;
  QList<QTcpSocket *> clients;
  QStringList requests;
  int connectionCount = 0;

 signals:
  void requestReceived(const QString &text);

 private:
  void accept();
  void readFrames(QTcpSocket *client);
  int taken = 0;
};

#endif
