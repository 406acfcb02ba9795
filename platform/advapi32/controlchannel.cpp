/*
 * Implements both ends of the channel over AF_UNIX stream sockets in the abstract namespace.
 * listen binds the serving end, while request connects, writes one newline-ended line and reads
 * one line back within a timeout, closing its socket either way. Replies are read one byte at a
 * time so nothing past the newline is consumed.
 */
#include "controlchannel.h"

#include <QDeadlineTimer>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace ControlChannel {

namespace {

const int MaxLine = 4096;

// The first byte of sun_path stays zero from the memset, which marks the abstract namespace; the
// name follows, cut to fit, and the returned length ends at the name so no trailing zeros join it.
// A 10-byte name gives offsetof(sun_path) + 11.
socklen_t abstractAddress(const QByteArray &name, sockaddr_un *address)
{
  std::memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  const int length = qMin(name.size(), int(sizeof(address->sun_path)) - 1);
  std::memcpy(address->sun_path + 1, name.constData(), size_t(length));
  return socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(length));
}

// Polls until the deadline, retrying after signals; a timeout or any other error gives false. A
// negative timeout makes a timer that never expires, whose remainingTime of -1 makes poll wait
// without limit.
bool waitFor(int fd, short events, const QDeadlineTimer &deadline)
{
  pollfd entry = {fd, events, 0};
  for (;;) {
    const int ready = ::poll(&entry, 1, int(deadline.remainingTime()));
    if (ready > 0)
      return true;
    if (ready == 0 || errno != EINTR)
      return false;
  }
}

Result readLine(int fd, QByteArray *line, int timeoutMs)
{
  const QDeadlineTimer deadline(timeoutMs);
  line->clear();
  char c;
  while (line->size() < MaxLine) {
    if (!waitFor(fd, POLLIN, deadline))
      return TimedOut;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR)
      continue;
    // Zero bytes means the peer closed before the newline.
    if (n <= 0)
      return Closed;
    if (c == '\n')
      return Ok;
    line->append(c);
  }
  // MaxLine bytes without a newline: the reply is given up as Closed.
  return Closed;
}

}  // namespace

int listen(const QByteArray &name)
{
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  sockaddr_un address;
  const socklen_t length = abstractAddress(name, &address);
  // On failure errno is saved across close so the caller can still read why it failed.
  if (::bind(fd, reinterpret_cast<sockaddr *>(&address), length) != 0 || ::listen(fd, 8) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

bool writeLine(int fd, const QByteArray &line)
{
  const QByteArray data = line + '\n';
  qsizetype written = 0;
  while (written < data.size()) {
    const ssize_t n =
        ::send(fd, data.constData() + written, size_t(data.size() - written), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    written += n;
  }
  return true;
}

Result request(const QByteArray &name, const QByteArray &line, QByteArray *reply, int timeoutMs)
{
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return Unreachable;
  sockaddr_un address;
  const socklen_t length = abstractAddress(name, &address);
  // A refused connect means nothing serves the name, as when the service's process is gone.
  if (::connect(fd, reinterpret_cast<sockaddr *>(&address), length) != 0 || !writeLine(fd, line)) {
    ::close(fd);
    return Unreachable;
  }
  const Result result = readLine(fd, reply, timeoutMs);
  ::close(fd);
  return result;
}

}  // namespace ControlChannel
