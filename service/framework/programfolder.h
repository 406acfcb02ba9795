#ifndef VELMOVPN_PROGRAMFOLDER_H
#define VELMOVPN_PROGRAMFOLDER_H

#include <QString>
#include <QStringList>

// The folder a service program runs from, judged before the service is installed and whenever
// it starts. The service runs as the system account the program, the programs it launches from
// beside itself and every library it loads from there; an account that may change any of them,
// or rename a folder on their way, gets the system account's rights. So the folder, each folder
// above it up to the root, the program, the `companions` that exist beside it and every library
// beside it may be changed by the trusted accounts alone (WriteAccess).
class ProgramFolder {
 public:
  explicit ProgramFolder(const QString &programPath, const QStringList &companions = {});

  bool isSafe() const { return unsafe.isEmpty(); }
  // The first path that others may change, and why; empty when there is none.
  QString unsafePath() const { return unsafe; }
  QString reason() const { return why; }

 private:
  bool check(const QString &path, int kind);

  QString unsafe;
  QString why;
};

#endif
