#ifndef VELMOVPN_HEAPTRIM_H
#define VELMOVPN_HEAPTRIM_H

// glibc keeps the heap a process has freed for its own later use, so the megabytes queued for
// clients that were cut off would stay with the manager until it ends. Elsewhere the allocator
// gives memory back by itself, or offers no way to ask.
namespace HeapTrim {

// Hands freed heap back to the system; false where that cannot be asked for.
bool releaseFreed();

}  // namespace HeapTrim

#endif
