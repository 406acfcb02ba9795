#ifndef VELMOVPN_ROUTEDOCUMENT_H
#define VELMOVPN_ROUTEDOCUMENT_H

#include <QList>
#include <QString>

struct RouteEntry {
  // The entry's "net" exactly as the document gives it.
  QString destination;
  // Only an accepted entry may reach a route command.
  bool accepted = false;
  // For a refused entry: the one log line that names it.
  QString reason;
};

// The route list a route-configuration server hands out: one gateway and the destinations to
// route through it. Entries whose "net" does not split into exactly two parts at "/" are left
// out without a word; the others are kept in document order and checked, because their text
// ends up as arguments of the system's route command.
struct RouteDocument {
  // False when the text is not JSON; then nothing else is filled in.
  bool valid = false;
  QString gateway;
  QList<RouteEntry> routes;

  static RouteDocument parse(const QString &content);
};

#endif
