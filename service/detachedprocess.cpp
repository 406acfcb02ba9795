#include "detachedprocess.h"

#include "platformpaths.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

#ifndef Q_OS_WIN
const int KillWaitMs = 1000;
const unsigned long ExitPollMs = 10;

// Through the system calls: the C library's header for them lacks C linkage here.
int pidfdOpen(qint64 pid)
{
  return int(::syscall(SYS_pidfd_open, pid_t(pid), 0u));
}

bool pidfdSignal(int pidFd, int signal)
{
  return ::syscall(SYS_pidfd_send_signal, pidFd, signal, nullptr, 0u) == 0;
}

bool waitForExit(int pidFd, int timeoutMs)
{
  pollfd entry = {pidFd, POLLIN, 0};
  return ::poll(&entry, 1, timeoutMs) > 0;
}

// The start time in clock ticks since boot, field 22 of /proc/PID/stat; 0 once the process has
// gone or ended as a zombie that nothing has reaped yet.
qint64 processStartTime(qint64 pid)
{
  QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
  if (pid <= 0 || !file.open(QIODevice::ReadOnly))
    return 0;
  const QByteArray stat = file.readAll();
  const int end = stat.lastIndexOf(')');
  if (end < 0)
    return 0;
  const QList<QByteArray> fields = stat.mid(end + 2).split(' ');
  if (fields.size() < 20 || fields[0] == "Z" || fields[0] == "X")
    return 0;
  return fields[19].toLongLong();
}
#endif

}  // namespace

DetachedProcess::DetachedProcess() = default;

DetachedProcess::~DetachedProcess()
{
  release();
}

bool DetachedProcess::start(const QString &program)
{
  release();
#ifdef Q_OS_WIN
  // The platform's search for a bare name begins in the executable's own directory.
  if (!QProcess::startDetached(program, QStringList(), QString(), &pid))
    return false;
  handle = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, DWORD(pid));
#else
  const QString beside = PlatformPaths::executableDirectory() + QLatin1Char('/') + program;
  const QString path = QFileInfo(beside).isExecutable() ? beside : program;
  if (!QProcess::startDetached(path, QStringList(), QString(), &pid))
    return false;
  pidFd = pidfdOpen(pid);
  if (pidFd < 0) {
    pidFdError = errno;
    startTime = processStartTime(pid);
  }
#endif
  return true;
}

qint64 DetachedProcess::processId() const
{
  return pid;
}

void DetachedProcess::terminate(int graceMs)
{
#ifdef Q_OS_WIN
  // A console program without a window has no gentle way to be asked to end.
  Q_UNUSED(graceMs);
  if (handle && WaitForSingleObject(handle, 0) == WAIT_TIMEOUT)
    TerminateProcess(handle, 0);
#else
  if (pidFd >= 0 && pidfdSignal(pidFd, SIGTERM) && !waitForExit(pidFd, graceMs) &&
      pidfdSignal(pidFd, SIGKILL))
    waitForExit(pidFd, KillWaitMs);
  else if (pidFd < 0 && startTime > 0)
    terminateById(graceMs);
#endif
  release();
}

#ifndef Q_OS_WIN
void DetachedProcess::terminateById(int graceMs)
{
  if (!stillLaunched())
    return;
  qWarning("No process handle on %lld (pidfd_open: %s): ending it by its process id", pid,
           std::strerror(pidFdError));
  ::kill(pid_t(pid), SIGTERM);
  // Each signal follows a fresh look at the start time, so an id reused meanwhile is left alone.
  if (!waitUntilGone(graceMs))
    ::kill(pid_t(pid), SIGKILL);
  waitUntilGone(KillWaitMs);
}

// Without a handle there is nothing to wait on but the process's own record.
bool DetachedProcess::waitUntilGone(int timeoutMs) const
{
  const QDeadlineTimer deadline(timeoutMs);
  while (stillLaunched()) {
    if (deadline.hasExpired())
      return false;
    QThread::msleep(ExitPollMs);
  }
  return true;
}

bool DetachedProcess::stillLaunched() const
{
  return startTime > 0 && processStartTime(pid) == startTime;
}
#endif

void DetachedProcess::release()
{
#ifdef Q_OS_WIN
  if (handle)
    CloseHandle(handle);
  handle = nullptr;
#else
  if (pidFd >= 0)
    ::close(pidFd);
  pidFd = -1;
  pidFdError = 0;
  startTime = 0;
#endif
  pid = 0;
}
