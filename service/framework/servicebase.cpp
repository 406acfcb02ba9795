/*
 * Implements the service base: the command-line actions, installation, and running under the
 * service manager. The constructor records the single live instance and decodes the arguments.
 * exec reads the first argument after the program as an action. It either administers the
 * installed service through d->controller or runs the program in the foreground. Failing both, it
 * hands over to startService. startService publishes a status record in d->sys and
 * ServiceSysPrivate::current and starts a HandlerThread, then waits on the record's start
 * semaphore. Only then does it build the application through the subclass's createApplication, run
 * its event loop and tear everything down in a fixed order.
 */
#include "servicebase.h"

#include "argumentvector.h"
#include "consoleoutput.h"
#include "handlerthread.h"
#include "platformpaths.h"
#include "programfolder.h"
#include "serviceapi.h"
#include "serviceappeventfilter.h"
#include "servicebaseprivate.h"
#include "servicecontrollerhandler.h"
#include "servicehandles.h"
#include "servicelog.h"
#include "servicestarter.h"
#include "servicesysprivate.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QStringList>
#include <QTimer>
#include <QVector>

namespace {

// checkedName cuts longer names to this length, e.g. a 300-character name keeps its first 255.
const int MaxNameLength = 255;
// How long startService waits, 20 s, for the handler thread to release the start semaphore before
// giving up.
const int StartTimeoutMs = 20000;
// After the event loop ends, the handler thread gets at most this long to finish before it is left
// running.
const unsigned long DispatcherExitWaitMs = 1000;

// Set by every constructor and cleared by every destructor, so with two objects the later one wins
// and either destructor empties it.
ServiceBase *liveService = nullptr;

// What the service manager runs. Windows reads the registered path as a command line: left
// unquoted, "C:\Program Files\..." would first run a C:\Program.exe, put there by anyone who may
// write to C:\, with the service's rights.
QString registeredCommand(const QString &program)
{
#ifdef Q_OS_WIN
  return QLatin1Char('"') + program + QLatin1Char('"');
#else
  // Elsewhere the path is registered exactly as it is.
  return program;
#endif
}

// Not checked, like the description: the service is installed either way.
void registerRecovery(SC_HANDLE service, const QList<int> &restartDelaysMs, int resetSeconds)
{
  // An empty list registers no failure actions at all.
  if (restartDelaysMs.isEmpty())
    return;
  QVector<SC_ACTION> actions;
  // One restart action per delay, in order: {1000, 5000} restarts after 1 s on the first failure
  // and after 5 s on the second.
  for (int delay : restartDelaysMs)
    actions.append(SC_ACTION{SC_ACTION_RESTART, DWORD(delay)});
  // The failure count returns to zero after resetSeconds. There is no reboot message and no
  // command to run.
  SERVICE_FAILURE_ACTIONSW failure = {DWORD(resetSeconds), nullptr, nullptr, DWORD(actions.size()),
                                      actions.data()};
  serviceApi().ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure);
}

QString checkedName(const QString &name)
{
  QString result = name;
  if (result.size() > MaxNameLength) {
    qWarning("Service: 'name' is longer than 255 characters.");
    result.truncate(MaxNameLength);
  }
  if (result.contains(QLatin1Char('\\'))) {
    qWarning("Service: 'name' contains backslashes '\\'.");
    result.replace(QLatin1Char('\\'), QChar(0));
  }
  return result;
}

// The service name and the program path may hold any character: they reach the console whole,
// never through an 8-bit code page.
void printOut(const QString &text)
{
  ConsoleOutput::print(stdout, text);
}

void printError(const QString &text)
{
  ConsoleOutput::print(stderr, text);
}

// Where the service should be installed from instead; said in the user's language, as the
// administrator who meets it is one of the product's users.
#ifdef Q_OS_WIN
const char UnsafeFolderText[] =
    "Служба не установлена: изменить %1 может не только администратор, а служба запускает "
    "программы из этой папки с правами системы. Установите программу её пакетом MSI (в "
    "C:\\Program Files) или распакуйте архив в папку внутри C:\\Program Files и "
    "запустите установку оттуда.\n";
#else
// %1 is filled with the unsafe path that ProgramFolder found.
const char UnsafeFolderText[] =
    "Служба не установлена: изменить %1 может не только администратор, а служба запускает "
    "программы из этой папки с правами системы. Сделайте владельцем root и уберите право записи "
    "для группы и остальных (chown root:root, chmod go-w) или перенесите программу в такую "
    "папку и запустите установку оттуда.\n";
#endif

// %1 is filled with the program's first argument.
const char Usage[] =
    "\n%1 -[i|u|e|t|p|r|c|v|h]\n"
    "\t-i(nstall) [account] [password]\t: Install the service, optionally using given account "
    "and password\n"
    "\t-u(ninstall)\t: Uninstall the service.\n"
    "\t-e(xec)\t\t: Run as a regular application. Useful for debugging.\n"
    "\t-t(erminate)\t: Stop the service.\n"
    "\t-p(ause)\t: Pause the service.\n"
    "\t-r(esume)\t: Resume a paused service.\n"
    "\t-c(ommand) num\t: Send command code num to the service.\n"
    "\t-v(ersion)\t: Print version and status information.\n"
    "\t-h(elp)   \t: Show this help\n"
    "\tNo arguments\t: Start the service.\n";

}  // namespace

ServiceBasePrivate::ServiceBasePrivate(ServiceBase *owner, const QString &name)
    : owner(owner), controller(name)
{
}

ServiceBase::ServiceBase(int argc, char **argv, const QString &name)
{
  // instance() returns this object from here on, also while the members below are being set up.
  liveService = this;
  d = new ServiceBasePrivate(this, checkedName(name));
  d->args = ArgumentVector::decode(argc, argv);
  // The log may have been refused before there was a service to name the event source.
  ServiceLog::reportRefusal();
}

ServiceBase::~ServiceBase()
{
  delete d;
  liveService = nullptr;
}

QString ServiceBase::serviceName() const
{
  return d->controller.serviceName();
}

QString ServiceBase::serviceDescription() const
{
  return d->serviceDescription;
}

void ServiceBase::setServiceDescription(const QString &description)
{
  d->serviceDescription = description;
}

ServiceBase::StartupType ServiceBase::startupType() const
{
  return d->startupType;
}

void ServiceBase::setStartupType(StartupType type)
{
  d->startupType = type;
}

ServiceBase::ServiceFlags ServiceBase::serviceFlags() const
{
  return d->serviceFlags;
}

void ServiceBase::setServiceFlags(ServiceFlags flags)
{
  // Unchanged flags do nothing. While no run is in progress (d->sys null), the flags are only
  // stored for the next start.
  if (d->serviceFlags == flags)
    return;
  d->serviceFlags = flags;
  if (!d->sys)
    return;
  // Under the record's mutex, the accepted controls are recomputed and the current state is
  // reported again, so the manager learns the new set.
  QMutexLocker locker(&d->sys->mutex);
  d->sys->status.dwControlsAccepted = ServiceSysPrivate::acceptedControls(flags);
  d->sys->setStatus(d->sys->status.dwCurrentState);
}

void ServiceBase::setRecovery(const QList<int> &restartDelaysMs, int resetPeriodSeconds)
{
  // Only stored here; install passes them to registerRecovery.
  d->restartDelaysMs = restartDelaysMs;
  d->recoveryResetSeconds = resetPeriodSeconds;
}

void ServiceBase::setCompanionFiles(const QStringList &names)
{
  d->companionFiles = names;
}

bool ServiceBase::programFolderIsSafe(QString *unsafePath, QString *reason) const
{
  // Judged afresh on each call from the executable's current path and the companion names.
  const ProgramFolder folder(filePath(), d->companionFiles);
  if (unsafePath)
    *unsafePath = folder.unsafePath();
  if (reason)
    *reason = folder.reason();
  return folder.isSafe();
}

// An administrator may have chosen the folder knowingly: the service starts anyway.
void ServiceBase::warnOfUnsafeProgramFolder()
{
  QString unsafePath;
  QString reason;
  if (programFolderIsSafe(&unsafePath, &reason))
    return;
  // Only an event-log warning; nothing is refused.
  logMessage(QStringLiteral("The service runs programs from a folder that accounts other than "
                            "the system account and the Administrators may change: %1 (%2). "
                            "Install it with its package into the Program Files folder.")
                 .arg(unsafePath, reason),
             Warning);
}

ServiceBase *ServiceBase::instance()
{
  return liveService;
}

void ServiceBase::stop() {}

void ServiceBase::shutdown()
{
  // By default a system shutdown is treated like a stop.
  stop();
}

void ServiceBase::pause() {}

void ServiceBase::resume() {}

void ServiceBase::processCommand(int) {}

int ServiceBase::exec()
{
  const QStringList &args = d->args;
  const QString name = serviceName();
  // args[0] is the program. With no second argument, or any unmatched one, control falls through
  // to startService.
  const QString action = args.size() > 1 ? args.at(1) : QString();
  auto is = [&action](const char *shortForm, const char *longForm) {
    return action == QLatin1String(shortForm) || action == QLatin1String(longForm);
  };

  if (is("-i", "-install")) {
    if (d->controller.isInstalled()) {
      printError(QStringLiteral("The service %1 is already installed\n").arg(name));
      // Already being installed is reported but still counts as success.
      return 0;
    }
    QString unsafePath;
    if (!programFolderIsSafe(&unsafePath, nullptr)) {
      printError(QString::fromUtf8(UnsafeFolderText).arg(unsafePath));
      // Returns 1 and installs nothing; the administrator is told where to install from instead.
      return 1;
    }
    const QString account = args.size() > 2 ? args.at(2) : QString();
    const QString password = args.size() > 3 ? args.at(3) : QString();
    // A missing account or password is passed on as empty, which install treats as the system
    // account.
    if (!install(account, password)) {
      printError(QStringLiteral("The service %1 could not be installed\n").arg(name));
      return -1;
    }
    printOut(QStringLiteral("The service %1 has been installed under: %2\n").arg(name, filePath()));
    return 0;
  }
  if (is("-u", "-uninstall")) {
    if (!d->controller.isInstalled()) {
      printError(QStringLiteral("The service %1 is not installed\n").arg(name));
      return 0;
    }
    if (!d->controller.uninstall()) {
      printError(QStringLiteral("The service %1 could not be uninstalled\n").arg(name));
      return -1;
    }
    printOut(QStringLiteral("The service %1 has been uninstalled.\n").arg(name));
    return 0;
  }
  if (is("-v", "-version")) {
    printOut(QStringLiteral("The service\n\t%1\n\t%2\n\n").arg(name, args.at(0)));
    printOut(d->controller.isInstalled() ? QStringLiteral("is installed")
                                         : QStringLiteral("is not installed"));
    printOut(d->controller.isRunning() ? QStringLiteral(" and running\n\n")
                                       : QStringLiteral(" and not running\n\n"));
    return 0;
  }
  if (is("-e", "-exec")) {
    QStringList arguments = args;
    // Drops the action, so "prog -e x" runs the application with "prog x".
    arguments.removeAt(1);
    const int result = runForeground(arguments);
    // -1 comes from runForeground when no application object was created.
    if (result == -1)
      errnoWarning(lastSystemError(), "The service could not be executed.");
    return result;
  }
  if (is("-t", "-terminate")) {
    if (!d->controller.stop())
      errnoWarning(lastSystemError(), "The service could not be stopped.");
    return 0;
  }
  if (is("-p", "-pause")) {
    d->controller.pause();
    return 0;
  }
  if (is("-r", "-resume")) {
    d->controller.resume();
    return 0;
  }
  if (is("-c", "-command")) {
    // A missing or non-numeric number sends command 0, since toInt gives 0.
    d->controller.sendCommand(args.size() > 2 ? args.at(2).toInt() : 0);
    return 0;
  }
  if (is("-h", "-help")) {
    printOut(QString::fromLatin1(Usage).arg(args.value(0)));
    return 0;
  }
  // Every unmatched action lands here, and a failed start returns -4.
  if (!startService()) {
    printError(QStringLiteral("The service %1 could not start\n").arg(name));
    return -4;
  }
  return 0;
}

int ServiceBase::runForeground(const QStringList &arguments)
{
  // The vector is local so its argc and argv outlive the application, which is deleted before this
  // function returns.
  ArgumentVector vector(arguments);
  createApplication(vector.argc(), vector.argv());
  if (!QCoreApplication::instance())
    return -1;
  auto *starter = new ServiceStarter(d);
  // The zero timer runs slotStart once the event loop has begun.
  QTimer::singleShot(0, starter, &ServiceStarter::slotStart);
  const int result = executeApplication();
  // The application goes first, which also empties the guarded pointer in Service, and the starter
  // after it.
  delete QCoreApplication::instance();
  delete starter;
  return result;
}

bool ServiceBase::install(const QString &account, const QString &password)
{
  ServiceHandles handles(SC_MANAGER_ALL_ACCESS);
  if (!handles.manager())
    return false;

  // Any startup type other than AutoStartup registers a demand start.
  const DWORD startType = d->startupType == AutoStartup ? SERVICE_AUTO_START : SERVICE_DEMAND_START;
  QString user = account;
  QString secret = password;
  DWORD type = SERVICE_WIN32_OWN_PROCESS;
  // A bare account name is made local: "svc" becomes ".\svc", while "DOMAIN\svc" stays as it is.
  if (!user.isEmpty() && !user.contains(QLatin1Char('\\')))
    user.prepend(QLatin1String(".\\"));
  // An empty account, or e.g. "LocalSystem" (turned into ".\LocalSystem" above), runs as the
  // system account. It passes no account or password and adds the interactive flag.
  if (user.isEmpty() || user.endsWith(QLatin1String("\\LocalSystem"))) {
    user.clear();
    secret.clear();
    type |= SERVICE_INTERACTIVE_PROCESS;
  }
  const QString name = serviceName();
  const QString program = registeredCommand(filePath());
  // The display name equals the service name. No load-order group, tag or dependencies are given.
  handles.adoptService(
      serviceApi().CreateServiceW(handles.manager(), toWide(name), toWide(name), SERVICE_ALL_ACCESS,
                                  type, startType, SERVICE_ERROR_NORMAL, toWide(program), nullptr,
                                  nullptr, nullptr, user.isEmpty() ? nullptr : toWide(user),
                                  secret.isEmpty() ? nullptr : toWide(secret)));
  if (!handles.service())
    return false;
  // The description's result is not checked; the service counts as installed either way.
  if (!d->serviceDescription.isEmpty()) {
    SERVICE_DESCRIPTIONW description = {const_cast<LPWSTR>(toWide(d->serviceDescription))};
    serviceApi().ChangeServiceConfig2W(handles.service(), SERVICE_CONFIG_DESCRIPTION, &description);
  }
  registerRecovery(handles.service(), d->restartDelaysMs, d->recoveryResetSeconds);
  return true;
}

QString ServiceBase::filePath()
{
  return PlatformPaths::executableFilePath();
}

bool ServiceBase::startService()
{
  // The record is published in both places before the thread starts; discardRecord undoes all
  // three steps.
  ServiceSysPrivate *sys = new ServiceSysPrivate(d->serviceFlags);
  d->sys = sys;
  ServiceSysPrivate::current = sys;
  auto discardRecord = [this, sys]() {
    ServiceSysPrivate::current = nullptr;
    d->sys = nullptr;
    delete sys;
  };
  // Without the functions there is no thread and no record, and exec reports that the service
  // could not start.
  if (!resolveServiceApi()) {
    discardRecord();
    return false;
  }
  auto *thread = new HandlerThread;
  thread->start();
  // On a time-out the dispatcher may still call in later: the thread and the record are left
  // alive for the rest of the process.
  if (!sys->startSemaphore.tryAcquire(1, StartTimeoutMs))
    return false;

  // When the thread did not succeed, it is joined and the record dropped. If its console flag is
  // set, the installed service is asked to start with the arguments after the program name;
  // otherwise the result is false.
  if (!thread->success) {
    thread->wait();
    const bool console = thread->console;
    delete thread;
    discardRecord();
    return console && d->controller.start(d->args.mid(1));
  }

  // The program folder is judged only once the service is running under the manager, and only
  // warned about.
  warnOfUnsafeProgramFolder();
  // The application gets the arguments the manager passed in. The vector stays alive until return,
  // after the application is deleted.
  ArgumentVector arguments(sys->serviceArgs);
  createApplication(arguments.argc(), arguments.argv());
  if (!QCoreApplication::instance())
    return false;
  // The logoff filter is installed only if an event dispatcher exists.
  if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance())
    dispatcher->installNativeEventFilter(ServiceAppEventFilter::instance());
  sys->controllerHandler = new ServiceControllerHandler(sys);
  // Released only once the application, the filter and the controller handler all exist.
  sys->startSemaphore2.release();

  const int result = executeApplication();
  // The event loop's exit code becomes the service's stopped status.
  sys->reportStopped(DWORD(result));
  if (thread->isRunning())
    thread->wait(DispatcherExitWaitMs);
  // The controller handler is deleted before the application it was created alongside.
  delete sys->controllerHandler;
  sys->controllerHandler = nullptr;
  delete QCoreApplication::instance();
  // d->sys is cleared here, but ServiceSysPrivate::current keeps pointing at the record.
  if (!thread->isFinished()) {
    // The dispatcher may still hand in a control, which finds the record's controls ended: the
    // thread and the record stay for the rest of the process.
    d->sys = nullptr;
    return true;
  }
  delete thread;
  discardRecord();
  return true;
}

void ServiceBase::logMessage(const QString &message, MessageType type, int id, uint category,
                             const QByteArray &data)
{
  // When the functions are missing, nothing is logged.
  if (!resolveServiceApi())
    return;
  WORD eventType;
  switch (type) {
  case Error: eventType = EVENTLOG_ERROR_TYPE; break;
  case Warning: eventType = EVENTLOG_WARNING_TYPE; break;
  case Information: eventType = EVENTLOG_INFORMATION_TYPE; break;
  // Any other type is logged as a success event.
  default: eventType = EVENTLOG_SUCCESS; break;
  }
  // An event source is registered for each message under the service name and released right
  // after.
  HANDLE source = serviceApi().RegisterEventSourceW(nullptr, toWide(serviceName()));
  if (!source)
    return;
  const WCHAR *strings[1] = {toWide(message)};
  // One string is sent. Raw data is attached only when given, and the category is cut to 16 bits.
  serviceApi().ReportEventW(source, eventType, WORD(category), DWORD(id), nullptr, 1,
                            DWORD(data.size()), strings,
                            data.isEmpty() ? nullptr : const_cast<char *>(data.constData()));
  serviceApi().DeregisterEventSource(source);
}
