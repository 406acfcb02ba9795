#include "tiedprocess.h"

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>
#endif

namespace {

// A process that has been killed is gone at once; this only bounds a wait that cannot be
// unbounded in a service's stop.
const int KillWaitMs = 5000;

#ifdef Q_OS_WIN
void *killOnCloseJob()
{
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (!job)
    return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
    CloseHandle(job);
    return nullptr;
  }
  return job;
}
#endif

}  // namespace

TiedProcess::TiedProcess(QObject *parent) : QProcess(parent)
{
#ifdef Q_OS_WIN
  job = killOnCloseJob();
  setCreateProcessArgumentsModifier(
      [](QProcess::CreateProcessArguments *arguments) { arguments->flags |= CREATE_SUSPENDED; });
#endif
}

TiedProcess::~TiedProcess()
{
  end(0);
#ifdef Q_OS_WIN
  if (job)
    CloseHandle(job);
#endif
}

bool TiedProcess::launch(const QString &program)
{
#ifndef Q_OS_WIN
  parentPid = ::getpid();
#endif
  start(program, QStringList());
  if (!waitForStarted())
    return false;
#ifdef Q_OS_WIN
  if (!tie())
    qWarning("%s runs untied to the service: %s", qPrintable(program),
             qPrintable(qt_error_string(int(GetLastError()))));
  QT_WARNING_PUSH
  QT_WARNING_DISABLE_DEPRECATED
  // The only way to the main thread of a child created suspended.
  ResumeThread(pid()->hThread);
  QT_WARNING_POP
#endif
  return true;
}

void TiedProcess::end(int graceMs)
{
#ifdef Q_OS_WIN
  // A console program without a console has no gentle way to be asked to end. Ending the job
  // also ends what the child started and may still hold our files open.
  Q_UNUSED(graceMs);
  if (job)
    TerminateJobObject(job, 1);
  if (state() != NotRunning) {
    kill();
    waitForFinished(KillWaitMs);
  }
#else
  if (state() == NotRunning)
    return;
  terminate();
  if (waitForFinished(graceMs))
    return;
  kill();
  waitForFinished(KillWaitMs);
#endif
}

#ifdef Q_OS_WIN
bool TiedProcess::tie()
{
  QT_WARNING_PUSH
  QT_WARNING_DISABLE_DEPRECATED
  return job && AssignProcessToJobObject(job, pid()->hProcess);
  QT_WARNING_POP
}
#else
// In the child, between fork and exec: only async-signal-safe calls.
void TiedProcess::setupChildProcess()
{
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // A parent that died before the request took effect sends no signal any more.
  if (::getppid() != pid_t(parentPid))
    ::_exit(127);
}
#endif
