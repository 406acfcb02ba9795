#ifndef VELMOVPN_COMMANDRUNNER_H
#define VELMOVPN_COMMANDRUNNER_H

#include <QString>
#include <QStringList>

class FilledCommand;
class QProcess;

// What one outside command left behind. `started` is false when the program could not be run
// at all (missing, not executable, no descriptors left), which an empty output cannot tell.
struct CommandOutput {
  bool started = false;
  QString output;
  QString error;
};

// The command templates and the runner that executes one command line at a time, synchronously,
// logging the line, its output and its errors.
class CommandRunner {
 public:
  // Fixed underlying type: any int names a CmdType, and getCmd answers the ones it does not know.
  enum CmdType : int {
    Vpncmd,
    VpncmdCsv,
    AccountListCsv,
    AccountDelete,
    AccountCreate,
    AccountPasswordSet,
    AccountUsernameSet,
    AccountSet,
    AccountConnect,
    AccountDisconnect,
    AccountList,
    RemoteDisable,
    NicDelete,
    NicCreate,
    NicList,
    DhclientStop,
    RouteAdd,
    RouteDelete
  };

  static const int DefaultTimeoutMs = 30000;

  // `toolDir` is the directory that holds vpncmd; `timeoutMs` is how long one outside command
  // may run before it is killed.
  explicit CommandRunner(const QString &toolDir, int timeoutMs = DefaultTimeoutMs);

  QString getCmd(CmdType type) const;
  // `command` filled from its template and put into the plain vpncmd line.
  FilledCommand vpncmd(CmdType command, const QStringList &values = {}, int secret = -1) const;
  // A template without the vpncmd wrapper, filled.
  FilledCommand filled(CmdType command, const QStringList &values = {}) const;

  QString runCmd(const FilledCommand &command);
  CommandOutput run(const FilledCommand &command);
  // Logs `tag` and runs one vpncmd command: the body of every single-step operation.
  bool runStep(const QString &tag, CmdType command, const QStringList &values = {},
               int secret = -1);

  // The log lines of one run, before it and after it, and what an ended process left behind:
  // shared with the commands that run beside the event loop rather than inside a request.
  static void logCommand(const FilledCommand &command);
  static CommandOutput collect(QProcess *process);
  // processError is empty for a program that was never started because this system lacks it.
  static void logOutcome(const FilledCommand &command, const CommandOutput &result,
                         const QString &processError);

 private:
  QString cmdPrefix;
  QString cmdSuffix;
  int cmdTimeoutMs;
};

#endif
