#ifndef VELMOVPN_PLATFORMPATHS_H
#define VELMOVPN_PLATFORMPATHS_H

#include <QString>

// Where the service host finds itself, the manager beside it and its log folder.
namespace PlatformPaths {

// The full path of the running executable, also before any application object exists.
QString executableFilePath();
QString executableDirectory();
QString logDirectory();

}  // namespace PlatformPaths

#endif
