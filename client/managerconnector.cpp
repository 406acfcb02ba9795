/*
 * Drives one asynchronous connection attempt through a ManagerLink. connectToManager arms a
 * single-shot timeout and starts the link. The link's connected signal ends the attempt, emits
 * connected and then runs the queued jobs. A link error during the attempt, or the timeout, drops
 * the jobs and emits failed.
 */
#include "managerconnector.h"

#include "managerlink.h"

#include <QCoreApplication>
#include <QTimer>

#include <utility>

ManagerConnector::ManagerConnector(ManagerLink *link, int timeoutMs, QObject *parent)
    : QObject(parent), link(link), timeout(new QTimer(this))
{
  timeout->setSingleShot(true);
  timeout->setInterval(timeoutMs);
  connect(timeout, &QTimer::timeout, this, &ManagerConnector::onTimeout);
  connect(link, &ManagerLink::connected, this, &ManagerConnector::onConnected);
  connect(link, &ManagerLink::errorOccurred, this, &ManagerConnector::onError);
}

void ManagerConnector::connectToManager(quint16 port)
{
  if (connecting)
    return;
  connecting = true;
  timeout->start();
  link->startConnecting(port);
}

bool ManagerConnector::isConnecting() const
{
  return connecting;
}

void ManagerConnector::whenConnected(const std::function<void()> &job)
{
  jobs.append(job);
}

void ManagerConnector::onConnected()
{
  // A connected signal with no attempt under way is ignored, e.g. one arriving after the timeout
  // has already given up.
  if (!connecting)
    return;
  connecting = false;
  timeout->stop();
  emit connected();
  // The jobs are taken out before any runs, so a job that queues another through whenConnected
  // leaves it for the next attempt rather than the list being walked.
  const QList<std::function<void()>> ready = std::exchange(jobs, {});
  for (const std::function<void()> &job : ready)
    job();
}

void ManagerConnector::onError()
{
  if (connecting)
    fail(link->errorString());
}

void ManagerConnector::onTimeout()
{
  // Whatever the abort reports is not news.
  connecting = false;
  link->abort();
  // The words of a blocking wait that runs out, in the language of Qt's own texts.
  fail(QCoreApplication::translate("QAbstractSocket", "Socket operation timed out"));
}

void ManagerConnector::fail(const QString &error)
{
  connecting = false;
  timeout->stop();
  jobs.clear();
  emit failed(error);
}
