/*
 * Reports the failure on standard error and returns exit code 1.
 */
#include "failure.h"

#include <QCoreApplication>

#include <cstdio>

int failWith(const QString &why)
{
  std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()),
               qPrintable(why));
  return 1;
}
