#ifndef VELMOVPN_FAILURE_H
#define VELMOVPN_FAILURE_H

#include <QString>

// Prints "<program>: <why>" on standard error and gives the exit code of a failed benchmark.
int failWith(const QString &why);

#endif
