#ifndef VELMOVPN_REPLYWATCH_H
#define VELMOVPN_REPLYWATCH_H

#include <QElapsedTimer>
#include <QObject>
#include <QString>

class FrameClient;
class QEventLoop;

// Counts, across any number of frame clients, the replies that carry one request number, and
// waits for them on the event loop itself: no polling interval distorts a timing taken around it.
class ReplyWatch : public QObject {
  Q_OBJECT
 public:
  explicit ReplyWatch(QObject *parent = nullptr);

  void watch(FrameClient *client);
  // Call before the request goes out; the clock for elapsedNs() starts here.
  void expect(int msgId, int count);
  // True when `count` replies to `msgId` arrived within the time-out.
  bool wait(int timeoutMs);
  // From expect() to the arrival of the last expected reply.
  qint64 elapsedNs() const;
  // The most recent matching reply.
  QString lastReply() const;

  // The "msg_id" of a reply text, -1 when it has none.
  static int msgIdOf(const QString &text);

 private:
  void onMessage(const QString &text);

  QElapsedTimer clock;
  QEventLoop *loop = nullptr;
  QString last;
  int expectedId = -1;
  int expectedCount = 0;
  int received = 0;
  qint64 doneNs = -1;
};

#endif
