/*
 * Opens a plain loopback TCP connection in the constructor, with the smallest receive buffer the
 * system grants, and keeps the descriptor until destruction; a failed connect leaves -1, which
 * isConnected() reports.
 */
#include "stalledclient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

StalledClient::StalledClient(quint16 port)
{
  descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
  const int smallest = 1;
  ::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &smallest, sizeof smallest);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(descriptor, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    ::close(descriptor);
    descriptor = -1;
  }
}

StalledClient::~StalledClient()
{
  if (descriptor >= 0)
    ::close(descriptor);
}

bool StalledClient::isConnected() const
{
  return descriptor >= 0;
}
