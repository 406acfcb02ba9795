#ifndef VELMOVPN_SESSIONENDFILTER_H
#define VELMOVPN_SESSIONENDFILTER_H

#include <QAbstractNativeEventFilter>

#include <functional>

// Ends the client when Windows asks: at the end of a session, and when Restart Manager closes it
// for an upgrade or a removal (WM_ENDSESSION with ENDSESSION_CLOSEAPP, then WM_CLOSE). Closing
// the window otherwise only hides it in the tray, so without this the installer finds it still
// running and asks for a reboot. A WM_CLOSE of the window's own close command (title-bar button,
// Alt+F4, window menu) comes through WM_SYSCOMMAND and still hides the window.
class SessionEndFilter : public QAbstractNativeEventFilter {
 public:
  explicit SessionEndFilter(std::function<void()> endClient);

  bool nativeEventFilter(const QByteArray &eventType, void *message, long *result) override;
  // A message as the window's own handler receives it. Qt hands a sent WM_SYSCOMMAND (the
  // title-bar button and Alt+F4 send theirs) only to the window, never to the application's
  // filters, so the close command it starts is learnt here.
  void windowMessage(const QByteArray &eventType, const void *message);

 private:
  std::function<void()> endClient;
  bool closeCommandUnderway = false;
};

#endif
