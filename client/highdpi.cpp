#include "highdpi.h"

#include <QGuiApplication>

namespace HighDpi {

void enableScaling()
{
  // Without it Qt 5 on Windows at 150 % only gets 144 dpi fonts, in forms drawn for 96 dpi.
  QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
  // 125 % and 150 % as the user set them, not rounded to 100 % and 200 %.
  QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
      Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
  QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
}

}  // namespace HighDpi
