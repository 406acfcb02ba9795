#ifndef VELMOVPN_LOGFOLDER_H
#define VELMOVPN_LOGFOLDER_H

#include <QString>

class QByteArray;

// A folder that a service's log files may be written into, and the link-safe way to write them.
// The service runs with full rights and logs text that callers control, so a folder that another
// account may change is never used: that account could swap the log file for a link to any
// other file, which the service would then append to. A folder is used only when it is no link
// or junction, is owned by the Administrators group, the system account or the account the
// service runs as, and no other account may add, remove or change its entries (WriteAccess); a
// file in it only when it is a plain file with a single name (a link is refused, a hard link
// too). The folder stays open while this object lives, so it cannot be swapped meanwhile, and
// every file is opened, sized and renamed relative to that open folder, never by its path, and
// never through a reparse point or link.
class LogFolder {
 public:
  enum State { Usable, Missing, Refused };

  explicit LogFolder(const QString &path);
  LogFolder(const LogFolder &) = delete;
  LogFolder &operator=(const LogFolder &) = delete;
  ~LogFolder();

  State state() const;
  // Why the folder, or a file in it, was refused; empty when nothing was.
  QString refusal() const;

  // Appends to the file `name`, created when missing; false when nothing was written.
  bool append(const QString &name, const QByteArray &bytes);
  // The size of the file `name`; 0 when there is none.
  qint64 size(const QString &name) const;
  // Puts the file `from` in the place of `to`, replacing it.
  bool rename(const QString &from, const QString &to);

 private:
  const QString path;
  State folderState = Missing;
  QString refusalText;
  qintptr handle = -1;
};

#endif
