#pragma once

#include <juce_core/juce_core.h>

namespace vst3host
{

/**
    Reads a VST3 bundle's factory the way a host's scanner does, without JUCE's hosting: loads the
    module from <bundle>/Contents/x86_64-linux/, calls ModuleEntry, asks GetPluginFactory for the
    factory information and every class record, calls ModuleExit and unloads the module.

    The answer: "factory" {vendor, url, email, flags}, "classes" [{cid (32 upper-case hex digits),
    name, category, subCategories, vendor, version, sdkVersion, cardinality}], and "unloaded",
    true when the module is no longer mapped once released (a module that exports unique symbols
    stays). On failure: "error". Message thread.
*/
juce::var probeFactory (const juce::File& bundle);

/** The module inside a bundle, <bundle>/Contents/x86_64-linux/<first .so there>; empty if none. */
juce::File moduleOfBundle (const juce::File& bundle);

} // namespace vst3host
