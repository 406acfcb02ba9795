#ifndef VELMOVPN_MANAGERCOMMANDLINE_H
#define VELMOVPN_MANAGERCOMMANDLINE_H

#include <QStringList>

// What the manager's command line asks for.
struct ManagerOptions {
  int port = 0;
  bool deleteAll = false;
};

// Parses the manager's command line. The parser itself ends the program for help, version and
// malformed options; a port that no port can have is reported here instead.
class ManagerCommandLine {
 public:
  // False, after a message on standard error, when the arguments cannot be served.
  static bool parse(const QStringList &arguments, ManagerOptions *options);
};

#endif
