#ifndef VELMOVPN_SERVICECONTROLLERHANDLER_H
#define VELMOVPN_SERVICECONTROLLERHANDLER_H

#include <QObject>

class ServiceSysPrivate;

// Receives the control events in the main thread and carries them out on the service.
class ServiceControllerHandler : public QObject {
  Q_OBJECT
 public:
  explicit ServiceControllerHandler(ServiceSysPrivate *sys);

 protected:
  void customEvent(QEvent *event) override;

 private:
  ServiceSysPrivate *sys;
};

#endif
