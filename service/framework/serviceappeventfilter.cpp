#include "serviceappeventfilter.h"

#include "windowmessage.h"

#include <QByteArray>

Q_GLOBAL_STATIC(ServiceAppEventFilter, filterInstance)

ServiceAppEventFilter *ServiceAppEventFilter::instance()
{
  return filterInstance();
}

bool ServiceAppEventFilter::nativeEventFilter(const QByteArray &eventType, void *message,
                                              long *result)
{
  // Only the platform's dispatcher delivers MSG records; other event types are not ours to read.
  if (eventType != "windows_generic_MSG" && eventType != "windows_dispatcher_MSG")
    return false;
  const MSG *msg = static_cast<const MSG *>(message);
  if (msg->message != WM_ENDSESSION || !(msg->lParam & ENDSESSION_LOGOFF))
    return false;
  if (result)
    *result = 1;
  return true;
}
