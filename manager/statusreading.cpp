#include "statusreading.h"

#include "commandrunner.h"
#include "filledcommand.h"
#include "statusprobe.h"

#include <QJsonObject>

StatusReading::StatusReading(CommandRunner *runner, int timeLimitMs, QObject *parent)
    : QObject(parent), runner(runner), timeLimitMs(timeLimitMs)
{
  timeLimit.setSingleShot(true);
  timeLimit.setInterval(timeLimitMs);
  connect(&timeLimit, &QTimer::timeout, this, &StatusReading::onTimeLimit);
}

StatusReading::~StatusReading()
{
  abandon();
  // Killed, so each ends at once; a process destroyed while running would be waited for with a
  // warning.
  for (QProcess *ended : findChildren<QProcess *>())
    ended->waitForFinished();
}

bool StatusReading::isRunning() const
{
  return process != nullptr;
}

void StatusReading::start()
{
  if (isRunning())
    return;
  const FilledCommand command = accountList();
  process = new QProcess(this);
  connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
          &StatusReading::onFinished);
  connect(process, &QProcess::errorOccurred, this, &StatusReading::onErrorOccurred);
  timeLimit.start();
  process->start(command.program(), command.arguments(), QIODevice::ReadOnly);
}

void StatusReading::abandon()
{
  timeLimit.stop();
  if (!process)
    return;
  QProcess *ended = process;
  process = nullptr;
  disconnect(ended, nullptr, this, nullptr);
  if (ended->state() == QProcess::NotRunning) {
    ended->deleteLater();
    return;
  }
  // Reaped from the event loop: waiting for the end here could take as long as the hang itself.
  connect(ended, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), ended,
          &QObject::deleteLater);
  ended->kill();
}

void StatusReading::onFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
  const QString output = logRun();
  if (exitStatus == QProcess::CrashExit) {
    fail(QStringLiteral("vpncmd crashed"));
  } else if (exitCode != 0) {
    fail(QStringLiteral("vpncmd ended with exit code %1").arg(exitCode));
  } else {
    abandon();
    emit read(StatusProbe::statusFrom(output));
  }
}

void StatusReading::onErrorOccurred(QProcess::ProcessError error)
{
  // Every other error is followed by finished().
  if (error != QProcess::FailedToStart)
    return;
  logRun();
  fail(QStringLiteral("vpncmd cannot be run: %1").arg(process->errorString()));
}

void StatusReading::onTimeLimit()
{
  logRun();
  fail(QStringLiteral("vpncmd gave no answer within %1 ms").arg(timeLimitMs));
}

void StatusReading::fail(const QString &why)
{
  abandon();
  emit failed(why);
}

FilledCommand StatusReading::accountList() const
{
  return runner->filled(CommandRunner::AccountListCsv);
}

// The whole run in one block once it has ended: requests carried out meanwhile log their own
// commands, which would otherwise come between this command's line and its output.
QString StatusReading::logRun()
{
  const FilledCommand command = accountList();
  const CommandOutput result = CommandRunner::collect(process);
  CommandRunner::logCommand(command);
  CommandRunner::logOutcome(command, result, process->errorString());
  return result.output;
}
