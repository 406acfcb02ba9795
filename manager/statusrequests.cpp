#include "statusrequests.h"

StatusRequests::StatusRequests(QObject *parent) : QObject(parent)
{
  // From the event loop, once the requests already received have all been read.
  batch.setSingleShot(true);
  batch.setInterval(0);
  connect(&batch, &QTimer::timeout, this, &StatusRequests::answer);
}

void StatusRequests::add(int msgId)
{
  waiting.append(msgId);
  batch.start();
}

void StatusRequests::answer()
{
  const QList<int> answered = waiting;
  waiting.clear();
  if (!answered.isEmpty())
    emit due(answered);
}
