/*
 * Reads the Sorlin page's accessibility tree into a SorlinPageState and decides when that reading
 * shows a finished result. readSorlinPage looks up elements by id and pairs each card heading with
 * the text that follows it in the tree's flat text list. The state's predicates then judge that
 * reading. waitForSorlinReport repeats readEmbeddedSorlinTree and readSorlinPage about every 250
 * ms. It returns a state only once the same qualifying reading has held for settleTime, so a
 * changing score restarts the wait.
 */
#include "SorlinPageState.h"

#include "EmbeddedPages.h"

#include <cstdlib>
#include <sstream>
#include <thread>

namespace pageprobe
{
namespace
{
    const std::string noValue = "\xe2\x80\x94"; // the em dash the cards show without a report

    char asciiLower (char c)
    {
        // Only ASCII letters are folded; every other byte, including those of multi-byte UTF-8
        // characters, is compared unchanged.
        return (c >= 'A' && c <= 'Z') ? static_cast<char> (c - 'A' + 'a') : c;
    }

    /** Headings show in capitals (a CSS text transform, which the tree reports as rendered). */
    bool sameWithoutCase (const std::string& a, const std::string& b)
    {
        // The comparison is byte for byte, so lengths must match first: "LOUDNESS" matches
        // "Loudness", but "Low end " does not match "Low end".
        if (a.size() != b.size())
            return false;

        for (std::size_t i = 0; i < a.size(); ++i)
            if (asciiLower (a[i]) != asciiLower (b[i]))
                return false;

        return true;
    }

    std::string textOrName (const PageNode* node)
    {
        if (node == nullptr)
            return {};

        // An element with empty text falls back to its accessible name; a missing element gives an
        // empty string.
        return node->text.empty() ? node->name : node->text;
    }

    void collectListItems (const PageNode& node, std::vector<std::string>& out)
    {
        for (const auto& child : node.children)
        {
            // An li stops the descent, so an li nested inside another li is not collected on its
            // own; unlike textOrName, the name is preferred over the text.
            if (child.tag == "li")
                out.push_back (child.name.empty() ? child.text : child.name);
            else
                collectListItems (child, out);
        }
    }
}

const std::vector<std::string>& SorlinPageState::cardHeadings()
{
    // readSorlinPage fills cards in this order, and showsSettledResult requires the number of
    // cards read to equal this list's size.
    static const std::vector<std::string> headings { "Loudness", "True peak", "Dynamics",
                                                     "Low end", "Stereo image", "Spectral balance" };
    return headings;
}

std::optional<int> SorlinPageState::score() const
{
    // At most three digits keeps atoi far from overflow: "87" gives 87 and "100" gives 100, while
    // "101", "8.5" and "-3" give none.
    if (! scoreNumber || scoreNumber->empty() || scoreNumber->size() > 3)
        return std::nullopt;

    for (const char c : *scoreNumber)
        if (c < '0' || c > '9')
            return std::nullopt;

    const int value = std::atoi (scoreNumber->c_str());
    return value <= 100 ? std::optional<int> (value) : std::nullopt;
}

std::string SorlinPageState::cardValue (const std::string& heading) const
{
    // The first card whose shown heading matches wins.
    for (const auto& [shownHeading, value] : cards)
        if (sameWithoutCase (shownHeading, heading))
            return value;

    return {};
}

bool SorlinPageState::showsReport() const
{
    // A busyPercent that is present at all means an analysis is running, whatever its text says.
    if (! found || ! score() || scoreSaying.empty() || busyPercent)
        return false;

    for (const auto& heading : cardHeadings())
    {
        const auto value = cardValue (heading);

        // A card showing the no-value mark fails the report just as a missing card does.
        if (value.empty() || value == noValue)
            return false;
    }

    return true;
}

bool SorlinPageState::showsSettledResult() const
{
    if (! found || busyPercent || trackTitle.empty())
        return false;

    // This needs every card to be read, but their values may be the no-value mark.
    if (analyzeLabel == "Analyze again")
        return ! scoreSaying.empty() && cards.size() == cardHeadings().size();

    // Not busy, and still no analysis to run: the track is in error, its sentence under the score.
    return ! analyzeEnabled && ! scoreSaying.empty();
}

std::string SorlinPageState::describe() const
{
    std::ostringstream out;

    if (! found)
        return "no Brevant Sorlin page found on the accessibility bus";

    out << "track: " << trackTitle << " (" << trackMeta << ")\n"
        << "source: " << fileName << " (" << fileMeta << ")\n"
        << "button: " << analyzeLabel << (analyzeEnabled ? "" : " (disabled)") << "\n";

    if (busyPercent)
        out << "analysing: " << *busyPercent << "\n";

    out << "release score: " << scoreNumber.value_or ("(not shown)") << " - " << scoreSaying << "\n";

    for (const auto& [heading, value] : cards)
        out << "  " << heading << ": " << value << "\n";

    for (const auto& item : trackListItems)
        out << "listed: " << item << "\n";

    out << "footer: " << footerHeading;
    return out.str();
}

SorlinPageState readSorlinPage (const PageNode& tree)
{
    SorlinPageState state;
    // The track title marks the page; without it the returned state keeps found false and every
    // other field at its default.
    const auto* title = tree.findById ("trackTitle");

    if (title == nullptr)
        return state;

    state.found = true;
    state.trackTitle = textOrName (title);
    state.trackMeta = textOrName (tree.findById ("trackMeta"));
    state.fileName = textOrName (tree.findById ("fileName"));
    state.fileMeta = textOrName (tree.findById ("fileMeta"));
    state.footerHeading = textOrName (tree.findById ("ctaHead"));
    state.scoreSaying = textOrName (tree.findById ("scoreSay"));

    if (const auto* button = tree.findById ("analyzeBtn"))
    {
        // The button prefers its name over its text, the reverse of textOrName's order.
        state.analyzeLabel = button->name.empty() ? button->text : button->name;
        state.analyzeEnabled = button->sensitive;
    }

    if (const auto* number = tree.findById ("scoreNum"))
        state.scoreNumber = textOrName (number);

    if (const auto* busy = tree.findById ("busyPct"))
        state.busyPercent = textOrName (busy);

    // A card's heading and value are separate blocks; the value is the next text after the heading.
    const auto texts = tree.texts();

    // For each heading, the first matching text wins. The i + 1 bound keeps a heading at the very
    // end from being paired with nothing. A heading absent from the tree adds no card, so cards
    // can hold fewer entries than cardHeadings.
    for (const auto& heading : SorlinPageState::cardHeadings())
        for (std::size_t i = 0; i + 1 < texts.size(); ++i)
            if (sameWithoutCase (texts[i], heading))
            {
                state.cards.emplace_back (texts[i], texts[i + 1]);
                break;
            }

    if (const auto* list = tree.findById ("trackList"))
        collectListItems (*list, state.trackListItems);

    return state;
}

std::optional<double> leadingNumber (const std::string& text)
{
    static const std::string minus = "\xe2\x88\x92";
    auto plain = text;

    // The search restarts from the beginning after each replacement, so every occurrence becomes
    // an ASCII minus that strtod accepts.
    for (auto at = plain.find (minus); at != std::string::npos; at = plain.find (minus))
        plain.replace (at, minus.size(), "-");

    char* end = nullptr;
    const double value = std::strtod (plain.c_str(), &end);
    // strtod leaves end at the start when nothing parses: "12 dB" gives 12, while "dB" gives none.
    return end == plain.c_str() ? std::nullopt : std::optional<double> (value);
}

std::optional<PageNode> readEmbeddedSorlinTree (const AccessibilityBus& bus)
{
    // Pages that cannot be read, or whose tree lacks trackTitle, are skipped; the first page that
    // has it wins.
    for (const auto& page : findEmbeddedPages())
        if (auto tree = bus.readTree (page))
            if (tree->findById ("trackTitle") != nullptr)
                return tree;

    return std::nullopt;
}

std::optional<SorlinPageState> waitForSorlinReport (const AccessibilityBus& bus, std::chrono::milliseconds timeout,
                                                    std::chrono::milliseconds settleTime,
                                                    const std::function<void (const SorlinPageState&)>& onReading,
                                                    bool anyResult)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    std::optional<SorlinPageState> candidate;
    Clock::time_point candidateSince;

    while (Clock::now() < deadline)
    {
        // When no tree is found, this default state (found false) is what onReading receives.
        SorlinPageState state;

        if (const auto tree = readEmbeddedSorlinTree (bus))
            state = readSorlinPage (*tree);

        if (onReading)
            onReading (state);

        // A reading that does not qualify drops the candidate, so the settling time starts over.
        if (! (anyResult ? state.showsSettledResult() : state.showsReport()))
        {
            candidate.reset();
        }
        else if (! candidate || ! (*candidate == state))
        {
            // Any field that differs restarts the timer, since operator== compares every field; a
            // score counting from 85 to 87 therefore keeps resetting it.
            candidate = state;
            candidateSince = Clock::now();
        }
        else if (Clock::now() - candidateSince >= settleTime)
        {
            // With 1500 ms to settle and 250 ms between readings, this is reached at the earliest
            // on about the seventh equal reading.
            return candidate;
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (250));
    }

    // The deadline is checked only before each reading, so a call can overrun by one read and one
    // sleep.
    return std::nullopt;
}

} // namespace pageprobe
