#pragma once

#include "AccessibilityBus.h"

#include <vector>

namespace pageprobe
{

/**
    The accessibility objects of the pages embedded on the X display named by DISPLAY.

    A GTK plug (our browser helper's window inside the application) publishes where its
    accessibility tree lives in the _XEMBED_AT_SPI_PATH property of its window, for the embedding
    window to link it into its own tree. The application's window is not a GTK one and does not
    link it, so the page is reached from here instead. Empty when the display cannot be opened or
    no plug is there yet. Any thread; opens and closes its own display connection.
*/
std::vector<AccessibleRef> findEmbeddedPages();

/** The same, only among the descendants of one X window (a plug-in host's editor window). */
std::vector<AccessibleRef> findEmbeddedPagesIn (unsigned long window);

} // namespace pageprobe
