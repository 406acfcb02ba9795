#include "detachedprocess.h"

#include "platformpaths.h"

#include <QFileInfo>
#include <QProcess>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

#ifndef Q_OS_WIN
const int KillWaitMs = 1000;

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
#endif
  release();
}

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
#endif
  pid = 0;
}
