#pragma once

#include "AccessibilityBus.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pageprobe
{

/**
    What Brevant Sorlin's page shows, as read from its accessibility tree: only what is on screen
    is there (hidden panels and closed menus are not), with the text as rendered.
*/
struct SorlinPageState
{
    /** The verdict cards' headings in page order, as the markup writes them. */
    static const std::vector<std::string>& cardHeadings();

    bool found = false;                 ///< the tree holds the page (its track picker)
    std::string trackTitle, trackMeta;  ///< the track picker
    std::string fileName, fileMeta;     ///< the source card
    std::string analyzeLabel;           ///< the Analyze button's name
    bool analyzeEnabled = true;         ///< the Analyze button takes clicks
    std::optional<std::string> scoreNumber; ///< the release score, while its panel shows
    std::string scoreSaying;            ///< the sentence under the score
    std::optional<std::string> busyPercent; ///< the progress, while an analysis shows
    std::string footerHeading;          ///< the footer's call to action
    /** Each card's heading (as shown) and the value under it, in page order. */
    std::vector<std::pair<std::string, std::string>> cards;
    /** The track menu's items (their accessible names), while the menu is open. */
    std::vector<std::string> trackListItems;

    /** The release score as a number 0..100, or none while it is not a whole number in range. */
    std::optional<int> score() const;

    /** The value shown under a card heading (compared without regard to case), or empty. */
    std::string cardValue (const std::string& heading) const;

    /** True when an analysed report is on screen: a whole-number score with its sentence, no
        analysis running, and a value on every verdict card. */
    bool showsReport() const;

    /** True when the page has settled on what it shows for the current track: no analysis running,
        and either its report (the button reads "Analyze again"; the score may be a number or, for
        a silent file, its sentence; cards without enough signal show "—"), or the sentence that
        the file cannot be analysed (the Analyze button is disabled). */
    bool showsSettledResult() const;

    /** Several lines for people: everything read. */
    std::string describe() const;

    bool operator== (const SorlinPageState&) const = default;
};

/** Reads the page from the tree of its document (or anything above it). */
SorlinPageState readSorlinPage (const PageNode& tree);

/** The page's number formatting undone: U+2212 as '-', then the leading number of the text (e.g.
    "−17.8 LUFS" gives -17.8). None when the text does not start with a number. */
std::optional<double> leadingNumber (const std::string& text);

/**
    Waits for an embedded page on this display to show an analysed report (showsReport, or with
    anyResult every showsSettledResult) that stays the same for settleTime (the score counts up
    for about a second after it arrives). Calls onReading with every reading taken (may be empty).
    Returns the settled state, or none after timeout. Reads about every quarter second.
*/
std::optional<SorlinPageState> waitForSorlinReport (const AccessibilityBus& bus, std::chrono::milliseconds timeout,
                                                    std::chrono::milliseconds settleTime = std::chrono::milliseconds (1500),
                                                    const std::function<void (const SorlinPageState&)>& onReading = {},
                                                    bool anyResult = false);

/** The first embedded page on this display that holds Sorlin's page, with its tree; none when
    there is none (yet). */
std::optional<PageNode> readEmbeddedSorlinTree (const AccessibilityBus& bus);

} // namespace pageprobe
