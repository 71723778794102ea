/*
 * Builds the blobs that exercise the state check. First comes a fixed table of labelled cases,
 * each with the problem the check must report and, for accepted blobs, how many bytes the root
 * tree takes. The accepted cases push the bplug limits on names, name length, array items, nesting
 * and total size to their edge, and the refusals go one step past a limit or break the encoding.
 * Seeded random and mutated byte strings add fuzzing input. A given seed always yields the same
 * blobs, so a failing one can be rebuilt.
 */
#include "HostileStateBlobs.h"

#include <algorithm>
#include <cstdio>
#include <random>

namespace bplugtest
{

using bplug::StateBlobProblem;

namespace
{
    // Distinct names of `length` bytes in descending order, the order that makes JUCE's string pool
    // insert each one at its front.
    std::vector<std::string> descendingNames (int count, std::size_t length)
    {
        // For count 3 and length 8 this yields "nn000003", "nn000002", "nn000001". The six-digit
        // suffix keeps the names distinct and ordered, so length must be at least 6.
        std::vector<std::string> names;

        for (int i = count; i > 0; --i)
        {
            char digits[16];
            std::snprintf (digits, sizeof (digits), "%06d", i);
            names.push_back (std::string (length - 6, 'n') + digits);
        }

        return names;
    }

    std::vector<std::pair<std::string_view, Bytes>> voidProperties (const std::vector<std::string>& names)
    {
        // The string_views point into names, so the caller must keep that vector alive until the
        // tree is built. Each value is an empty var.
        std::vector<std::pair<std::string_view, Bytes>> properties;

        for (const auto& n : names)
            properties.emplace_back (n, voidVar());

        return properties;
    }

    // A tree "a" holding one binary property, `total` bytes long in all.
    Bytes binaryStateOfSize (std::size_t total)
    {
        const std::size_t probe = 70000;   // needs the same three-byte size field as the result
        // The overhead is every byte of the tree except the payload. Subtracting it from total
        // makes the whole tree exactly total bytes long, so total must be larger than the
        // overhead.
        const auto overhead = tree ("a", { { "b", binaryVar (Bytes (probe)) } }).size() - probe;
        return tree ("a", { { "b", binaryVar (Bytes (total - overhead, 0xa5)) } });
    }

    Bytes property (std::string_view propertyName, const Bytes& value)
    {
        // A tree of type "a" with one property. The value bytes are used as given, so a raw or
        // damaged value can be put in.
        return tree ("a", { { propertyName, value } });
    }
}

std::vector<StateBlobCase> stateBlobCases()
{
    // 2^31 - 1, the largest count an int holds, used below as a claim far beyond the bytes
    // present.
    constexpr auto maxCount = std::int64_t { 0x7fffffff };
    const auto typical = typicalState();
    const auto ok = StateBlobProblem::none;
    std::vector<StateBlobCase> cases;

    // Every case added this way gets the whole blob's size as rootLength; only the trailing-byte
    // cases below set it apart.
    auto add = [&cases] (std::string label, Bytes bytes, StateBlobProblem expected)
    {
        const auto size = bytes.size();
        cases.push_back ({ std::move (label), std::move (bytes), expected, size });
    };

    // What JUCE writes, and the largest of each kind.
    add ("typical state", typical, ok);
    add ("empty tree", tree ("a"), ok);
    // Three zero bytes are accepted as a complete blob. The trailing-byte case below also takes
    // them as a 3-byte root.
    add ("invalid tree as JUCE writes it", { 0, 0, 0 }, ok);
    add ("trees nested 8 deep", nestedTrees (8), ok);
    add ("arrays nested 8 deep", nestedArrays (8), ok);
    // A count written in a longer form than its value needs is accepted, unlike the five-byte and
    // negative-zero forms further down.
    add ("count in a longer form than needed", name ("a") + Bytes { 2, 0, 0 } + compressedInt (0), ok);
    add ("exactly 1 MiB", binaryStateOfSize (bplug::maxStateBlobBytes), ok);
    add ("string of almost 1 MiB", property ("s", stringVar (std::string (bplug::maxStateBlobBytes - 16, 's'))), ok);
    // Here maxStateNames - 1 names, 128 bytes each, are accepted. The tooMany case below, with
    // maxStateNames names, is refused; both sit on the same tree type "a".
    add ("most names, longest, descending", tree ("a", voidProperties (descendingNames (bplug::maxStateNames - 1, 128))), ok);

    {
        // The child types are the same descending names, so tree types are held to the name pool
        // the same way property names are above.
        std::vector<Bytes> children;

        for (const auto& type : descendingNames (bplug::maxStateNames - 1, 128))
            children.push_back (tree (type));

        add ("most children, longest distinct types", tree ("a", {}, children), ok);
    }

    // maxStateArrayItems empty arrays inside one array reach the item limit with items that carry
    // nothing.
    add ("most array items, each an empty array",
         property ("v", arrayVar (std::vector<Bytes> (std::size_t (bplug::maxStateArrayItems), arrayVar ({})))), ok);

    {
        // Every limit at once: the most names, the longest, in the pool's worst order, one of them
        // holding the most array items, in a tree as deep as allowed.
        const auto names = descendingNames (bplug::maxStateNames - 8, std::size_t (bplug::maxStateNameBytes));
        auto properties = voidProperties (names);
        // Only the last property holds the big array, so the item limit is reached once in the
        // blob rather than once per name.
        properties.back().second = arrayVar (std::vector<Bytes> (std::size_t (bplug::maxStateArrayItems), arrayVar ({})));
        auto blob = tree ("a", properties);

        // Starts at level 2 because the tree built above is level 1. With a limit of 8, seven
        // wrappers make the blob eight trees deep, which is still accepted.
        for (int level = 2; level <= bplug::maxStateNesting; ++level)
            blob = tree ("a", {}, { blob });

        add ("every limit at once", blob, ok);
    }

    // Bytes after a complete root are accepted. rootLength records where the root ends, at
    // typical.size(), not at the end of the blob.
    cases.push_back ({ "trailing bytes after the root", typical + Bytes { 0xff, 7, 0 }, ok, typical.size() });
    // The root here is the three-byte invalid tree, so rootLength is 3 of the 5 bytes.
    cases.push_back ({ "trailing bytes after an invalid tree", { 0, 0, 0, 'a', 0 }, ok, 3 });

    // Too little.
    add ("no bytes", {}, StateBlobProblem::empty);
    // One byte is truncated while zero bytes are empty, so the two refusals differ.
    add ("one byte", { 'a' }, StateBlobProblem::truncated);
    add ("one zero byte", { 0 }, StateBlobProblem::truncated);
    // Unlike the plain three zero bytes, this invalid tree carries a property count and is refused
    // as malformed rather than truncated.
    add ("invalid tree with a property count", { 0, 1, 1, 0 }, StateBlobProblem::malformed);

    // Every proper prefix of the typical state, from 1 byte up to one short of its length, must
    // read as truncated. The empty prefix is the separate "no bytes" case.
    for (std::size_t length = 1; length < typical.size(); ++length)
        add ("typical state cut to " + std::to_string (length) + " bytes",
             Bytes (typical.begin(), typical.begin() + std::ptrdiff_t (length)), StateBlobProblem::truncated);

    // Too much.
    add ("1 MiB and a byte", binaryStateOfSize (bplug::maxStateBlobBytes + 1), StateBlobProblem::tooLarge);
    add ("trees nested 9 deep", nestedTrees (9), StateBlobProblem::tooDeep);
    // Depth far past the limit must get the same tooDeep answer as a blob one level over.
    add ("trees nested 100 000 deep", nestedTrees (100000), StateBlobProblem::tooDeep);
    add ("arrays nested 9 deep", nestedArrays (9), StateBlobProblem::tooDeep);
    add ("arrays nested 100 000 deep", nestedArrays (100000), StateBlobProblem::tooDeep);
    // maxStateNames names of 8 bytes each, one more than the accepted case above.
    add ("one name too many", tree ("a", voidProperties (descendingNames (bplug::maxStateNames, 8))), StateBlobProblem::tooMany);
    // A name one byte over maxStateNameBytes gets the same problem whether it is a property name
    // or, in the next case, a child type.
    add ("name a byte too long", property (std::string (std::size_t (bplug::maxStateNameBytes) + 1, 'n'), voidVar()),
         StateBlobProblem::nameTooLong);
    add ("type a byte too long", tree ("a", {}, { tree (std::string (std::size_t (bplug::maxStateNameBytes) + 1, 't')) }),
         StateBlobProblem::nameTooLong);
    // Array items are counted over nested arrays. Two inner arrays of maxStateArrayItems / 2 items
    // and one fewer, plus the two arrays themselves, make maxStateArrayItems + 1 for an even
    // limit, although neither array alone is over it.
    add ("one array item too many, over nested arrays",
         property ("v", arrayVar ({ arrayVar (std::vector<Bytes> (std::size_t (bplug::maxStateArrayItems / 2), voidVar())),
                                    arrayVar (std::vector<Bytes> (std::size_t (bplug::maxStateArrayItems / 2) - 1, voidVar())) })),
         StateBlobProblem::tooMany);

    // Counts and sizes beyond the bytes there.
    {
        // The array claims 2^31 - 1 items, with only a zero count after it. The expected answer is
        // truncated, so the claim is weighed against the bytes that are left.
        const auto hugeArray = name ("abc") + compressedInt (1) + name ("v") + rawVar (7, compressedInt (maxCount)) + compressedInt (0);
        add ("17-byte blob whose array claims 2^31 - 1 items", hugeArray, StateBlobProblem::truncated);
    }
    add ("child count 2^31 - 1", name ("a") + compressedInt (0) + compressedInt (maxCount) + tree ("b"), StateBlobProblem::truncated);
    // Three children are claimed and two are present.
    add ("child count one more than there are", name ("a") + compressedInt (0) + compressedInt (3) + tree ("b") + tree ("c"),
         StateBlobProblem::truncated);
    add ("property count 2^31 - 1", name ("a") + compressedInt (maxCount) + name ("b") + voidVar(), StateBlobProblem::truncated);
    add ("string size 2^31 - 1", property ("s", compressedInt (maxCount) + Bytes { 5, 'x', 0 }), StateBlobProblem::truncated);
    add ("binary size 2^31 - 1", property ("b", compressedInt (maxCount) + Bytes { 8, 1, 2 }), StateBlobProblem::truncated);
    // The value's size says 11 bytes and 10 follow, one short.
    add ("binary a byte short", name ("a") + compressedInt (1) + name ("b") + compressedInt (11) + Bytes { 8 } + Bytes (9, 1),
         StateBlobProblem::truncated);
    // The name has no terminating zero before the blob ends.
    add ("name without terminator", name ("a") + compressedInt (1) + Bytes { 'b', 'c' }, StateBlobProblem::truncated);
    add ("array item running past its array",
         property ("v", rawVar (7, compressedInt (1) + compressedInt (5))) + Bytes (8, 0), StateBlobProblem::truncated);

    // Numbers JUCE never writes.
    add ("negative property count", name ("a") + compressedInt (-1) + compressedInt (0), StateBlobProblem::malformed);
    add ("negative child count", name ("a") + compressedInt (0) + compressedInt (-1), StateBlobProblem::malformed);
    add ("negative value size", property ("v", compressedInt (-5) + Bytes { 1, 0, 0, 0, 0 }), StateBlobProblem::malformed);
    add ("negative array count", property ("v", rawVar (7, compressedInt (-1))), StateBlobProblem::malformed);
    // These cases spell a count's bytes directly: a sign bit with no magnitude, a five-byte
    // number, and a four-byte value past the int range.
    add ("negative zero", name ("a") + Bytes { 0x80 } + compressedInt (0), StateBlobProblem::malformed);
    add ("number of five bytes", name ("a") + Bytes { 5, 1, 0, 0, 0, 0 } + compressedInt (0), StateBlobProblem::malformed);
    add ("count above the int range", name ("a") + Bytes { 4, 0, 0, 0, 0x80 } + compressedInt (0), StateBlobProblem::malformed);

    // Values whose size disagrees with their type, or that JUCE would take apart differently.
    add ("int of size 6", property ("v", rawVar (1, { 1, 2, 3, 4, 5 })), StateBlobProblem::malformed);
    add ("double of size 5", property ("v", rawVar (4, { 1, 2, 3, 4 })), StateBlobProblem::malformed);
    add ("int64 of size 10", property ("v", rawVar (6, Bytes (9, 1))), StateBlobProblem::malformed);
    add ("bool with a payload", property ("v", rawVar (2, { 1 })), StateBlobProblem::malformed);
    add ("undefined with a payload", property ("v", rawVar (9, { 0 })), StateBlobProblem::malformed);
    add ("string without terminator", property ("v", rawVar (5, { 'x' })), StateBlobProblem::malformed);
    add ("string with a zero inside", property ("v", rawVar (5, { 'x', 0, 'y', 0 })), StateBlobProblem::malformed);
    add ("string of no bytes", property ("v", rawVar (5, {})), StateBlobProblem::malformed);
    // Markers 0, 10 and 255 are all refused as unknown.
    add ("unknown marker 0", property ("v", rawVar (0, {})), StateBlobProblem::malformed);
    add ("unknown marker 10", property ("v", rawVar (10, { 1, 2 })), StateBlobProblem::malformed);
    add ("unknown marker 255", property ("v", rawVar (255, {})), StateBlobProblem::malformed);
    // One item is declared and two are present. Extra bytes inside a value are malformed, unlike
    // extra bytes after the root.
    add ("array longer than its items", property ("v", rawVar (7, compressedInt (1) + voidVar() + voidVar())),
         StateBlobProblem::malformed);
    add ("empty property name", property ("", voidVar()), StateBlobProblem::malformed);

    // Names JUCE would take for one: the reader files the second over the first, comparing their
    // values (two empty binary blocks make that a memcmp of null pointers).
    add ("a property name twice, each an empty binary value",
         tree ("a", { { "b", binaryVar ({}) }, { "b", binaryVar ({}) } }), StateBlobProblem::malformed);
    add ("a property name twice among others",
         tree ("a", { { "x", intVar (1) }, { "y", voidVar() }, { "x", stringVar ("x") } }), StateBlobProblem::malformed);
    add ("a name twice, once as overlong UTF-8", tree ("a", { { "A", voidVar() }, { "\xc1\x81", voidVar() } }),
         StateBlobProblem::malformed);
    add ("a property name that is not UTF-8", property ("\xff", voidVar()), StateBlobProblem::malformed);
    add ("a property name cut inside a character", property ("\xe2\x82", voidVar()), StateBlobProblem::malformed);
    add ("a property name with a surrogate", property ("\xed\xa0\x80", voidVar()), StateBlobProblem::malformed);
    // Property names need only be distinct within one tree, so the same name in a child or in a
    // sibling is accepted.
    add ("the same name in a tree and in its child",
         tree ("a", { { "v", voidVar() } }, { tree ("b", { { "v", voidVar() } }) }), ok);
    add ("the same name in two sibling trees",
         tree ("a", {}, { tree ("b", { { "v", voidVar() } }), tree ("b", { { "v", voidVar() } }) }), ok);
    // Text JUCE would walk out of: a path whose first byte lost its top bit in a damaged project, cut
    // or overlong characters, a tree type alike.
    add ("a string starting with a stray continuation byte", property ("path", stringVar ("\xaftmp/a.wav")), StateBlobProblem::malformed);
    add ("a string cut inside a character", property ("s", stringVar ("ab\xe2\x82")), StateBlobProblem::malformed);
    add ("a string with an overlong character", property ("s", stringVar ("\xc0\xaf")), StateBlobProblem::malformed);
    add ("a tree type that is not UTF-8", tree ("a", {}, { tree ("\xaf" "b") }), StateBlobProblem::malformed);
    // Accepted counterparts to the refusals above: valid characters of every encoded length, in
    // strings and in names.
    add ("strings of one to four UTF-8 bytes a character",
         property ("s", stringVar ("e\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e\xef\xbf\xbf\xf4\x8f\xbf\xbf")), ok);
    add ("names of one to four UTF-8 bytes a character",
         tree ("a", { { "e", voidVar() }, { "\xc3\xa9", voidVar() }, { "\xe2\x82\xac", voidVar() }, { "\xf0\x9d\x84\x9e", voidVar() } }),
         ok);
    // An empty child type is refused, as an empty property name is.
    add ("empty child type", tree ("a", {}, { tree ("", { { "x", voidVar() } }) }), StateBlobProblem::malformed);

    return cases;
}

std::vector<Bytes> randomBlobs (int count, std::uint32_t seed)
{
    // A given seed gives the same draw sequence, and so the same blobs, on every run.
    std::mt19937 random (seed);
    std::vector<Bytes> blobs;

    for (int i = 0; i < count; ++i)
    {
        // A third start like a tree with one property, so that the check gets past the first name.
        Bytes blob = i % 3 == 0 ? name ("a") + compressedInt (1) + name ("v") : Bytes {};
        // Lengths run from 0 to 300 inclusive, so a blob without the prefix may be empty.
        const auto length = std::uniform_int_distribution<std::size_t> (0, 300) (random);

        for (std::size_t j = 0; j < length; ++j)
            blob.push_back (std::uint8_t (random()));

        blobs.push_back (std::move (blob));
    }

    return blobs;
}

std::vector<Bytes> mutatedBlobs (const Bytes& valid, int count, std::uint32_t seed)
{
    // Bytes that mean something in the format: zero, counts, markers, the sign bit, the largest.
    static constexpr std::uint8_t telling[] = { 0, 1, 2, 4, 5, 7, 8, 9, 0x7f, 0x80, 0x84, 0xff };
    std::mt19937 random (seed);
    std::vector<Bytes> blobs;

    for (int i = 0; i < count; ++i)
    {
        // Each mutation starts again from the valid blob, so edits never pile up across blobs.
        auto blob = valid;
        // One to three edits per blob.
        const auto numEdits = 1 + int (random() % 3);

        // Erasures can empty the blob. The loop then stops, since no position is left to pick.
        for (int edit = 0; edit < numEdits && ! blob.empty(); ++edit)
        {
            // at is drawn from the current size, which earlier edits may have changed.
            const auto at = random() % blob.size();

            switch (random() % 5)
            {
                case 0:  blob[at] = std::uint8_t (random()); break;
                case 1:  blob[at] = telling[random() % std::size (telling)]; break;
                // Inserting before at shifts everything after it by one byte, moving every later
                // field.
                case 2:  blob.insert (blob.begin() + std::ptrdiff_t (at), telling[random() % std::size (telling)]); break;
                case 3:  blob.erase (blob.begin() + std::ptrdiff_t (at)); break;
                // The run is clipped to the bytes from at to the end. At position 100 in a
                // 104-byte blob, a draw of 16 gives a 4-byte run.
                default:
                {
                    // Repeat a run elsewhere, as a copy-paste mistake or a spliced state would.
                    const auto length = std::min<std::size_t> (1 + random() % 16, blob.size() - at);
                    // The run is copied out first, because inserting into blob invalidates
                    // iterators into it.
                    const Bytes run (blob.begin() + std::ptrdiff_t (at), blob.begin() + std::ptrdiff_t (at + length));
                    // The insertion point is below the current size, so the copy never lands after
                    // the last byte.
                    blob.insert (blob.begin() + std::ptrdiff_t (random() % blob.size()), run.begin(), run.end());
                    break;
                }
            }
        }

        blobs.push_back (std::move (blob));
    }

    return blobs;
}

} // namespace bplugtest
