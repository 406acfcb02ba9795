#ifndef VELMOVPN_DESCRIPTORLIMIT_H
#define VELMOVPN_DESCRIPTORLIMIT_H

// Every client connection and every run of an outside command takes descriptors, and the usual
// soft limit of 1024 is far below what the system allows: raise it to the hard limit.
namespace DescriptorLimit {

// False when the limit could not be read or raised; the manager then runs with what it has.
bool raiseToHardLimit();

}  // namespace DescriptorLimit

#endif
