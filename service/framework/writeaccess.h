#ifndef VELMOVPN_WRITEACCESS_H
#define VELMOVPN_WRITEACCESS_H

#include <QString>

// Whether an account other than the trusted ones may change a file or folder that a service
// running as the system account relies on. Trusted are the system account, the Administrators
// group, TrustedInstaller and `own` (the account the program runs as), and the owner when it is
// one of those; an owner that is not may always rewrite the access rules, so it is not trusted
// at all. Where the platform keeps access control lists, every rule that allows a change counts;
// elsewhere the mode bits stand for them: root and its group for the system account and the
// Administrators, and the write bits of group and others for everyone else.
namespace WriteAccess {

enum Kind {
  // Above the folder in question: only renaming or removing what lies inside counts, since
  // every user may create folders at the root of a system drive (and in /tmp).
  Parent,
  // A folder whose entries are used by name: adding one counts too (a planted DLL, say).
  Folder,
  File
};

// True when another account may change `path` in the way `kind` says, or when that cannot be
// read; the reason, for a message, in `why`.
bool othersMayChange(const QString &path, Kind kind, QString *why = nullptr);

// The same for an open file or folder (a HANDLE, or a descriptor), asked of what is open, not
// of a name that could be swapped meanwhile.
bool othersMayChange(qintptr handle, Kind kind, QString *why = nullptr);

}  // namespace WriteAccess

#endif
