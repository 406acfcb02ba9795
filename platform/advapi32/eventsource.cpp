/*
 * Implements the event-source calls on top of the handle table. RegisterEventSourceW opens an
 * EventSource-kind handle that carries the source name, and ReportEventW resolves that handle and
 * passes the decoded strings and raw bytes to EventLog::append. DeregisterEventSource closes the
 * handle. Each failure sets the thread's last error and returns null or FALSE.
 */
#include "advapi32.h"
#include "eventlog.h"
#include "scmhandles.h"
#include "widestring.h"

HANDLE WINAPI RegisterEventSourceW(LPCWSTR serverName, LPCWSTR sourceName)
{
  // Only the local machine is served, so any non-empty server name fails as an unreachable server.
  if (!fromWide(serverName).isEmpty()) {
    SetLastError(RPC_S_SERVER_UNAVAILABLE);
    return nullptr;
  }
  const QString source = fromWide(sourceName);
  if (source.isEmpty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  ScmHandle handle;
  handle.kind = ScmHandle::EventSource;
  handle.name = source;
  return ScmHandles::open(handle);
}

BOOL WINAPI ReportEventW(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID,
                         WORD numStrings, DWORD dataSize, LPCWSTR *strings, LPVOID rawData)
{
  ScmHandle source;
  // Requiring the EventSource kind stops a manager or service handle from being used as a log
  // handle.
  if (!ScmHandles::lookup(eventLog, ScmHandle::EventSource, &source)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // A non-zero count with a null array is refused; a zero count with a null array is accepted.
  if ((numStrings && !strings) || (dataSize && !rawData)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  QStringList texts;
  for (WORD i = 0; i < numStrings; ++i)
    texts.append(fromWide(strings[i]));
  const QByteArray data(static_cast<const char *>(rawData), int(dataSize));
  if (!EventLog::append(source.name, type, category, eventId, texts, data)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI DeregisterEventSource(HANDLE eventLog)
{
  if (ScmHandles::close(eventLog, ScmHandle::EventSource))
    return TRUE;
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}
