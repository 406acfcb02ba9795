#ifndef VELMOVPN_LINKWATCH_H
#define VELMOVPN_LINKWATCH_H

#include <QObject>

// Whether the window may believe what its lines show. The link is down while there is no
// connection to the manager, and once two polls in a row have gone without a reply: a manager
// that accepts and never answers knows no more than one that is not running. The first reply
// brings it back.
class LinkWatch : public QObject {
  Q_OBJECT

 public:
  enum Reason { NotRunning, NotAnswering };

  explicit LinkWatch(QObject *parent = nullptr);

  bool isUp() const;
  // Called as each poll goes out, answered or not.
  void pollSent();
  // Returns whether this reply brings the link back.
  bool replyReceived();
  void markDown(Reason reason);

 signals:
  void lost(LinkWatch::Reason reason);

 private:
  bool up = false;
  int unansweredPolls = 0;
};

#endif
