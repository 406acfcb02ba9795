/*
 * Turns SIGINT and SIGTERM into the Qt signal interrupted(): the handler writes one byte into a
 * socket pair, and a QSocketNotifier on the other end wakes the event loop to read it and emit.
 * The descriptors sit in a file-level array, and the destructor restores default handling before
 * closing them.
 */
#include "interruptwatcher.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A signal handler may only write to a descriptor; the event loop reads the other end.
int wakeFds[2] = {-1, -1};

void onSignal(int)
{
  const char byte = 1;
  const ssize_t written = ::write(wakeFds[0], &byte, 1);
  (void)written;
}

void setHandler(int signalNumber, void (*handler)(int))
{
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(signalNumber, &action, nullptr);
}

}  // namespace

InterruptWatcher::InterruptWatcher(QObject *parent) : QObject(parent)
{
  // If the pair cannot be made, no handler is installed and both signals keep their default
  // action.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, wakeFds) != 0)
    return;
  notifier = new QSocketNotifier(wakeFds[1], QSocketNotifier::Read, this);
  connect(notifier, &QSocketNotifier::activated, this, &InterruptWatcher::onReadable);
  setHandler(SIGINT, onSignal);
  setHandler(SIGTERM, onSignal);
}

InterruptWatcher::~InterruptWatcher()
{
  if (!notifier)
    return;
  setHandler(SIGINT, SIG_DFL);
  setHandler(SIGTERM, SIG_DFL);
  ::close(wakeFds[0]);
  ::close(wakeFds[1]);
  wakeFds[0] = wakeFds[1] = -1;
}

void InterruptWatcher::onReadable()
{
  char bytes[16];
  // Up to 16 pending bytes are drained at once, so several quick signals may give a single
  // interrupted().
  const ssize_t got = ::read(wakeFds[1], bytes, sizeof bytes);
  (void)got;
  emit interrupted();
}
