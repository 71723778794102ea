/*
 * Builds the decoding tests' inputs: audio fixtures that the ffmpeg tool encodes from generated
 * 16-bit PCM, and scratch files that tests write themselves. fixture() calls generate() once per
 * process; generate() derives a folder name from a hash of every recipe's command, returns that
 * folder if it exists, and otherwise encodes all recipes in parallel under a file lock so
 * concurrent test processes share one set. Scratch files go into numbered subfolders of one
 * mkdtemp folder that is deleted when the program ends. makeWav writes a PCM header followed by
 * noise samples, or leaves the data as a sparse hole.
 */
#include "DecodeFixtures.h"

#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <filesystem>
#include <future>
#include <mutex>
#include <stdexcept>
#include <vector>

#ifndef BREVANT_DECODE_FIXTURE_ROOT
#error "BREVANT_DECODE_FIXTURE_ROOT must name a folder of the build tree"
#endif

namespace sorapp::test
{

namespace
{
// Part of the cache key: change it whenever pcmSample changes.
constexpr const char* generatorVersion = "pcm-2";

struct Output
{
    // ffmpeg output options, placed in front of this output's path so they apply to it alone.
    const char* options;
    // Suffix appended to the recipe's prefix after a dot, which also selects the container by
    // extension.
    const char* kind;
    /** Also record the length the container states, read by ffprobe, in "<file>.duration". */
    bool recordStatedLength = false;
    /** Also record how many samples per channel the ffmpeg tool decodes, in "<file>.decoded". */
    bool recordDecodedLength = false;
};

struct Recipe
{
    Content content;
    int channels;
    // Samples per channel written to the raw input.
    int length;
    // Names the raw input and, with each kind, every output file.
    juce::String prefix;
    std::vector<Output> outputs;
};

std::vector<Recipe> recipes()
{
    const std::vector<Output> lossless {
        { "-c:a pcm_s16le", "wav" },
        { "-f wav -c:a pcm_s16le", "wave" },
        { "-f aiff", "aif" },
        { "-f aiff", "aiff" },
        { "-f aiff -c:a pcm_s16le", "aifc" },
        { "-c:a flac", "flac" },
        { "-c:a pcm_s16be", "caf" },
        { "-c:a alac", "alac.m4a" },
        { "-c:a alac", "alac.caf" },
        { "-c:a pcm_f64le", "f64.wav" },
        { "-f aiff -c:a pcm_f64be", "f64.aifc" },
    };

    auto lossy = [] (int channels)
    {
        // Every sine recipe gets these four; MP3 is added only up to two channels and the
        // index-first M4A only in stereo.
        std::vector<Output> outputs {
            { "-c:a aac", "m4a", true },
            { "-c:a aac", "mp4", true },
            { "-c:a aac -f adts", "aac" },
            { "-c:a libvorbis", "ogg", false, true },
        };

        if (channels <= 2)
            outputs.push_back ({ "-c:a libmp3lame", "mp3", false, true });

        if (channels == 2)
            outputs.push_back ({ "-c:a aac -movflags +faststart", "fs.m4a" });

        return outputs;
    };

    std::vector<Recipe> list;

    for (int channels : { 1, 2, 6 })
    {
        list.push_back ({ Content::noise, channels, shortLength, "noise" + juce::String (channels), lossless });
        list.push_back ({ Content::sine, channels, shortLength, "sine" + juce::String (channels), lossy (channels) });
    }

    list.push_back ({ Content::noise, 2, longLength, "long-noise2",
                      { { "-c:a flac", "flac" }, { "-c:a alac", "alac.m4a" }, { "-c:a alac", "alac.caf" } } });
    list.push_back ({ Content::sine, 2, longLength, "long-sine2",
                      { { "-c:a aac", "m4a" }, { "-c:a aac -f adts", "aac" } } });
    return list;
}

// Single-quotes a path for the POSIX shell, turning each embedded quote into '\'' (close, escaped
// quote, reopen): it's becomes 'it'\''s'.
juce::String quoted (const juce::File& file)
{
    return "'" + file.getFullPathName().replace ("'", "'\\''") + "'";
}

juce::String commandFor (const Recipe& recipe, const juce::File& folder)
{
    // One ffmpeg run reads the raw input once and writes every output of the recipe.
    auto command = juce::String ("ffmpeg -nostdin -hide_banner -loglevel error -y -f s16le -ar ")
                 + juce::String (sampleRateOf (recipe.content)) + " -ac " + juce::String (recipe.channels)
                 + " -i " + quoted (folder.getChildFile (recipe.prefix + ".raw"));

    for (const auto& output : recipe.outputs)
        command << " " << output.options << " " << quoted (folder.getChildFile (recipe.prefix + "." + output.kind));

    for (const auto& output : recipe.outputs)
    {
        if (output.recordStatedLength)
        {
            const auto file = folder.getChildFile (recipe.prefix + "." + output.kind);
            // The ffprobe and counting steps are joined with &&, so they run only after the encode
            // succeeded.
            command << " && ffprobe -v error -select_streams a:0 -show_entries stream=duration -of csv=p=0 "
                    << quoted (file) << " > " << quoted (file.withFileExtension (file.getFileExtension() + ".duration"));
        }

        if (output.recordDecodedLength)
        {
            const auto file = folder.getChildFile (recipe.prefix + "." + output.kind);
            // Decoding down to mono s16le makes wc count two bytes per sample, which decodedLength
            // halves: 30001 samples give 60002 bytes.
            command << " && ffmpeg -nostdin -v error -i " << quoted (file) << " -ac 1 -f s16le - | wc -c > "
                    << quoted (file.withFileExtension (file.getFileExtension() + ".decoded"));
        }
    }

    return command;
}

void writeRaw (const Recipe& recipe, const juce::File& file)
{
    // Frame-major interleaving: in stereo, sample 3 of channel 1 sits at index 3 * 2 + 1 = 7.
    std::vector<int16_t> interleaved ((size_t) recipe.length * (size_t) recipe.channels);

    for (int i = 0; i < recipe.length; ++i)
        for (int c = 0; c < recipe.channels; ++c)
            interleaved[(size_t) i * (size_t) recipe.channels + (size_t) c] = pcmSample (recipe.content, c, i);

    // s16le: this test only runs on little-endian machines, where the memory order is the file's.
    if (! file.replaceWithData (interleaved.data(), interleaved.size() * sizeof (int16_t)))
        throw std::runtime_error ("cannot write " + file.getFullPathName().toStdString());
}

juce::File generate (const juce::File& root)
{
    const auto list = recipes();
    juce::String key (generatorVersion);

    for (const auto& recipe : list)
        key << commandFor (recipe, juce::File ("/")) << recipe.length;

    const auto folder = root.getChildFile ("set-" + juce::String::toHexString (key.hashCode64()));

    if (folder.isDirectory())
        return folder;

    // CTest starts many test processes at once: one makes the set while the others wait for it.
    root.createDirectory();
    const int lock = ::open (root.getChildFile ("lock").getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);

    if (lock < 0 || ::flock (lock, LOCK_EX) != 0)
        throw std::runtime_error ("cannot lock " + root.getFullPathName().toStdString());

    // Closing the descriptor releases the flock on every way out, including the throws below.
    struct Unlock
    {
        int fd;
        ~Unlock() { ::close (fd); }
    } unlock { lock };

    // Checked again under the lock: another process may have finished the set while this one
    // waited.
    if (folder.isDirectory())
        return folder;

    // Fixtures are made in a fresh folder and only moved to the hashed name once all succeeded.
    const auto work = root.getNonexistentChildFile ("making-", "", false);

    if (! work.createDirectory())
        throw std::runtime_error ("cannot create " + work.getFullPathName().toStdString());

    std::vector<std::future<int>> runs;

    for (const auto& recipe : list)
    {
        writeRaw (recipe, work.getChildFile (recipe.prefix + ".raw"));
        const auto command = commandFor (recipe, work).toStdString();
        // The raw input is written before its command starts; each recipe's encode then runs on
        // its own thread.
        runs.push_back (std::async (std::launch::async, [command] { return std::system (command.c_str()); }));
    }

    bool allMade = true;

    for (auto& run : runs)
        allMade = run.get() == 0 && allMade;

    if (! allMade)
    {
        work.deleteRecursively();
        throw std::runtime_error ("ffmpeg could not make the fixtures");
    }

    // The whole folder appears at once, so an interrupted run leaves no half-made set behind.
    if (! work.moveFileTo (folder))
        work.deleteRecursively();

    // Removes sets made under any other key, leaving only the current one.
    for (const auto& old : root.findChildFiles (juce::File::findDirectories, false, "set-*"))
        if (old != folder)
            old.deleteRecursively();

    // Reached without a folder when the move failed.
    if (! folder.isDirectory())
        throw std::runtime_error ("no fixture folder " + folder.getFullPathName().toStdString());

    return folder;
}

// Held as a function-local static in scratchFolder, so its destructor deletes the folder at
// program exit.
struct Scratch
{
    // Made atomically (mkdtemp): test processes run side by side, and a name merely not taken yet
    // could be chosen by two of them, one then deleting the other's files.
    juce::File folder = makeUniqueFolder();

    static juce::File makeUniqueFolder()
    {
        auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                           .getChildFile ("sorlin-decode-test-XXXXXX").getFullPathName().toStdString();

        // mkdtemp replaces the XXXXXX in place, which is why the string's own buffer is passed.
        if (::mkdtemp (pattern.data()) == nullptr)
            throw std::runtime_error ("cannot make a scratch folder in " + pattern);

        return juce::File (pattern);
    }

    Scratch() = default;
    ~Scratch() { folder.deleteRecursively(); }
};

// Two xor-shift-multiply rounds spread every input bit over the result; the cast keeps bits 16 to
// 47.
uint32_t mix (uint64_t x)
{
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return (uint32_t) ((x ^ (x >> 31)) >> 16);
}
} // namespace

int sampleRateOf (Content content)
{
    return content == Content::noise ? 48000 : 44100;
}

double sweepStartHz (int channel)
{
    return 200.0 + 150.0 * channel;
}

double sweepEndHz (int channel)
{
    return 2000.0 + 700.0 * channel;
}

int16_t pcmSample (Content content, int channel, int index)
{
    if (content == Content::noise)
        return (int16_t) (uint16_t) mix (((uint64_t) channel << 40) | (uint64_t) index);

    // A linear sweep: unlike a steady tone it matches itself at one delay only.
    const double t = (double) index / sampleRateOf (content);
    const double duration = (double) shortLength / sampleRateOf (content);
    const double start = sweepStartHz (channel), end = sweepEndHz (channel);
    // The phase integrates a frequency rising linearly from start to end over shortLength samples:
    // channel 0 goes from 200 Hz to 2000 Hz. The amplitude of 8192 is a quarter of full scale.
    const double phase = 2.0 * juce::MathConstants<double>::pi * (start * t + 0.5 * (end - start) / duration * t * t);
    return (int16_t) std::lround (8192.0 * std::sin (phase));
}

juce::File fixture (const juce::String& name)
{
    static std::once_flag once;
    static juce::File folder;
    // Generation runs once per process; if it throws, call_once leaves the flag unset and the next
    // call tries again.
    std::call_once (once, [] { folder = generate (juce::File (BREVANT_DECODE_FIXTURE_ROOT)); });

    const auto file = folder.getChildFile (name);

    // Also throws for a .duration or .decoded file of a kind that records none.
    if (! file.existsAsFile())
        throw std::runtime_error ("no fixture named " + name.toStdString());

    return file;
}

int statedLength (const juce::String& name, int sampleRate)
{
    const auto seconds = fixture (name + ".duration").loadFileAsString().trim();
    // -1 when ffprobe wrote nothing; a stated 0.68 seconds at 44100 Hz gives 29988 samples.
    return seconds.isEmpty() ? -1 : (int) std::lround (seconds.getDoubleValue() * sampleRate);
}

int decodedLength (const juce::String& name)
{
    const auto bytes = fixture (name + ".decoded").loadFileAsString().trim();
    return bytes.isEmpty() ? -1 : bytes.getIntValue() / 2;
}

juce::File scratchFolder()
{
    static Scratch scratch;
    static std::atomic<int> counter { 0 };
    // Each call gets a new numbered subfolder ("1", "2", ...), so tests that use the same file
    // name do not collide.
    const auto folder = scratch.folder.getChildFile (juce::String (++counter));
    folder.createDirectory();
    return folder;
}

juce::File writeScratchFile (const juce::String& name, const void* data, size_t numBytes)
{
    const auto file = scratchFolder().getChildFile (name);

    if (! file.replaceWithData (data, numBytes))
        throw std::runtime_error ("cannot write " + file.getFullPathName().toStdString());

    return file;
}

juce::File makeWav (const juce::String& name, int numChannels, juce::int64 numFrames, bool sparse)
{
    // Two bytes per 16-bit sample in every channel.
    const auto dataBytes = numFrames * numChannels * 2;
    juce::MemoryOutputStream header;
    header.write ("RIFF", 4);
    // RIFF and data sizes are clamped to the largest 32-bit value; the int cast keeps the bit
    // pattern, so 36 + 2^31 + 2 bytes for 2^30 + 1 mono frames is written unclamped.
    header.writeInt ((int) juce::jmin<juce::int64> (0xffffffffLL, 36 + dataBytes));
    header.write ("WAVEfmt ", 8);
    header.writeInt (16);
    // Format 1 is integer PCM; then channels, 48 kHz, bytes per second, bytes per frame and 16
    // bits.
    header.writeShort (1);
    header.writeShort ((short) numChannels);
    header.writeInt (48000);
    header.writeInt (48000 * numChannels * 2);
    header.writeShort ((short) (numChannels * 2));
    header.writeShort (16);
    header.write ("data", 4);
    header.writeInt ((int) juce::jmin<juce::int64> (0xffffffffLL, dataBytes));

    const auto file = writeScratchFile (name, header.getData(), header.getDataSize());

    if (sparse)
    {
        // Extending the file past the header leaves the data as a hole that reads as zeros.
        std::filesystem::resize_file (file.getFullPathName().toStdString(),
                                      (std::uintmax_t) (header.getDataSize() + (size_t) dataBytes));
        return file;
    }

    juce::FileOutputStream out (file);
    // Writing starts after the header; writeShort is little-endian, as WAV needs, channel by
    // channel within each frame.
    out.setPosition ((juce::int64) header.getDataSize());

    for (juce::int64 i = 0; i < numFrames; ++i)
        for (int c = 0; c < numChannels; ++c)
            out.writeShort (pcmSample (Content::noise, c, (int) i));

    return file;
}

juce::File copyHead (const juce::File& source, const juce::String& name, juce::int64 numBytes)
{
    juce::MemoryBlock bytes;

    if (! source.loadFileAsData (bytes))
        throw std::runtime_error ("cannot read " + source.getFullPathName().toStdString());

    // The whole source is loaded first, then the shorter of its size and numBytes is written.
    return writeScratchFile (name, bytes.getData(), (size_t) juce::jmin ((juce::int64) bytes.getSize(), numBytes));
}

} // namespace sorapp::test
