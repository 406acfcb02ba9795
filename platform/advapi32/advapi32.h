#ifndef VELMOVPN_ADVAPI32_H
#define VELMOVPN_ADVAPI32_H

// The service-manager stand-in defines the functions the platform header declares.
//
// There is no supervisor process. Everything lives in the state directory (VELMOVPN_SCM_DIR):
// one registration file per service, replaced atomically under a lock file. StartServiceW
// launches the registered program detached and without arguments, handing it the service name
// and a random token through its environment; the program's StartServiceCtrlDispatcherW proves
// the token against the run record and serves controls on a local socket named in that record,
// calling the handler on the dispatcher's thread. SetServiceStatus writes the status record.
// A service whose process is gone (checked by id and start time) reads as SERVICE_STOPPED.

#include "winsvctypes.h"

#endif
