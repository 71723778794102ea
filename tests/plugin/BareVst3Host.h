#pragma once

// The host's side of the bare VST3 interfaces, for tests that drive a real bundle as Debian's Ardour 7
// does, with nothing of JUCE's hosting in between: the module entered and its classes made, a memory
// stream for states, an attribute list for what the host tells about the track.

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstattributes.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace barevst3
{

using namespace Steinberg;

/** A bundle's module, loaded and entered as a host does, and its audio effect class. */
class Module
{
public:
    explicit Module (const std::filesystem::path& bundle)
    {
        for (const auto& entry : std::filesystem::directory_iterator (bundle / "Contents/x86_64-linux"))
            if (entry.path().extension() == ".so")
                handle = dlopen (entry.path().c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return;

        using Entry = bool (*) (void*);
        using GetFactory = IPluginFactory* (*)();
        const auto entry = reinterpret_cast<Entry> (dlsym (handle, "ModuleEntry"));
        const auto getFactory = reinterpret_cast<GetFactory> (dlsym (handle, "GetPluginFactory"));
        if (entry == nullptr || getFactory == nullptr || ! entry (handle))
            return;

        factory = getFactory();
        for (int32 i = 0; factory != nullptr && i < factory->countClasses(); ++i)
        {
            PClassInfo info {};
            if (factory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
            {
                std::memcpy (effectClass, info.cid, sizeof (TUID));
                hasEffect = true;
            }
        }
    }

    ~Module()
    {
        if (factory != nullptr)
            factory->release();
        if (handle != nullptr)
        {
            if (const auto exit = reinterpret_cast<bool (*)()> (dlsym (handle, "ModuleExit")))
                exit();
            dlclose (handle);
        }
    }

    Module (const Module&) = delete;
    Module& operator= (const Module&) = delete;

    bool ready() const noexcept { return factory != nullptr && hasEffect; }

    /** A new, initialised component of the effect class (null on failure). */
    Vst::IComponent* createComponent()
    {
        void* object = nullptr;
        if (factory->createInstance (effectClass, Vst::IComponent_iid, &object) != kResultOk || object == nullptr)
            return nullptr;
        auto* component = static_cast<Vst::IComponent*> (object);
        if (component->initialize (nullptr) != kResultOk)
        {
            component->release();
            return nullptr;
        }
        return component;
    }

    /** A new, initialised edit controller of the class the component names (null on failure). */
    Vst::IEditController* createController (Vst::IComponent& component)
    {
        TUID controllerClass {};
        void* object = nullptr;
        if (component.getControllerClassId (controllerClass) != kResultOk
            || factory->createInstance (controllerClass, Vst::IEditController_iid, &object) != kResultOk || object == nullptr)
            return nullptr;
        auto* controller = static_cast<Vst::IEditController*> (object);
        if (controller->initialize (nullptr) != kResultOk)
        {
            controller->release();
            return nullptr;
        }
        return controller;
    }

private:
    void* handle = nullptr;
    IPluginFactory* factory = nullptr;
    TUID effectClass {};
    bool hasEffect = false;
};

/** `object`'s interface `iid`, with a reference the caller releases (null when it has none). */
template <typename Interface>
Interface* queryInterface (FUnknown& object, const TUID iid)
{
    void* result = nullptr;
    return object.queryInterface (iid, &result) == kResultOk ? static_cast<Interface*> (result) : nullptr;
}

/** A host object the test owns: the plug-in may count references to it but never deletes it. */
template <typename Interface>
class HostObject : public Interface
{
public:
    /** `iid`: the interface's own id (Interface_iid). */
    explicit HostObject (const TUID& iid) : interfaceIid (iid) {}

    tresult PLUGIN_API queryInterface (const TUID iid, void** object) override
    {
        if (FUnknownPrivate::iidEqual (iid, FUnknown_iid) || FUnknownPrivate::iidEqual (iid, interfaceIid))
        {
            addRef();
            *object = this;
            return kResultOk;
        }
        *object = nullptr;
        return kNoInterface;
    }

    uint32 PLUGIN_API addRef() override { return (uint32) ++references; }
    uint32 PLUGIN_API release() override { return (uint32) --references; }

private:
    const char* interfaceIid;
    std::atomic<int> references { 1 };
};

/** A stream over bytes in memory, as a host hands a state over and takes one. */
class MemoryStream final : public HostObject<IBStream>
{
public:
    MemoryStream() : HostObject (IBStream_iid) {}
    explicit MemoryStream (std::vector<std::uint8_t> contents) : HostObject (IBStream_iid), bytes (std::move (contents)) {}

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        const auto count = (std::size_t) std::clamp<std::int64_t> ((std::int64_t) bytes.size() - position, 0, std::max (numBytes, 0));
        std::memcpy (buffer, bytes.data() + position, count);
        position += (std::int64_t) count;
        if (numBytesRead != nullptr)
            *numBytesRead = (int32) count;
        return kResultOk;
    }

    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        if (numBytes < 0)
            return kInvalidArgument;
        if (bytes.size() < (std::size_t) position + (std::size_t) numBytes)
            bytes.resize ((std::size_t) position + (std::size_t) numBytes);
        std::memcpy (bytes.data() + position, buffer, (std::size_t) numBytes);
        position += numBytes;
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return kResultOk;
    }

    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
    {
        const std::int64_t base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : (std::int64_t) bytes.size();
        if (base + pos < 0)
            return kInvalidArgument;
        position = base + pos;
        if (result != nullptr)
            *result = position;
        return kResultOk;
    }

    tresult PLUGIN_API tell (int64* pos) override
    {
        if (pos != nullptr)
            *pos = position;
        return kResultOk;
    }

    const std::vector<std::uint8_t>& contents() const noexcept { return bytes; }

private:
    std::vector<std::uint8_t> bytes;
    std::int64_t position = 0;
};

/** Named integers and strings, as a host describes the track a plug-in sits on. */
class AttributeList final : public HostObject<Vst::IAttributeList>
{
public:
    AttributeList() : HostObject (Vst::IAttributeList_iid) {}

    tresult PLUGIN_API setInt (AttrID id, int64 value) override { ints[id] = value; return kResultOk; }
    tresult PLUGIN_API getInt (AttrID id, int64& value) override
    {
        const auto found = ints.find (id);
        if (found == ints.end())
            return kResultFalse;
        value = found->second;
        return kResultOk;
    }
    tresult PLUGIN_API setFloat (AttrID, double) override { return kNotImplemented; }
    tresult PLUGIN_API getFloat (AttrID, double&) override { return kResultFalse; }
    tresult PLUGIN_API setString (AttrID id, const Vst::TChar* text) override
    {
        std::u16string value;
        for (const auto* c = text; c != nullptr && *c != 0; ++c)
            value += (char16_t) *c;
        strings[id] = value;
        return kResultOk;
    }
    tresult PLUGIN_API getString (AttrID id, Vst::TChar* text, uint32 sizeInBytes) override
    {
        const auto found = strings.find (id);
        const auto room = sizeInBytes / sizeof (Vst::TChar);
        if (found == strings.end() || room == 0)
            return kResultFalse;
        const auto count = std::min<std::size_t> (found->second.size(), room - 1);
        for (std::size_t i = 0; i < count; ++i)
            text[i] = (Vst::TChar) found->second[i];
        text[count] = 0;
        return kResultOk;
    }
    tresult PLUGIN_API setBinary (AttrID, const void*, uint32) override { return kNotImplemented; }
    tresult PLUGIN_API getBinary (AttrID, const void*&, uint32&) override { return kResultFalse; }

private:
    std::map<std::string, int64> ints;
    std::map<std::string, std::u16string> strings;
};

/** One block of 32-bit audio through `processor`: `channels` channels of `samples` in one input bus and
    one output bus, with the host's `context` if given. */
inline tresult processBlock (Vst::IAudioProcessor& processor, float** ins, float** outs, int32 channels, int32 samples,
                             int32 mode = Vst::kRealtime, Vst::ProcessContext* context = nullptr)
{
    Vst::AudioBusBuffers input {}, output {};
    input.numChannels = channels;
    input.channelBuffers32 = ins;
    output.numChannels = channels;
    output.channelBuffers32 = outs;

    Vst::ProcessData data {};
    data.processMode = mode;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = samples;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &input;
    data.outputs = &output;
    data.processContext = context;
    return processor.process (data);
}

} // namespace barevst3
