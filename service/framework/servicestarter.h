#ifndef VELMOVPN_SERVICESTARTER_H
#define VELMOVPN_SERVICESTARTER_H

#include <QObject>

class ServiceBasePrivate;

// Runs the service's start() from inside the event loop of a foreground run.
class ServiceStarter : public QObject {
  Q_OBJECT
 public:
  explicit ServiceStarter(ServiceBasePrivate *service);

 public slots:
  void slotStart();

 private:
  ServiceBasePrivate *service;
};

#endif
