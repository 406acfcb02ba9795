#ifndef VELMOVPN_SERVICE_H
#define VELMOVPN_SERVICE_H

#include "servicebase.h"

#include <QPointer>

// Binds the service base to one kind of Qt application object.
template <typename Application>
class Service : public ServiceBase {
 public:
  Service(int argc, char **argv, const QString &name) : ServiceBase(argc, argv, name) {}

 protected:
  // The base deletes the application when a run ends; the guarded pointer follows it.
  void createApplication(int &argc, char **argv) override
  {
    application = new Application(argc, argv);
  }
  int executeApplication() override { return Application::exec(); }

  QPointer<Application> application;
};

#endif
