#ifndef VELMOVPN_ROUTEQUEUE_H
#define VELMOVPN_ROUTEQUEUE_H

#include "filledcommand.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QSet>
#include <QString>

// One `route add` or `route delete` for one connection's destination.
struct RouteJob {
  int owner = 0;
  bool add = true;
  QString destination;
  FilledCommand command;
};

// Runs route commands beside the event loop, a few at a time: a route list holds up to thousands
// of entries at tens of milliseconds each, and the manager must go on answering its clients
// meanwhile. Commands for one destination run in the order given, never side by side, so a
// delete cannot overtake the add it undoes.
class RouteQueue : public QObject {
  Q_OBJECT
 public:
  static const int DefaultParallelism = 8;
  // How long the end of the manager waits for the commands already running before it kills
  // them: a service stop leaves the process little time.
  static const int StopWaitMs = 1000;

  explicit RouteQueue(int parallelism = DefaultParallelism, int timeoutMs = 30000,
                      QObject *parent = nullptr);
  // Drops what has not started; what runs is given StopWaitMs in all and then killed.
  ~RouteQueue() override;

  void enqueue(const RouteJob &job);
  // Takes the jobs of `owner` that have not started out of the queue.
  QList<RouteJob> takeQueued(int owner);
  // Jobs of `owner` queued or running.
  int pending(int owner) const;

 signals:
  // One job has ended; `ok` when its command ran and exited with 0.
  void jobFinished(const RouteJob &job, bool ok);

 private:
  void startWaiting();
  void start(const RouteJob &job);
  void finish(QProcess *process, const QString &why);

  const int parallelism;
  const int timeoutMs;
  QList<RouteJob> queued;
  QHash<QProcess *, RouteJob> running;
  QSet<QString> runningDestinations;
  QHash<int, int> pendingByOwner;
  bool starting = false;
};

#endif
