#ifndef VELMOVPN_PROCSTATUS_H
#define VELMOVPN_PROCSTATUS_H

#include <QtGlobal>

// What the kernel reports about a running process in /proc/<pid>/status.
namespace ProcStatus {

// Resident set size in KiB (the VmRSS line), or -1 when the process or the line is gone.
qint64 vmRssKib(qint64 pid);

}  // namespace ProcStatus

#endif
