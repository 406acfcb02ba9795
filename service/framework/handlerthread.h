#ifndef VELMOVPN_HANDLERTHREAD_H
#define VELMOVPN_HANDLERTHREAD_H

#include <QThread>

#include <atomic>

// Runs the platform's service control dispatcher, which blocks for the whole managed run.
class HandlerThread : public QThread {
  Q_OBJECT
 public:
  using QThread::QThread;

  std::atomic<bool> success{true};
  std::atomic<bool> console{false};

 protected:
  void run() override;
};

#endif
