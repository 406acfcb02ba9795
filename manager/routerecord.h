#ifndef VELMOVPN_ROUTERECORD_H
#define VELMOVPN_ROUTERECORD_H

#include <QMap>
#include <QString>
#include <QStringList>

// The routes each connection has added, kept on disk: a manager that crashed or was restarted
// while connected must still be able to remove them. Kept owner-only in the manager's data
// folder, since whoever could write it would choose what the manager deletes.
class RouteRecord {
 public:
  explicit RouteRecord(const QString &path);

  // $VELMOVPN_DATA_DIR when set, else the program's own local data folder (on Windows the
  // system account's profile, where the service runs).
  static QString defaultDataDir();
  static QString defaultPath();

  QString path() const;
  // Connection number to destinations; empty when there is no record. A record that cannot be
  // read is logged and counts as empty.
  QMap<int, QStringList> load() const;
  // An empty map removes the record. False (logged) when it cannot be written.
  bool save(const QMap<int, QStringList> &routes) const;

 private:
  QString filePath;
};

#endif
