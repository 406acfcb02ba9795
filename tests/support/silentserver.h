#ifndef VELMOVPN_SILENTSERVER_H
#define VELMOVPN_SILENTSERVER_H

#include <QObject>
#include <QString>
#include <QTcpServer>

// A server that accepts every connection on a free loopback port, reads whatever arrives and
// never answers: the peer that only a time-out gets rid of.
class SilentServer : public QObject {
  Q_OBJECT
 public:
  explicit SilentServer(QObject *parent = nullptr);

  bool start();
  quint16 port() const;
  // "127.0.0.1:<port>"
  QString address() const;
  int acceptedCount() const;

 private:
  void acceptPending();

  QTcpServer server;
  int accepted = 0;
};

#endif
