#ifndef VELMOVPN_OWNERONLYFILE_H
#define VELMOVPN_OWNERONLYFILE_H

class QString;

// The client's files hold the login and password: on Unix they are readable by their owner
// only, whatever the umask.
namespace OwnerOnlyFile {

// Creates the file (and its folder) when missing, and takes every right of others away.
void restrict(const QString &path);

}  // namespace OwnerOnlyFile

#endif
