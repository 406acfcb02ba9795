#ifndef VELMOVPN_VPNCMDRUNNER_H
#define VELMOVPN_VPNCMDRUNNER_H

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

struct VpncmdRun {
  int exitCode = -1;
  QProcess::ExitStatus exitStatus = QProcess::NormalExit;
  QByteArray out;
  QByteArray err;
};

// Runs the built vpncmd against one state directory, every argument passed as it stands.
class VpncmdRunner {
 public:
  explicit VpncmdRunner(const QString &stateDir);

  VpncmdRun run(const QStringList &args) const;
  // "/CLIENT localhost /CMD" plus `command`, which is split at '|' into arguments.
  VpncmdRun cmd(const QString &command) const;
  // Status word of `account` in the CSV account list; empty when it is not listed.
  QString status(const QString &account) const;
  QProcess *start(const QStringList &args) const;

  void setEnv(const QString &name, const QString &value) { env.insert(name, value); }

 private:
  QProcessEnvironment env;
};

// Splits CSV text into lines of fields, undoing the quoting of fields that hold ',' or '"'.
QList<QStringList> parseCsv(const QString &text);

#endif
