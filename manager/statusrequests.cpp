#include "statusrequests.h"

#include <chrono>

StatusRequests::StatusRequests(QObject *parent) : QObject(parent)
{
  batch.setSingleShot(true);
  batch.setInterval(BatchMs);
  connect(&batch, &QTimer::timeout, this, &StatusRequests::onBatch);
}

qint64 StatusRequests::now()
{
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

StatusRequests::Answer StatusRequests::admit(int msgId, qint64 receivedAt)
{
  if (lastStart >= 0 && receivedAt < lastStart)
    return FromLast;
  // Right after a reading, more requests of the same burst are on their way: they wait for
  // one reading together. Otherwise the request is answered at once, so a client that closes
  // its side of the stream right after asking still gets its reply.
  if (hot || !waiting.isEmpty()) {
    waiting.append(msgId);
    if (!batch.isActive())
      batch.start();
    return Later;
  }
  return ReadNow;
}

void StatusRequests::readingStarted(qint64 at)
{
  lastStart = at;
  hot = true;
  batch.start();
}

void StatusRequests::forgetLast()
{
  lastStart = -1;
}

void StatusRequests::onBatch()
{
  hot = false;
  if (waiting.isEmpty())
    return;
  const QList<int> answered = waiting;
  waiting.clear();
  emit due(answered);
}
