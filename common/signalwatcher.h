#ifndef VELMOVPN_SIGNALWATCHER_H
#define VELMOVPN_SIGNALWATCHER_H

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM and SIGINT into a Qt signal on the event-loop thread, so that a program can
// leave its event loop and destroy its objects in order instead of dying in the middle of them.
class SignalWatcher : public QObject {
  Q_OBJECT
 public:
  explicit SignalWatcher(QObject *parent = nullptr);
  ~SignalWatcher() override;

 signals:
  void terminationRequested();

 private:
  void onNotified();

  QSocketNotifier *notifier = nullptr;
};

#endif
