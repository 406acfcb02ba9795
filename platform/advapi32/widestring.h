#ifndef VELMOVPN_WIDESTRING_H
#define VELMOVPN_WIDESTRING_H

#include "advapi32.h"

#include <QString>

// A null pointer stays a null QString, so "not given" and "empty" remain apart.
inline QString fromWide(LPCWSTR text)
{
  return text ? QString::fromUtf16(text) : QString();
}

#endif
