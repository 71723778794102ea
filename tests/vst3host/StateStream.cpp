// A host's state stream around a block of bytes, and the direct IComponent::setState that hands it to
// a hosted plug-in (HostedPlugin::setStateThroughStream), for tests of what a plug-in makes of the
// bytes and of the stream it is given them through.

#include "HostedPlugin.h"
#include "StateStream.h"

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <atomic>
#include <cstring>

namespace vst3host
{

// Matches the exact word, case included; anything else gives no value.
std::optional<StateStreamKind> parseStateStreamKind (const juce::String& word)
{
    if (word == "plain")    return StateStreamKind::plain;
    if (word == "sizeable") return StateStreamKind::sizeable;
    if (word == "pieces")   return StateStreamKind::pieces;
    return std::nullopt;
}

std::optional<StreamAnswer> parseStreamAnswer (const juce::String& word)
{
    if (word == "honest")   return StreamAnswer::honest;
    if (word == "more")     return StreamAnswer::more;
    if (word == "negative") return StreamAnswer::negative;
    if (word == "zeros")    return StreamAnswer::zeros;
    if (word == "error")    return StreamAnswer::error;
    if (word == "unset")    return StreamAnswer::unset;
    return std::nullopt;
}

namespace
{
    using namespace Steinberg;

    /** A read-only stream over a copy of the bytes. It lives on the caller's stack: the plug-in
        may hold references only during the call, which the count checks afterwards. */
    class BlockStream final : public IBStream, public ISizeableStream
    {
    public:
        // The bytes are copied into the stream, so the caller's block is not read during setState.
        BlockStream (const juce::MemoryBlock& b, StateStreamKind k, StreamAnswer a) : bytes (b), kind (k), answer (a) {}

        // The count starts at 1 for the caller's own stack reference, so 0 means every addRef the
        // plug-in made was matched by a release.
        int outstandingReferences() const { return references.load() - 1; }
        int readsAnswered() const { return reads; }

        tresult PLUGIN_API queryInterface (const TUID iid, void** object) override
        {
            // FUnknown and IBStream are answered with the IBStream face; ISizeableStream only for
            // the sizeable and pieces kinds, so a plain stream looks like one without size
            // support.
            if (std::memcmp (iid, FUnknown_iid, sizeof (TUID)) == 0 || std::memcmp (iid, IBStream_iid, sizeof (TUID)) == 0)
                return hand (static_cast<IBStream*> (this), object);

            if (kind != StateStreamKind::plain && std::memcmp (iid, ISizeableStream_iid, sizeof (TUID)) == 0)
                return hand (static_cast<ISizeableStream*> (this), object);

            *object = nullptr;
            return kNoInterface;
        }

        // Nothing is deleted at zero: the stream's lifetime is the caller's stack frame, and the
        // count is only read afterwards.
        uint32 PLUGIN_API addRef() override  { return (uint32) ++references; }
        uint32 PLUGIN_API release() override { return (uint32) --references; }

        tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
        {
            if (buffer == nullptr || numBytes < 0)
                return kInvalidArgument;

            // Numbers each accepted read from 0, so the zeros and error answers can treat the
            // first and second reads differently.
            const auto read = reads++;
            // Bytes left, e.g. 12 bytes at position 10 asked for 8 gives 2; pieces then caps it at
            // piecesBytes.
            auto count = juce::jmin ((int64) numBytes, (int64) bytes.getSize() - position);

            if (kind == StateStreamKind::pieces)
                count = juce::jmin (count, (int64) piecesBytes);

            auto said = count;
            auto result = kResultOk;

            switch (answer)
            {
                case StreamAnswer::honest:
                    break;
                case StreamAnswer::more:
                    // Overstates only reads that copy something: asked for 8, it reports 9; at the
                    // end it reports 0.
                    if (count > 0)
                        said = (int64) numBytes + 1;
                    break;
                case StreamAnswer::negative:
                    count = 0;
                    said = -1;
                    break;
                case StreamAnswer::zeros:
                    // First read copies at most piecesBytes; every later read copies and reports
                    // 0, so the position never reaches the end.
                    count = said = read == 0 ? juce::jmin (count, (int64) piecesBytes) : 0;
                    break;
                case StreamAnswer::error:
                    // E.g. asked for 8 each time with 20 bytes left: read 0 gives 5, read 1 gives
                    // 0 with kResultFalse, read 2 gives 8.
                    count = said = read == 0 ? juce::jmin (count, (int64) piecesBytes) : read == 1 ? 0 : count;
                    result = read == 1 ? kResultFalse : kResultOk;
                    break;
                case StreamAnswer::unset:
                    break;
            }

            // count is never above the bytes left, so the copy stays inside the block, and the
            // position advances by what was copied, whatever said reports.
            std::memcpy (buffer, juce::addBytesToPointer (bytes.getData(), position), (size_t) count);
            position += count;

            // With unset the caller's numBytesRead keeps whatever it held before.
            if (numBytesRead != nullptr && answer != StreamAnswer::unset)
                *numBytesRead = (int32) said;

            return result;
        }

        tresult PLUGIN_API write (void*, int32, int32*) override { return kNotImplemented; }

        tresult PLUGIN_API seek (int64 offset, int32 mode, int64* result) override
        {
            // Any mode other than set or current is measured from the end; a mode out of range is
            // rejected just below.
            const auto base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : (int64) bytes.getSize();
            const auto target = base + offset;

            // The target must lie in 0..size, so seeking exactly to the end is allowed.
            if (mode < kIBSeekSet || mode > kIBSeekEnd || target < 0 || target > (int64) bytes.getSize())
                return kInvalidArgument;

            position = target;

            if (result != nullptr)
                *result = position;

            return kResultOk;
        }

        tresult PLUGIN_API tell (int64* result) override
        {
            if (result == nullptr)
                return kInvalidArgument;

            *result = position;
            return kResultOk;
        }

        tresult PLUGIN_API getStreamSize (int64& size) override
        {
            size = (int64) bytes.getSize();
            return kResultOk;
        }

        tresult PLUGIN_API setStreamSize (int64) override { return kNotImplemented; }

    private:
        template <typename Interface>
        tresult hand (Interface* face, void** object)
        {
            addRef();
            *object = face;
            return kResultOk;
        }

        const juce::MemoryBlock bytes;
        const StateStreamKind kind;
        const StreamAnswer answer;
        int64 position = 0;
        int reads = 0;
        std::atomic<int> references { 1 };
    };

    // Keeps the instance's IComponent pointer when it is visited as a VST3 client; stays null
    // otherwise.
    struct ComponentFinder final : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }

        Vst::IComponent* component = nullptr;
    };
}

// Calls the plug-in's IComponent::setState itself with a stream on this stack frame, then reports
// the result code, the references still held and the reads counted.
juce::var HostedPlugin::setStateThroughStream (const juce::MemoryBlock& state, StateStreamKind kind, StreamAnswer answer)
{
    ComponentFinder finder;
    plugin->getExtensions (finder);

    if (finder.component == nullptr)
        return {};

    // The stream dies when this call returns, so any reference the plug-in keeps shows up as
    // heldReferences above 0.
    BlockStream stream (state, kind, answer);
    const auto result = finder.component->setState (&stream);

    auto o = juce::DynamicObject::Ptr (new juce::DynamicObject());
    o->setProperty ("result", (int) result);
    o->setProperty ("heldReferences", stream.outstandingReferences());
    o->setProperty ("reads", stream.readsAnswered());
    return juce::var (o.get());
}

} // namespace vst3host
