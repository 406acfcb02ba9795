/*
 * Starts the client. A command-line query is answered and the program ends. Otherwise the per-user
 * single-instance key is claimed, and a second start only asks the running instance to come
 * forward, then exits.
 */
#include "clientcommandline.h"
#include "highdpi.h"
#include "instanceactivation.h"
#include "instancekey.h"
#include "qttranslation.h"
#include "singleinstanceguard.h"
#include "velmovpn.h"

#include <QApplication>
#include <QCoreApplication>

namespace {

QStringList argumentList(int argc, char *argv[])
{
  QStringList arguments;
  for (int i = 0; i < argc; ++i)
    arguments.append(QString::fromLocal8Bit(argv[i]));
  return arguments;
}

}  // namespace

int main(int argc, char *argv[])
{
  const QString answer = ClientCommandLine::answer(argumentList(argc, argv));
  if (!answer.isEmpty())
    return ClientCommandLine::show(argc, argv, answer);

  const QString key = InstanceKey::forThisUser(QStringLiteral("entqalxu_zrjf_nmbofo_pww"));
  SingleInstanceGuard guard(key);
  if (!guard.claim()) {
    QCoreApplication app(argc, argv);
    // Whether the running instance was reached or not, this start ends with 0.
    InstanceActivation::activateRunning(key);
    return 0;
  }
  // Runs before the QApplication below is built, as enableScaling requires.
  HighDpi::enableScaling();
  QApplication app(argc, argv);
  QtTranslation::install(&app, QtTranslation::folders());
  VelmoVPN window;
  InstanceActivation activation(key);
  QObject::connect(&activation, &InstanceActivation::activationRequested, &window,
                   &VelmoVPN::bringForward);
  // Listens only once bringForward is connected, so no accepted request finds no receiver.
  activation.listen();
  window.show();
  return app.exec();
}
