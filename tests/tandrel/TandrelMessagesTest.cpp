// What the editor sends its page, compared as the JSON text the page receives: the state with and
// without a reference, the frames, and the load result with its 64-bit id.

#include "EditorTestSupport.h"

#include "tandrel/TandrelMessages.h"

#include "StrictJson.h"

#include <cmath>

namespace
{

using bttest::EditorTest;
using bttest::keysOf;

/** The hash the page recognises files by, computed apart: code points of the UTF-8 text, h * 101 + c
    in wrapping unsigned 64-bit arithmetic, read as signed. */
juce::int64 pathId (const std::u32string& codePoints)
{
    // Starting from zero, for "abc" (97, 98, 99) the hash is (97 * 101 + 98) * 101 + 99 = 999494,
    // the id the load-result test expects. The type is unsigned so that overflow wraps modulo 2^64
    // instead of being undefined.
    std::uint64_t h = 0;
    for (const auto c : codePoints)
        h = h * 101u + (std::uint64_t) c;
    // Hashes at or above 2^63 come out negative here, so the long-path check compares the absolute
    // value.
    return (juce::int64) h;
}

// A single tick with nothing loaded. The exact text pins key order and number formatting: zeros
// print as 0, and smoothing prints as 0.5.
TEST_F (EditorTest, StateWithoutAReferenceAsText)
{
    tick();
    EXPECT_EQ (lastEventJson ("bt_state"),
               R"({"playing":false,"position":0,"duration":0,"active":"A","levelMatch":false,"trimDb":0,)"
               R"("mode":"stereo","smoothing":0.5,"canControlTransport":false,"trackName":"Your Mix","lufsA":null,)"
               R"("peakA":null,"hasB":false,"refName":"","refPath":"","refStatus":"none","refProblem":"","decoding":"",)"
               R"("gains":{"A":0,"B":0,"matchA":0,"matchB":0,"target":null},"ui":{"view":"spectrum","compare":false},)"
               R"("ended":false})");
    // The text above has 21 top-level keys, so the parsed state holds each of them once.
    EXPECT_EQ (keysOf (lastState()).size(), 21);
    // Only the text from the last "]" onward is compared, which skips the spectrum array. With no
    // reference, A reports silent with null bands and B is null.
    EXPECT_EQ (lastEventJson ("bt_frames").fromLastOccurrenceOf ("]", true, false),
               R"(],"binHz":46.875,"peakL":0,"peakR":0,"width":0,"bands":null,"silent":true},"B":null})");
}

TEST_F (EditorTest, StateWithAReferenceAsText)
{
    // 96000 samples at 48000 Hz give the "duration":2 expected below.
    auto buffer = std::make_shared<bt::ReferenceBuffer>();
    buffer->name = juce::String (juce::CharPointer_UTF8 ("Ref \xc3\xbc.wav")).toStdString();
    buffer->sampleRate = 48000.0;
    buffer->left.assign (96000, 0.0f);
    buffer->right = buffer->left;
    buffer->analysis.lufs = -14.25;
    buffer->analysis.truePeakDb = -1.5;
    // The fields are low, mid, high and valid. The high value -8.0 prints as -8.
    buffer->analysis.bands = { -3.5, -1.25, -8.0, true };
    buffer->analysis.width = 42.5;
    buffer->analysis.waveform.resize (2048);
    juce::String waveformText;
    // The alternating values -0.5 and 0.75 are exact in float, so their text can be built
    // alongside them and compared literally.
    for (int i = 0; i < 2048; ++i)
    {
        buffer->analysis.waveform[(size_t) i] = i % 2 == 0 ? -0.5f : 0.75f;
        waveformText << (i == 0 ? "" : ",") << (i % 2 == 0 ? "-0.5" : "0.75");
    }
    processor.engine.setReference (buffer);
    // Source 1 reads as "B" and mode 1 reads as "mono".
    processor.engine.source.store (1);
    processor.engine.mode.store (1);
    processor.setUiProperty ("view", "both");
    processor.setUiProperty ("compare", 1);

    tick();
    EXPECT_EQ (lastEventJson ("bt_state"),
               juce::String (juce::CharPointer_UTF8 (
                   R"({"playing":false,"position":0,"duration":2,"active":"B","levelMatch":false,"trimDb":0,)"
                   R"("mode":"mono","smoothing":0.5,"canControlTransport":false,"trackName":"Your Mix","lufsA":null,)"
                   R"("peakA":null,"hasB":true,"refName":"Ref )" "\xc3\xbc" R"(.wav","refPath":"","refStatus":"none","refProblem":"","decoding":"","lufsB":-14.25,"truePeakB":-1.5,)"
                   R"("bandsB":{"low":-3.5,"mid":-1.25,"high":-8},"widthB":42.5,"waveformB":[)"))
                   + waveformText +
               R"(],"gains":{"A":0,"B":0,"matchA":0,"matchB":0,"target":null},"ui":{"view":"both","compare":true},)"
               R"("ended":false})");
    // The 26 keys are the 21 from the state without a reference plus lufsB, truePeakB, bandsB,
    // widthB and waveformB.
    EXPECT_EQ (keysOf (lastState()).size(), 26);
    EXPECT_TRUE (lastFrames()["B"].isObject());
}

// A silent reference has no loudness and no band balance: null, never a number or zeros; its true
// peak is the analysis' floor.
TEST_F (EditorTest, SilentReferenceReportsNullsAndTheFloor)
{
    // One second of stereo zeros at 48000 Hz.
    const auto file = bttest::writeWav (temp.child ("silence.wav"), 48000.0, 2, 48000, [] (int, int) { return 0.0f; });
    const auto answer = call ("bt_loadReference", { file.getFullPathName() });
    ASSERT_TRUE (waitFor (answer));
    EXPECT_TRUE (answer.json().contains (R"("lufs":null,"truePeakDb":-240,"bands":null,"width":0,)")) << answer.json();

    const auto state = callNow ("bt_getState");
    EXPECT_TRUE (state["lufsB"].isVoid());
    EXPECT_EQ ((double) state["truePeakB"], -240.0);
    EXPECT_TRUE (state["bandsB"].isVoid());
    // bandsB is present with a null value, not missing, which hasProperty tells apart from isVoid.
    EXPECT_TRUE (state.hasProperty ("bandsB"));
    EXPECT_EQ ((double) state["widthB"], 0.0);
}

TEST_F (EditorTest, EngineValuesReadAsTheirNames)
{
    struct Case { int mode; const char* text; };
    // Modes outside 0..2, such as 7 and -1, fall back to "stereo".
    for (const auto& c : { Case { 0, "stereo" }, Case { 1, "mono" }, Case { 2, "dim" }, Case { 7, "stereo" }, Case { -1, "stereo" } })
    {
        processor.engine.mode.store (c.mode);
        EXPECT_EQ (callNow ("bt_getState")["mode"], juce::var (c.text)) << c.mode;
    }

    // Any source other than 1, such as 5, reads as "A".
    for (const auto& [source, text] : { std::pair { 0, "A" }, std::pair { 1, "B" }, std::pair { 5, "A" } })
    {
        processor.engine.source.store (source);
        EXPECT_EQ (callNow ("bt_getState")["active"], juce::var (text)) << source;
    }

    processor.updateTrackProperties ({ juce::String ("Lead Vox"), {} });
    EXPECT_EQ (callNow ("bt_getState")["trackName"], juce::var ("Lead Vox"));
}

TEST (TandrelMessages, FrameValues)
{
    bt::AnalyserFrame frame;
    frame.spectrumDb[0] = 0.0f;
    frame.spectrumDb[1] = -10.0f;
    frame.spectrumDb[2] = -20.0f;
    frame.spectrumDb[3] = -30.0f;
    frame.binHz = 48000.0 / 4096.0;
    frame.peakL = 0.5f;
    frame.peakR = 0.25f;
    frame.width = 12.5f;
    frame.silent = false;

    // With false as the second argument, the whole frame becomes null (see the check further
    // down).
    const auto v = btp::makeAnalyserFrameVar (frame, true);
    ASSERT_EQ (v["fft"].size(), 512);
    // Each fft entry averages four bins in power, not in dB. The bins 0, -10, -20 and -30 dB give
    // powers 1, 0.1, 0.01 and 0.001, whose mean is 0.27775, and 10 * log10 of that is about -5.56.
    EXPECT_NEAR ((double) v["fft"][0], 10.0 * std::log10 ((1.0 + 0.1 + 0.01 + 0.001) / 4.0), 1e-12);
    EXPECT_NEAR ((double) v["fft"][0], -5.56, 0.005);
    // The other bins, left at the frame's defaults, read -110 here.
    EXPECT_NEAR ((double) v["fft"][1], -110.0, 1e-9);
    EXPECT_NEAR ((double) v["fft"][511], -110.0, 1e-9);
    // The input binHz is 48000 / 4096 = 11.71875. It is reported four times wider, as 46.875,
    // because each entry spans four bins.
    EXPECT_EQ (webhost::toStrictJson (v).fromLastOccurrenceOf ("]", true, false),
               R"(],"binHz":46.875,"peakL":0.5,"peakR":0.25,"width":12.5,"bands":null,"silent":false})");

    frame.bands = { -1.5, -2.25, -9.0, true };
    EXPECT_TRUE (webhost::toStrictJson (btp::makeAnalyserFrameVar (frame, true)).contains (R"("bands":{"low":-1.5,"mid":-2.25,"high":-9},)"));
    frame.bands.valid = false;
    EXPECT_TRUE (btp::makeAnalyserFrameVar (frame, true)["bands"].isVoid()) << "invalid bands must read null, not zeros";
    // With false, the frame is null rather than an object.
    EXPECT_TRUE (btp::makeAnalyserFrameVar (frame, false).isVoid());

    // The 1e-12 floor only guards a sum of nothing.
    frame.spectrumDb.fill (-std::numeric_limits<float>::infinity());
    // Every bin at minus infinity gives power 0, so the sum is 0, the floor is used, and 10 *
    // log10(1e-12) = -120.
    EXPECT_EQ ((double) btp::makeAnalyserFrameVar (frame, true)["fft"][0], -120.0);
}

TEST (TandrelMessages, LoadResultIdsAreExactSixtyFourBitIntegers)
{
    btp::ReferenceInfo info;
    info.ok = true;
    info.name = "abc";
    info.duration = 1.5;
    info.path = "abc";
    // A successful result with no analysis has null loudness, peak and bands, a width of 0 and an
    // empty waveform.
    EXPECT_EQ (webhost::toStrictJson (btp::makeLoadResultVar (info, false)),
               R"({"ok":true,"cancelled":false,"error":"","id":999494,"path":"abc","name":"abc","duration":1.5,)"
               R"("lufs":null,"truePeakDb":null,"bands":null,"width":0,"waveform":[]})");

    // Long and non-ASCII paths: ids far past 2^53, hashed over code points, not UTF-8 bytes.
    const std::u32string paths[] { U"/home/user/Music/Reference masters/Final mix v12.wav",
                                   U"/home/user/Musik/Caf\u00e9 \u2615 \U0001F3B5.flac" };
    for (const auto& codePoints : paths)
    {
        info.path = juce::String (juce::CharPointer_UTF32 ((const juce::juce_wchar*) codePoints.c_str()));
        const auto expected = pathId (codePoints);
        SCOPED_TRACE (info.path);
        // Above 2^53 a double cannot hold every integer, so an id that went through a double would
        // print wrongly.
        EXPECT_GT (std::abs ((double) expected), 9007199254740992.0);
        // The commas on both sides make the id match in full, not as a prefix.
        EXPECT_TRUE (webhost::toStrictJson (btp::makeLoadResultVar (info, false)).contains (",\"id\":" + juce::String (expected) + ","));
    }

    info.ok = false;
    info.error = "Empty file";
    // A failed load carries only ok, cancelled and error.
    EXPECT_EQ (webhost::toStrictJson (btp::makeLoadResultVar (info, false)), R"({"ok":false,"cancelled":false,"error":"Empty file"})");
}

} // namespace
