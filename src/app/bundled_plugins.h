#pragma once

#include "app/facts.h"
#include "app/system_ops.h"

namespace sorvanel::app {

// A portable copy of the program carries the GStreamer plugins of its direct link in
// lib/gstreamer-1.0 beside it. GStreamer would look for them relative to its own library, one
// folder up, and would load a system-wide GStreamer's plugins of another version: when the folder
// is there, these settings make it load those plugins and no others, and keep its plugin registry
// in the data folder, since the program's own folder may be read-only. Nothing when the program
// carries no plugins, as installed from a system's packages.
Environment bundled_gstreamer(const Facts& facts);

} // namespace sorvanel::app
