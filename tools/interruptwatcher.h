#ifndef VELMOVPN_INTERRUPTWATCHER_H
#define VELMOVPN_INTERRUPTWATCHER_H

#include <QObject>

class QSocketNotifier;

// Delivers SIGINT and SIGTERM as a Qt signal on the event loop, so that `watch` can end with
// exit code 0 after closing its connection instead of being killed by the default action.
class InterruptWatcher : public QObject {
  Q_OBJECT
 public:
  explicit InterruptWatcher(QObject *parent = nullptr);
  ~InterruptWatcher() override;

 signals:
  void interrupted();

 private:
  void onReadable();

  QSocketNotifier *notifier = nullptr;
};

#endif
