/*
 * Gives code written for the platform's service manager, service dispatcher and event log the same
 * names, sizes and C linkage on other machines, so it compiles unchanged and a providing library
 * can export each function under its platform name. Each integer type has a fixed width, and each
 * record uses only those types, so the platform's field offsets hold. The two service handle types
 * point to distinct incomplete structs. Calls pass these handles along: OpenServiceW and
 * CreateServiceW take the manager handle that OpenSCManagerW returns, and the query, control and
 * delete functions take the service handle those return.
 */
#ifndef VELMOVPN_WINSVCTYPES_H
#define VELMOVPN_WINSVCTYPES_H

// The platform's service-control and event-log interface (its advapi32 share, and the last-error
// and message-text functions that kernel32 carries) for machines without it: the names, record
// layouts, constants and function types as the platform's own headers declare them. Wide
// characters are 16-bit as on the platform (wchar_t is 32-bit here), so every record keeps the
// platform's layout. Programs that load the functions at run time need only these declarations;
// a library that provides them defines the functions declared here.

#include <cstdint>

#define WINAPI
// The platform marks these as imported from its library; here they are what a library
// providing them exports.
#define WINADVAPI __attribute__((visibility("default")))

// A fixed 32 bits, where unsigned long would be 64 bits on LP64 machines and would shift every
// later field in the records below.
typedef std::uint32_t DWORD;
typedef std::uint16_t WORD;
typedef std::uint8_t BYTE;
// A plain int, so TRUE and FALSE below are ints, as they are on the platform.
typedef int BOOL;
typedef char16_t WCHAR;
typedef WCHAR *LPWSTR;
typedef const WCHAR *LPCWSTR;
typedef DWORD *LPDWORD;
typedef BYTE *LPBYTE;
typedef void *LPVOID;
typedef const void *LPCVOID;
// Unlike the service handles below, this one is untyped, so any pointer converts to it without a
// cast.
typedef void *HANDLE;
typedef void *PSID;

// A type declared but never defined gives a pointer type of its own, so passing a status handle
// where a manager or service handle is expected fails to compile.
struct SC_HANDLE__;
typedef SC_HANDLE__ *SC_HANDLE;
struct SERVICE_STATUS_HANDLE__;
typedef SERVICE_STATUS_HANDLE__ *SERVICE_STATUS_HANDLE;

typedef void(WINAPI *LPSERVICE_MAIN_FUNCTIONW)(DWORD argc, LPWSTR *argv);
typedef void(WINAPI *LPHANDLER_FUNCTION)(DWORD control);

// StartServiceCtrlDispatcherW reads an array of these, ended by an entry whose two fields are both
// null.
struct SERVICE_TABLE_ENTRYW {
  LPWSTR lpServiceName;
  LPSERVICE_MAIN_FUNCTIONW lpServiceProc;
};

// Seven DWORDs, 28 bytes, with no padding; ControlService and QueryServiceStatus fill one, and
// SetServiceStatus reads one.
struct SERVICE_STATUS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
};
typedef SERVICE_STATUS *LPSERVICE_STATUS;

// The same seven leading fields plus two more, 36 bytes in all; QueryServiceStatusEx writes it
// into its byte buffer at level SC_STATUS_PROCESS_INFO, so bufferSize must be at least that size.
struct SERVICE_STATUS_PROCESS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
  DWORD dwProcessId;
  DWORD dwServiceFlags;
};

// The string fields point into the caller's buffer after the record, so bytesNeeded from
// QueryServiceConfigW counts the strings as well as the record.
struct QUERY_SERVICE_CONFIGW {
  DWORD dwServiceType;
  DWORD dwStartType;
  DWORD dwErrorControl;
  LPWSTR lpBinaryPathName;
  LPWSTR lpLoadOrderGroup;
  DWORD dwTagId;
  LPWSTR lpDependencies;
  LPWSTR lpServiceStartName;
  LPWSTR lpDisplayName;
};
typedef QUERY_SERVICE_CONFIGW *LPQUERY_SERVICE_CONFIGW;

struct SERVICE_DESCRIPTIONW {
  LPWSTR lpDescription;
};

// Int-sized as on the platform; fixed here, so that any value a caller passes, valid or not,
// is one the service manager can read and refuse.
enum SC_ACTION_TYPE : int {
  SC_ACTION_NONE = 0,
  SC_ACTION_RESTART = 1,
  SC_ACTION_REBOOT = 2,
  SC_ACTION_RUN_COMMAND = 3
};

// An int-sized enum followed by a DWORD: 8 bytes per action.
struct SC_ACTION {
  SC_ACTION_TYPE Type;
  DWORD Delay;
};

// cActions is the number of entries lpsaActions points to.
struct SERVICE_FAILURE_ACTIONSW {
  DWORD dwResetPeriod;
  LPWSTR lpRebootMsg;
  LPWSTR lpCommand;
  DWORD cActions;
  SC_ACTION *lpsaActions;
};

constexpr BOOL FALSE = 0;
constexpr BOOL TRUE = 1;

// The platform's own numbers, so a value read from GetLastError compares directly against these.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_INVALID_LEVEL = 124;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_INVALID_SERVICE_CONTROL = 1052;
constexpr DWORD ERROR_SERVICE_REQUEST_TIMEOUT = 1053;
constexpr DWORD ERROR_SERVICE_ALREADY_RUNNING = 1056;
constexpr DWORD ERROR_INVALID_SERVICE_ACCOUNT = 1057;
constexpr DWORD ERROR_SERVICE_DOES_NOT_EXIST = 1060;
constexpr DWORD ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061;
constexpr DWORD ERROR_SERVICE_NOT_ACTIVE = 1062;
constexpr DWORD ERROR_FAILED_SERVICE_CONTROLLER_CONNECT = 1063;
constexpr DWORD ERROR_DATABASE_DOES_NOT_EXIST = 1065;
constexpr DWORD ERROR_PROCESS_ABORTED = 1067;
constexpr DWORD ERROR_SERVICE_LOGON_FAILED = 1069;
constexpr DWORD ERROR_SERVICE_MARKED_FOR_DELETE = 1072;
constexpr DWORD ERROR_SERVICE_EXISTS = 1073;
constexpr DWORD ERROR_SERVICE_NOT_IN_EXE = 1083;
constexpr DWORD RPC_S_SERVER_UNAVAILABLE = 1722;

constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
constexpr DWORD SC_MANAGER_CREATE_SERVICE = 0x0002;
constexpr DWORD SC_MANAGER_ENUMERATE_SERVICE = 0x0004;
constexpr DWORD SC_MANAGER_LOCK = 0x0008;
constexpr DWORD SC_MANAGER_QUERY_LOCK_STATUS = 0x0010;
// 0xF0000 of standard rights plus 0x3F of manager rights, which covers all five manager bits
// above, since together they make 0x1F.
constexpr DWORD SC_MANAGER_ALL_ACCESS = 0xF003F;

constexpr DWORD SERVICE_QUERY_CONFIG = 0x0001;
constexpr DWORD SERVICE_CHANGE_CONFIG = 0x0002;
constexpr DWORD SERVICE_QUERY_STATUS = 0x0004;
constexpr DWORD SERVICE_ENUMERATE_DEPENDENTS = 0x0008;
constexpr DWORD SERVICE_START = 0x0010;
constexpr DWORD SERVICE_STOP = 0x0020;
constexpr DWORD SERVICE_PAUSE_CONTINUE = 0x0040;
constexpr DWORD SERVICE_INTERROGATE = 0x0080;
constexpr DWORD SERVICE_USER_DEFINED_CONTROL = 0x0100;
constexpr DWORD DELETE = 0x10000;
constexpr DWORD READ_CONTROL = 0x20000;
// 0xF0000 plus 0x1FF, the nine service bits above, which add up to 0x1FF; DELETE and READ_CONTROL
// fall within 0xF0000.
constexpr DWORD SERVICE_ALL_ACCESS = 0xF01FF;

constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x10;
constexpr DWORD SERVICE_INTERACTIVE_PROCESS = 0x100;
constexpr DWORD SERVICE_AUTO_START = 2;
constexpr DWORD SERVICE_DEMAND_START = 3;
constexpr DWORD SERVICE_ERROR_NORMAL = 1;

// Values for dwCurrentState, running from 1 to 7; they are counted values, not bits.
constexpr DWORD SERVICE_STOPPED = 1;
constexpr DWORD SERVICE_START_PENDING = 2;
constexpr DWORD SERVICE_STOP_PENDING = 3;
constexpr DWORD SERVICE_RUNNING = 4;
constexpr DWORD SERVICE_CONTINUE_PENDING = 5;
constexpr DWORD SERVICE_PAUSE_PENDING = 6;
constexpr DWORD SERVICE_PAUSED = 7;

// Bits that are ORed into dwControlsAccepted, unlike the control codes below: shutdown is accepted
// with 0x4 but arrives as 5.
constexpr DWORD SERVICE_ACCEPT_STOP = 0x1;
constexpr DWORD SERVICE_ACCEPT_PAUSE_CONTINUE = 0x2;
constexpr DWORD SERVICE_ACCEPT_SHUTDOWN = 0x4;

// The code a handler receives and that ControlService sends.
constexpr DWORD SERVICE_CONTROL_STOP = 1;
constexpr DWORD SERVICE_CONTROL_PAUSE = 2;
constexpr DWORD SERVICE_CONTROL_CONTINUE = 3;
constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;
constexpr DWORD SERVICE_CONTROL_SHUTDOWN = 5;

constexpr DWORD SERVICE_CONFIG_DESCRIPTION = 1;
constexpr DWORD SERVICE_CONFIG_FAILURE_ACTIONS = 2;
// All 32 bits set.
constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr DWORD SC_STATUS_PROCESS_INFO = 0;

constexpr WORD EVENTLOG_SUCCESS = 0;
constexpr WORD EVENTLOG_ERROR_TYPE = 1;
constexpr WORD EVENTLOG_WARNING_TYPE = 2;
constexpr WORD EVENTLOG_INFORMATION_TYPE = 4;

// Bits that are ORed into FormatMessageW's flags; with FROM_SYSTEM, messageId is an error code
// such as one returned by GetLastError.
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x200;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x1000;

extern "C" {

WINADVAPI SC_HANDLE WINAPI OpenSCManagerW(LPCWSTR machineName, LPCWSTR databaseName,
                                          DWORD desiredAccess);
WINADVAPI SC_HANDLE WINAPI OpenServiceW(SC_HANDLE manager, LPCWSTR serviceName,
                                        DWORD desiredAccess);
WINADVAPI SC_HANDLE WINAPI CreateServiceW(SC_HANDLE manager, LPCWSTR serviceName,
                                          LPCWSTR displayName, DWORD desiredAccess,
                                          DWORD serviceType, DWORD startType, DWORD errorControl,
                                          LPCWSTR binaryPathName, LPCWSTR loadOrderGroup,
                                          LPDWORD tagId, LPCWSTR dependencies,
                                          LPCWSTR serviceStartName, LPCWSTR password);
WINADVAPI BOOL WINAPI DeleteService(SC_HANDLE service);
WINADVAPI BOOL WINAPI CloseServiceHandle(SC_HANDLE handle);
WINADVAPI BOOL WINAPI StartServiceW(SC_HANDLE service, DWORD argc, LPCWSTR *argv);
WINADVAPI BOOL WINAPI ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status);
WINADVAPI BOOL WINAPI QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status);
WINADVAPI BOOL WINAPI QueryServiceStatusEx(SC_HANDLE service, DWORD infoLevel, LPBYTE buffer,
                                           DWORD bufferSize, LPDWORD bytesNeeded);
WINADVAPI BOOL WINAPI QueryServiceConfigW(SC_HANDLE service, LPQUERY_SERVICE_CONFIGW config,
                                          DWORD bufferSize, LPDWORD bytesNeeded);
WINADVAPI BOOL WINAPI QueryServiceConfig2W(SC_HANDLE service, DWORD infoLevel, LPBYTE buffer,
                                           DWORD bufferSize, LPDWORD bytesNeeded);
WINADVAPI BOOL WINAPI ChangeServiceConfig2W(SC_HANDLE service, DWORD infoLevel, LPVOID info);

WINADVAPI BOOL WINAPI StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW *table);
// The handle returned here is the one SetServiceStatus takes.
WINADVAPI SERVICE_STATUS_HANDLE WINAPI RegisterServiceCtrlHandlerW(LPCWSTR serviceName,
                                                                   LPHANDLER_FUNCTION handler);
WINADVAPI BOOL WINAPI SetServiceStatus(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status);

WINADVAPI HANDLE WINAPI RegisterEventSourceW(LPCWSTR serverName, LPCWSTR sourceName);
// numStrings is the number of entries in strings; dataSize is the byte length of rawData.
WINADVAPI BOOL WINAPI ReportEventW(HANDLE eventLog, WORD type, WORD category, DWORD eventId,
                                   PSID userSid, WORD numStrings, DWORD dataSize, LPCWSTR *strings,
                                   LPVOID rawData);
WINADVAPI BOOL WINAPI DeregisterEventSource(HANDLE eventLog);

// Kernel32's share of the interface: the per-thread last error and the system's error texts.
WINADVAPI DWORD WINAPI GetLastError();
// The value is kept per thread, so a GetLastError call sees only what the same thread's last
// failing call left.
WINADVAPI void WINAPI SetLastError(DWORD error);
WINADVAPI DWORD WINAPI FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId,
                                      DWORD languageId, LPWSTR buffer, DWORD size, void *arguments);
}

#endif
