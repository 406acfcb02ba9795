#ifndef VELMOVPN_FULLLISTENER_H
#define VELMOVPN_FULLLISTENER_H

#include <QTcpSocket>

// A loopback listener that accepts nothing yet: a backlog of none, and one connection already
// waiting in it, so the kernel drops every further connection request until someone accepts
// (QTcpServer::setSocketDescriptor with `descriptor()` starts that).
class FullListener {
 public:
  FullListener();
  ~FullListener();

  bool isValid() const { return fd >= 0; }
  quint16 port() const { return listenPort; }
  // Hands the socket over to whoever will accept; it is no longer closed here.
  int takeDescriptor();

 private:
  void closeDescriptor();

  int fd = -1;
  quint16 listenPort = 0;
  QTcpSocket waiting;
};

#endif
