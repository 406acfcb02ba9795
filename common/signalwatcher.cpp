#include "signalwatcher.h"

#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A signal handler may only do async-signal-safe work: it writes one byte into this pair, and
// the notifier picks it up on the event-loop thread. Close-on-exec keeps the pair out of the
// programs the owner starts.
int signalPipe[2] = {-1, -1};
// The first signal waits for the event loop, which a program blocked in an outside command can
// keep away for minutes; the second takes the signal's default effect at once.
volatile sig_atomic_t caught = 0;

void onSignal(int number)
{
  if (caught) {
    ::signal(number, SIG_DFL);
    ::raise(number);
    return;
  }
  caught = 1;
  const char byte = 1;
  const ssize_t written = ::write(signalPipe[0], &byte, 1);
  (void)written;
}

}  // namespace
#endif

SignalWatcher::SignalWatcher(QObject *parent) : QObject(parent)
{
#ifdef Q_OS_UNIX
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
    return;
  caught = 0;
  notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, this);
  connect(notifier, &QSocketNotifier::activated, this, &SignalWatcher::onNotified);
  struct sigaction action = {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
#endif
}

SignalWatcher::~SignalWatcher()
{
#ifdef Q_OS_UNIX
  if (!notifier)
    return;
  signal(SIGTERM, SIG_DFL);
  signal(SIGINT, SIG_DFL);
  delete notifier;
  ::close(signalPipe[0]);
  ::close(signalPipe[1]);
  signalPipe[0] = signalPipe[1] = -1;
#endif
}

void SignalWatcher::onNotified()
{
#ifdef Q_OS_UNIX
  char byte = 0;
  const ssize_t got = ::read(signalPipe[1], &byte, 1);
  (void)got;
#endif
  emit terminationRequested();
}
