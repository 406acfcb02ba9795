#ifndef VELMOVPN_NATIVEMESSAGE_H
#define VELMOVPN_NATIVEMESSAGE_H

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <windows.h>
#else
// The platform's window message, as its event dispatcher hands it to native event filters.
// Nothing here produces one; the service's logoff filter is tested with synthetic messages.
struct MSG {
  void *hwnd;
  unsigned int message;
  quintptr wParam;
  qintptr lParam;
  quint32 time;
  struct {
    qint32 x;
    qint32 y;
  } pt;
};

constexpr unsigned int WM_ENDSESSION = 0x16;
constexpr qintptr ENDSESSION_LOGOFF = 0x80000000;
#endif

#endif
