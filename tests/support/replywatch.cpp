/*
 * Counts messages from the watched clients whose msg_id matches the expected one, up to the
 * expected count. expect() resets the count and the clock. wait() runs a local event loop that
 * onMessage quits when the last expected reply arrives, or that a timer quits at the time-out.
 */
#include "replywatch.h"

#include "frameclient.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QTimer>

ReplyWatch::ReplyWatch(QObject *parent) : QObject(parent) {}

void ReplyWatch::watch(FrameClient *client)
{
  connect(client, &FrameClient::messageReceived, this, &ReplyWatch::onMessage);
}

void ReplyWatch::expect(int msgId, int count)
{
  expectedId = msgId;
  expectedCount = count;
  received = 0;
  doneNs = -1;
  clock.start();
}

bool ReplyWatch::wait(int timeoutMs)
{
  if (received >= expectedCount)
    return true;
  QEventLoop waiting;
  loop = &waiting;
  QTimer::singleShot(timeoutMs, &waiting, &QEventLoop::quit);
  waiting.exec();
  loop = nullptr;
  return received >= expectedCount;
}

qint64 ReplyWatch::elapsedNs() const
{
  return doneNs;
}

QString ReplyWatch::lastReply() const
{
  return last;
}

int ReplyWatch::msgIdOf(const QString &text)
{
  const QJsonValue id =
      QJsonDocument::fromJson(text.toUtf8()).object().value(QLatin1String("msg_id"));
  return id.isDouble() ? id.toInt() : -1;
}

void ReplyWatch::onMessage(const QString &text)
{
  // Matches beyond the expected count are ignored, so lastReply and the timing stay fixed at the
  // count-th match.
  if (received >= expectedCount || msgIdOf(text) != expectedId)
    return;
  last = text;
  if (++received < expectedCount)
    return;
  doneNs = clock.nsecsElapsed();
  if (loop)
    loop->quit();
}
