#ifndef VELMOVPN_STALLEDCLIENT_H
#define VELMOVPN_STALLEDCLIENT_H

#include <QtGlobal>

// A client that connects to a loopback port and never reads, with a receive buffer as small as
// the system allows, so that what the server sends it piles up on the server's side. A plain
// socket: Qt's would read into a buffer of its own. Closed with the object.
class StalledClient {
 public:
  explicit StalledClient(quint16 port);
  ~StalledClient();

  StalledClient(const StalledClient &) = delete;
  StalledClient &operator=(const StalledClient &) = delete;

  bool isConnected() const;

 private:
  int descriptor = -1;
};

#endif
