#include "highdpi.h"
#include "qttranslation.h"
#include "singleinstanceguard.h"
#include "velmovpn.h"

#include <QApplication>

int main(int argc, char *argv[])
{
  SingleInstanceGuard guard(QStringLiteral("entqalxu_zrjf_nmbofo_pww"));
  if (!guard.claim())
    return 0;
  HighDpi::enableScaling();
  QApplication app(argc, argv);
  QtTranslation::install(&app, QtTranslation::folders());
  VelmoVPN window;
  window.show();
  return app.exec();
}
