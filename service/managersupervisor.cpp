/*
 * Runs the manager program as a tied child process and launches it again whenever it ends while
 * the supervisor is running. start() sets the running flag and launches. When the process
 * finishes, its remaining output goes to the console log and ended() is emitted. If the supervisor
 * is still running, the back-off turns the run length measured by runTime into a delay, and the
 * single-shot restart timer launches again when it fires. stop() clears the flag and the timer
 * before ending the process, so the finish that follows schedules nothing.
 */
#include "managersupervisor.h"

#include "servicelog.h"
#include "tiedprocess.h"

#include <QTimer>

namespace {

const char ConsoleLogName[] = "velmovpnman-console.log";
const qint64 ConsoleLogMaxSize = 5 * 1024 * 1024;

}  // namespace

ManagerSupervisor::ManagerSupervisor(const QString &program, const RestartBackoff &backoff,
                                     QObject *parent)
    : QObject(parent),
      program(program),
      backoff(backoff),
      process(new TiedProcess(this)),
      restartTimer(new QTimer(this))
{
  restartTimer->setSingleShot(true);
  process->setProcessChannelMode(QProcess::MergedChannels);
  connect(restartTimer, &QTimer::timeout, this, &ManagerSupervisor::launch);
  connect(process, &QProcess::readyReadStandardOutput, this, &ManagerSupervisor::keepOutput);
  connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
          &ManagerSupervisor::onFinished);
}

ManagerSupervisor::~ManagerSupervisor()
{
  stop();
}

void ManagerSupervisor::start()
{
  running = true;
  launch();
}

void ManagerSupervisor::stop(int graceMs)
{
  // Cleared before the process is ended, because ending it emits finished, and onFinished must
  // then see the flag off.
  running = false;
  restartTimer->stop();
  process->end(graceMs);
}

qint64 ManagerSupervisor::processId() const
{
  return process->processId();
}

// A start that fails (the program missing, say) is tried again on the same schedule, without a
// log line each time.
void ManagerSupervisor::launch()
{
  runTime.start();
  // A failed start counts as a run of zero length. Under the defaults, repeated failures therefore
  // wait 1000, 2000, 4000 ms and so on.
  if (process->launch(program))
    emit launched(process->processId());
  else
    restartTimer->start(backoff.delayAfterRun(0));
}

void ManagerSupervisor::onFinished(int exitCode)
{
  // Drains output still buffered when the process finished, so its last lines also reach the log.
  keepOutput();
  emit ended();
  if (running)
    scheduleRestart(exitCode, process->exitStatus() == QProcess::CrashExit);
}

void ManagerSupervisor::scheduleRestart(int exitCode, bool crashed)
{
  const int delayMs = backoff.delayAfterRun(runTime.elapsed());
  qWarning("The manager ended (exit code %u%s); it is started again in %d ms", uint(exitCode),
           crashed ? ", crashed" : "", delayMs);
  restartTimer->start(delayMs);
}

void ManagerSupervisor::keepOutput()
{
  const QByteArray output = process->readAllStandardOutput();
  if (!output.isEmpty())
    ServiceLog::append(QLatin1String(ConsoleLogName), output, ConsoleLogMaxSize);
}
