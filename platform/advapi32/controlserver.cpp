/*
 * Serves the control socket with one poll loop on the calling thread. The poll set starts with the
 * wake pipe's read end and the listening socket, followed by each open connection, and any
 * readiness on the pipe ends the loop. Each connection gathers bytes until a newline, gets one
 * answer line and is closed; one that closes, fails, reaches MaxLine bytes or outlives its
 * RequestTimeoutMs deadline is closed unanswered. The poll timeout follows the soonest deadline,
 * so expired connections are dropped without waiting for new traffic.
 */
#include "controlserver.h"

#include "controlchannel.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const int RequestTimeoutMs = 5000;
const int MaxLine = 4096;

// Maps the errno of a failed socket or pipe setup to a platform error code; any unlisted value
// becomes ERROR_GEN_FAILURE.
DWORD errorFromErrno(int error)
{
  switch (error) {
  case EMFILE:
  case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
  case ENOMEM:
  case ENOBUFS: return ERROR_NOT_ENOUGH_MEMORY;
  case EACCES:
  case EPERM: return ERROR_ACCESS_DENIED;
  case EADDRINUSE: return ERROR_ALREADY_EXISTS;
  default: return ERROR_GEN_FAILURE;
  }
}

}  // namespace

ControlServer::~ControlServer()
{
  closeAll();
  // Any of the three may still be -1 when listen failed partway or was never called.
  for (int fd : {listenFd, wakeFds[0], wakeFds[1]}) {
    if (fd >= 0)
      ::close(fd);
  }
}

bool ControlServer::listen(const QByteArray &name)
{
  listenFd = ControlChannel::listen(name);
  // If only the pipe fails, listenFd stays open until the destructor closes it.
  if (listenFd < 0 || ::pipe2(wakeFds, O_CLOEXEC) != 0) {
    setupError = errorFromErrno(errno);
    return false;
  }
  return true;
}

void ControlServer::finish()
{
  // One byte is enough: serve stops on any readiness of the pipe and never reads it, so later
  // calls only add bytes.
  const char wake = 1;
  while (::write(wakeFds[1], &wake, 1) < 0 && errno == EINTR) {
  }
}

void ControlServer::serve(const Answer &answer)
{
  for (;;) {
    std::vector<pollfd> fds = {{wakeFds[0], POLLIN, 0}, {listenFd, POLLIN, 0}};
    for (const Connection &connection : connections)
      fds.push_back({connection.fd, POLLIN, 0});
    // After EINTR the revents stay zero, so that round only drops connections whose deadline has
    // passed.
    if (::poll(fds.data(), nfds_t(fds.size()), pollTimeout()) < 0 && errno != EINTR)
      break;
    if (fds[0].revents)
      break;
    // Connections accepted below are not in this round's poll set.
    const size_t polled = connections.size();
    if (fds[1].revents & POLLIN)
      accept();
    std::vector<Connection> open;
    for (size_t i = 0; i < connections.size(); ++i) {
      Connection &connection = connections[i];
      // fds[i + 2] matches connections[i] because connections were added to the poll set in order
      // after the two fixed entries.
      const bool ready = i < polled && fds[i + 2].revents;
      // A connection without readiness this round is kept until its deadline expires.
      const bool keep = ready ? readFrom(connection, answer) : !connection.deadline.hasExpired();
      if (keep)
        open.push_back(connection);
      else
        ::close(connection.fd);
    }
    connections.swap(open);
  }
  closeAll();
}

void ControlServer::accept()
{
  const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  // Non-blocking, so readFrom's single read never stalls the loop; a failed accept is dropped, and
  // the listener is polled again next round.
  if (fd >= 0)
    connections.push_back({fd, QByteArray(), QDeadlineTimer(RequestTimeoutMs)});
}

bool ControlServer::readFrom(Connection &connection, const Answer &answer)
{
  char buffer[512];
  const ssize_t n = ::read(connection.fd, buffer, sizeof(buffer));
  if (n < 0)
    return errno == EINTR || errno == EAGAIN;
  if (n == 0)
    return false;
  connection.line.append(buffer, int(n));
  // Anything after the first newline is ignored, since the connection is closed after its one
  // answer.
  const int end = connection.line.indexOf('\n');
  if (end < 0)
    return connection.line.size() < MaxLine && !connection.deadline.hasExpired();
  // The reply is one short line, which a fresh socket's buffer always takes whole.
  ControlChannel::writeLine(connection.fd, answer(connection.line.left(end)));
  return false;
}

int ControlServer::pollTimeout() const
{
  // -1 makes poll wait without limit: with no connections there is no deadline to watch.
  if (connections.empty())
    return -1;
  qint64 soonest = RequestTimeoutMs;
  for (const Connection &connection : connections)
    soonest = qMin(soonest, connection.deadline.remainingTime());
  // An already expired deadline gives 0, so poll returns at once and the sweep closes that
  // connection.
  return int(qMax<qint64>(soonest, 0));
}

void ControlServer::closeAll()
{
  for (const Connection &connection : connections)
    ::close(connection.fd);
  connections.clear();
}
