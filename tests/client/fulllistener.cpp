/*
 * Opens a loopback listening socket on a port the kernel chooses. Its backlog is then filled by
 * one connection from its own QTcpSocket. Any failure leaves fd at -1, which isValid() reports.
 */
#include "fulllistener.h"

#include <QHostAddress>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

FullListener::FullListener()
{
  fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Binding port 0 lets the kernel choose one, and getsockname reads it back into address.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
      ::listen(fd, 0) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
    closeDescriptor();
    return;
  }
  listenPort = ntohs(address.sin_port);
  waiting.connectToHost(QHostAddress::LocalHost, listenPort);
  // Without the waiting connection the backlog is not full, so the listener is made invalid.
  if (!waiting.waitForConnected(5000))
    closeDescriptor();
}

FullListener::~FullListener()
{
  closeDescriptor();
}

void FullListener::closeDescriptor()
{
  if (fd >= 0)
    ::close(fd);
  fd = -1;
}

int FullListener::takeDescriptor()
{
  const int taken = fd;
  fd = -1;
  return taken;
}
