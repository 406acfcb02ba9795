/*
 * Keeps a first-in, first-out list of route jobs and starts each as a QProcess child while fewer
 * than `parallelism` run and no job for the same destination is running. finish() closes a job's
 * bookkeeping, logs its whole run, emits jobFinished and then starts whatever can go next.
 * pendingByOwner counts each owner's queued and running jobs: enqueue raises it, takeQueued and
 * finish lower it, so pending() reaches 0 only once that owner has nothing left. The `running`
 * hash holds the processes until finish() or the destructor disposes of them.
 */
#include "routequeue.h"

#include "commandrunner.h"
#include "systemprogram.h"

#include <QDeadlineTimer>
#include <QTimer>

RouteQueue::RouteQueue(int parallelism, int timeoutMs, QObject *parent)
    : QObject(parent), parallelism(parallelism), timeoutMs(timeoutMs)
{
}

RouteQueue::~RouteQueue()
{
  queued.clear();
  const QList<QProcess *> processes = running.keys();
  // One deadline for all processes: StopWaitMs is the total wait, so a later process gets only
  // what the earlier ones left, possibly 0.
  QDeadlineTimer deadline(StopWaitMs);
  for (QProcess *process : processes) {
    // Cut off first so that a process ending during the wait does not run finish(), emit
    // jobFinished or start queued jobs while the queue is being torn down.
    disconnect(process, nullptr, this, nullptr);
    if (!process->waitForFinished(int(qMax<qint64>(0, deadline.remainingTime())))) {
      process->kill();
      process->waitForFinished();
    }
    delete process;
  }
}

void RouteQueue::enqueue(const RouteJob &job)
{
  queued.append(job);
  ++pendingByOwner[job.owner];
  startWaiting();
}

QList<RouteJob> RouteQueue::takeQueued(int owner)
{
  QList<RouteJob> taken;
  QList<RouteJob> kept;
  for (const RouteJob &job : qAsConst(queued))
    (job.owner == owner ? taken : kept).append(job);
  queued = kept;
  // Keeps the owner's count equal to its queued plus running jobs once these leave the queue
  // unrun.
  pendingByOwner[owner] -= taken.size();
  return taken;
}

int RouteQueue::pending(int owner) const
{
  return pendingByOwner.value(owner);
}

void RouteQueue::startWaiting()
{
  // A job that ends at once (a program this system lacks) would otherwise start the next one
  // from inside this loop.
  if (starting)
    return;
  starting = true;
  // Looks only at the head: a head whose destination is still running holds back everything behind
  // it until that command ends, so the queue stays in order.
  while (!queued.isEmpty() && running.size() < parallelism &&
         !runningDestinations.contains(queued.first().destination))
    start(queued.takeFirst());
  starting = false;
}

void RouteQueue::start(const RouteJob &job)
{
  auto *process = new QProcess(this);
  running.insert(process, job);
  runningDestinations.insert(job.destination);
  connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
          [this, process] { finish(process, process->errorString()); });
  connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
    // Every other error is followed by finished().
    if (error == QProcess::FailedToStart)
      finish(process, process->errorString());
  });
  // Empty for a system program this system does not have: reported once and not run.
  const QString program = SystemProgram::resolve(job.command.program());
  if (program.isEmpty()) {
    // Deferred to the event loop so finish() does not run inside start(); the null reason later
    // marks the job as not started.
    QTimer::singleShot(0, process, [this, process] { finish(process, QString()); });
    return;
  }
  // The process is the timer's context, so a process already deleted is never killed; a kill leads
  // to finished() and so to finish().
  QTimer::singleShot(timeoutMs, process, &QProcess::kill);
  process->start(program, job.command.arguments(), QIODevice::ReadOnly);
}

void RouteQueue::finish(QProcess *process, const QString &why)
{
  // A second call for the same process, such as a kill after a failed start, finds it gone from
  // `running` and does nothing.
  if (!running.contains(process))
    return;
  const RouteJob job = running.take(process);
  runningDestinations.remove(job.destination);
  --pendingByOwner[job.owner];
  // The whole run in one block: the other commands running meanwhile log their own.
  CommandOutput result = CommandRunner::collect(process);
  // A null `why`, used only for a program that could not be resolved, forces the job to count as
  // not started.
  result.started = result.started && !why.isNull();
  CommandRunner::logCommand(job.command);
  CommandRunner::logOutcome(job.command, result, why);
  const bool ok = result.started && process->error() == QProcess::UnknownError &&
                  process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
  // Deferred because finish() is called from the process's own signals.
  process->deleteLater();
  emit jobFinished(job, ok);
  // After the signal, so jobs its receivers enqueued join the start.
  startWaiting();
}
