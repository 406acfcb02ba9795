#ifndef VELMOVPN_WINDOWMESSAGE_H
#define VELMOVPN_WINDOWMESSAGE_H

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <windows.h>
#else
// The platform's window message, as its event dispatcher hands it to native event filters.
// Nothing here produces one; the filters of the client and the service host are tested with
// synthetic ones.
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

constexpr unsigned int WM_CLOSE = 0x10;
constexpr unsigned int WM_ENDSESSION = 0x16;
constexpr unsigned int WM_SYSCOMMAND = 0x112;
constexpr quintptr SC_CLOSE = 0xF060;
constexpr qintptr ENDSESSION_CLOSEAPP = 0x1;
constexpr qintptr ENDSESSION_LOGOFF = 0x80000000;
#endif

#endif
