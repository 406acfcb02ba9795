#ifndef VELMOVPN_MANAGERCOMMANDLINE_H
#define VELMOVPN_MANAGERCOMMANDLINE_H

#include <QStringList>

// What the manager's command line asks for.
struct ManagerOptions {
  int port = 0;
  bool deleteAll = false;
};

// Parses the manager's command line. Help and version end the program here with exit code 0;
// their texts and the error messages go out through the console writer, as the toolkit's
// own printing would turn the Russian texts into question marks on a Windows console and shows
// a message box instead when the program has no console window.
class ManagerCommandLine {
 public:
  // False, after a message on standard error, when the arguments cannot be served: malformed
  // options, or a port that no port can have.
  static bool parse(const QStringList &arguments, ManagerOptions *options);
};

#endif
