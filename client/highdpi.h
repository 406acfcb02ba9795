#ifndef VELMOVPN_HIGHDPI_H
#define VELMOVPN_HIGHDPI_H

// The desktop's scaling applied to the whole window, not to its fonts alone.
namespace HighDpi {

// Must run before the application object is made.
void enableScaling();

}  // namespace HighDpi

#endif
