/*
 * Keeps the last-error code per thread and turns a fixed set of system error codes into their
 * English message text. GetLastError and SetLastError read and write a thread_local value, so a
 * failure on one thread never shows up on another. FormatMessageW serves only the system message
 * table through systemText and copies the Latin-1 text into the caller's UTF-16 buffer with a
 * terminating zero.
 */
#include "advapi32.h"

#include <QString>

namespace {

// Each new thread starts at ERROR_SUCCESS.
thread_local DWORD lastError = ERROR_SUCCESS;

// Returns null for any code not listed, and FormatMessageW reports that as ERROR_FILE_NOT_FOUND.
const char *systemText(DWORD code)
{
  switch (code) {
  case ERROR_SUCCESS: return "The operation completed successfully.";
  case ERROR_FILE_NOT_FOUND: return "The system cannot find the file specified.";
  case ERROR_TOO_MANY_OPEN_FILES: return "The system cannot open the file.";
  case ERROR_ACCESS_DENIED: return "Access is denied.";
  case ERROR_INVALID_HANDLE: return "The handle is invalid.";
  case ERROR_NOT_ENOUGH_MEMORY:
    return "Not enough memory resources are available to process this command.";
  case ERROR_GEN_FAILURE: return "A device attached to the system is not functioning.";
  case ERROR_INVALID_PARAMETER: return "The parameter is incorrect.";
  case ERROR_INSUFFICIENT_BUFFER: return "The data area passed to a system call is too small.";
  case ERROR_INVALID_NAME:
    return "The filename, directory name, or volume label syntax is incorrect.";
  case ERROR_INVALID_LEVEL: return "The system call level is not correct.";
  case ERROR_ALREADY_EXISTS: return "Cannot create a file when that file already exists.";
  case ERROR_INVALID_SERVICE_CONTROL: return "The requested control is not valid for this service.";
  case ERROR_SERVICE_REQUEST_TIMEOUT:
    return "The service did not respond to the start or control request in a timely fashion.";
  case ERROR_SERVICE_ALREADY_RUNNING: return "An instance of the service is already running.";
  case ERROR_INVALID_SERVICE_ACCOUNT:
    return "The account name is invalid or does not exist, or the password is invalid for the "
           "account name specified.";
  case ERROR_SERVICE_DOES_NOT_EXIST:
    return "The specified service does not exist as an installed service.";
  case ERROR_SERVICE_CANNOT_ACCEPT_CTRL:
    return "The service cannot accept control messages at this time.";
  case ERROR_SERVICE_NOT_ACTIVE: return "The service has not been started.";
  case ERROR_FAILED_SERVICE_CONTROLLER_CONNECT:
    return "The service process could not connect to the service controller.";
  case ERROR_DATABASE_DOES_NOT_EXIST: return "The database specified does not exist.";
  case ERROR_PROCESS_ABORTED: return "The process terminated unexpectedly.";
  case ERROR_SERVICE_LOGON_FAILED: return "The service did not start due to a logon failure.";
  case ERROR_SERVICE_MARKED_FOR_DELETE:
    return "The specified service has been marked for deletion.";
  case ERROR_SERVICE_EXISTS: return "The specified service already exists.";
  case ERROR_SERVICE_NOT_IN_EXE:
    return "The executable program that this service is configured to run in does not implement "
           "the service.";
  case RPC_S_SERVER_UNAVAILABLE: return "The RPC server is unavailable.";
  default: return nullptr;
  }
}

}  // namespace

DWORD WINAPI GetLastError()
{
  return lastError;
}

void WINAPI SetLastError(DWORD error)
{
  lastError = error;
}

// Only the system's message table is known here; inserts, sources and languages are not.
DWORD WINAPI FormatMessageW(DWORD flags, LPCVOID, DWORD messageId, DWORD, LPWSTR buffer, DWORD size,
                            void *)
{
  // Text is null both when the system table is not requested and when the id is unknown, and both
  // cases give the same error.
  const char *text = (flags & FORMAT_MESSAGE_FROM_SYSTEM) ? systemText(messageId) : nullptr;
  if (!text || !buffer) {
    // A known message with no buffer is a bad parameter; no message at all reads as not found.
    SetLastError(text ? ERROR_INVALID_PARAMETER : ERROR_FILE_NOT_FOUND);
    return 0;
  }
  const QString message = QString::fromLatin1(text);
  // size counts WCHARs including the terminator. "The parameter is incorrect." has 27 characters,
  // so it needs a size of at least 28, and a size of 27 fails with ERROR_INSUFFICIENT_BUFFER.
  if (DWORD(message.size()) + 1 > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Latin-1 maps each byte to one UTF-16 unit, so the units copy straight into the WCHAR buffer.
  const char16_t *units = reinterpret_cast<const char16_t *>(message.utf16());
  for (int i = 0; i < message.size(); ++i)
    buffer[i] = units[i];
  buffer[message.size()] = 0;
  // Returns the number of characters written, not counting the terminator.
  return DWORD(message.size());
}
