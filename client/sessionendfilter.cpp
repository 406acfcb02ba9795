#include "sessionendfilter.h"

#include "windowmessage.h"

#include <QByteArray>

#include <utility>

SessionEndFilter::SessionEndFilter(std::function<void()> endClient)
    : endClient(std::move(endClient))
{
}

bool SessionEndFilter::nativeEventFilter(const QByteArray &eventType, void *message, long *result)
{
  // Every message reaches the window procedure, posted ones through the dispatcher first;
  // reading it in one place sees it once.
  if (eventType != "windows_generic_MSG")
    return false;
  const MSG *msg = static_cast<const MSG *>(message);
  switch (msg->message) {
  case WM_SYSCOMMAND: windowMessage(eventType, message); return false;
  case WM_CLOSE:
    if (closeCommandUnderway) {
      closeCommandUnderway = false;
      return false;
    }
    break;
  case WM_ENDSESSION:
    // FALSE: the session goes on after all (another program refused to end).
    if (!msg->wParam)
      return false;
    break;
  default: return false;
  }
  endClient();
  if (result)
    *result = 0;
  return true;
}

void SessionEndFilter::windowMessage(const QByteArray &eventType, const void *message)
{
  if (eventType != "windows_generic_MSG")
    return;
  const MSG *msg = static_cast<const MSG *>(message);
  // DefWindowProc turns SC_CLOSE into a WM_CLOSE sent while this command is handled.
  if (msg->message == WM_SYSCOMMAND)
    closeCommandUnderway = (msg->wParam & 0xFFF0) == SC_CLOSE;
}
