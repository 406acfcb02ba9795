#ifndef VELMOVPN_FAKESERVICEAPI_H
#define VELMOVPN_FAKESERVICEAPI_H

#include "serviceapi.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <mutex>

// Recording stand-ins for the resolved service-control functions, for tests that drive the
// service host's logic inside the test process. While one exists, the process-wide function
// table points at it; the service database it pretends to hold is one service at most.
class FakeServiceApi {
 public:
  struct CreateCall {
    QString name;
    QString displayName;
    DWORD access = 0;
    DWORD type = 0;
    DWORD startType = 0;
    DWORD errorControl = 0;
    QString binaryPath;
    bool hasAccount = false;
    QString account;
    bool hasPassword = false;
    QString password;
  };

  FakeServiceApi();
  FakeServiceApi(const FakeServiceApi &) = delete;
  FakeServiceApi &operator=(const FakeServiceApi &) = delete;
  ~FakeServiceApi();

  static FakeServiceApi *current();

  // What the fake service manager answers.
  bool installed = false;
  bool createFails = false;
  DWORD serviceState = SERVICE_STOPPED;
  BOOL controlResult = TRUE;
  DWORD controlState = SERVICE_STOP_PENDING;
  BOOL startResult = TRUE;
  DWORD dispatcherError = 0;
  QStringList dispatcherArguments;
  // Controls the fake dispatcher delivers, in order, once the service runs.
  QList<DWORD> script;

  // What the code under test did.
  QList<DWORD> managerAccess;
  QList<DWORD> serviceAccess;
  int openHandles = 0;
  QList<CreateCall> creates;
  QStringList descriptions;
  QList<DWORD> controls;
  int queries = 0;
  QList<QStringList> starts;
  QList<SERVICE_STATUS> statuses;
  QStringList events;
  QList<WORD> eventTypes;
  QList<DWORD> statusesAfterControls;
  bool dispatcherReturned = false;
  // Set when a report of SERVICE_STOPPED had to wait for a handler that did not return.
  bool stopReportBlocked = false;

  std::mutex mutex;
  std::condition_variable changed;
  LPHANDLER_FUNCTION handler = nullptr;
  // Held by the dispatcher while a handler runs, and taken by a report of SERVICE_STOPPED, as
  // the platform's dispatcher does (Wine's holds its lock around the handler): a stop report
  // made while the handler waits on the reporter would never return.
  std::recursive_timed_mutex dispatcherLock;
};

// Runs the service host's command line inside this process, as its entry would.
int runServiceHost(const QStringList &arguments);

#endif
