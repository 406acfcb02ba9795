/*
 * Passes arguments after the program name to Velmovpnctl::run, returning its code.
 */
#include "velmovpnctl.h"

#include <QCoreApplication>
#include <QStringList>

int main(int argc, char **argv)
{
  QCoreApplication app(argc, argv);
  return Velmovpnctl::run(app.arguments().mid(1));
}
