/*
 * Loads the first VST3 type a bundle holds, records which of five fixed in/out pairs it accepts,
 * sets one input and one output bus of the asked channel count, prepares it, then wraps it. The
 * wrapper owns the plug-in, a ParameterRecorder attached from construction, and at most one
 * AudioDriver and one EditorWindow; play and openEditor refuse a second one. State leaves as
 * JUCE's host blob and comes back as a component state wrapped into that blob's XML form.
 */
#include "HostedPlugin.h"

namespace vst3host
{

//==============================================================================
/** A top-level window around a plug-in's editor, following the editor's size. */
class HostedPlugin::EditorWindow : public juce::Component, private juce::ComponentListener
{
public:
    // Takes the editor and listens to it, so whenever the editor resizes, by itself or through
    // resizeEditor, this window follows in componentMovedOrResized.
    EditorWindow (std::unique_ptr<juce::AudioProcessorEditor> e, int index) : editor (std::move (e))
    {
        setOpaque (true);
        addAndMakeVisible (*editor);
        editor->addComponentListener (this);
        setSize (editor->getWidth(), editor->getHeight());
        // Side by side, as far as the screen goes.
        setTopLeftPosition (20 + (editor->getWidth() + 20) * index, 20);
        addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        setVisible (true);
    }

    // Unregisters while the editor is still alive, then deletes it before this window's own
    // Component part goes.
    ~EditorWindow() override
    {
        editor->removeComponentListener (this);
        editor.reset();
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }

    juce::AudioProcessorEditor& getEditor() const { return *editor; }

private:
    void componentMovedOrResized (juce::Component&, bool, bool wasResized) override
    {
        if (wasResized)
            setSize (editor->getWidth(), editor->getHeight());
    }

    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

//==============================================================================
namespace
{
    struct LayoutCase { const char* name; juce::AudioChannelSet in, out; };

    // Asks, for each of the five pairs, whether a layout of one input and one output bus would be
    // supported, and returns an object mapping names such as "mono/stereo" to true or false.
    juce::var checkLayouts (juce::AudioPluginInstance& plugin)
    {
        const LayoutCase cases[] {
            { "mono/mono",     juce::AudioChannelSet::mono(),          juce::AudioChannelSet::mono() },
            { "stereo/stereo", juce::AudioChannelSet::stereo(),        juce::AudioChannelSet::stereo() },
            { "mono/stereo",   juce::AudioChannelSet::mono(),          juce::AudioChannelSet::stereo() },
            { "stereo/mono",   juce::AudioChannelSet::stereo(),        juce::AudioChannelSet::mono() },
            { "5.1/5.1",       juce::AudioChannelSet::create5point1(), juce::AudioChannelSet::create5point1() },
        };

        auto result = juce::DynamicObject::Ptr (new juce::DynamicObject());

        for (const auto& c : cases)
        {
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (c.in);
            layout.outputBuses.add (c.out);
            result->setProperty (c.name, plugin.checkBusesLayoutSupported (layout));
        }

        return juce::var (result.get());
    }
}

std::unique_ptr<HostedPlugin> HostedPlugin::load (juce::AudioPluginFormatManager& formats, const juce::File& bundle,
                                                  double sampleRate, int blockSize, int numChannels, juce::String& error)
{
    jassert (numChannels == 1 || numChannels == 2);

    juce::OwnedArray<juce::PluginDescription> found;

    // Only the VST3 format searches the bundle; every type it finds is appended, and only the
    // first is loaded.
    for (auto* format : formats.getFormats())
        if (format->getName() == "VST3")
            format->findAllTypesForFile (found, bundle.getFullPathName());

    if (found.isEmpty())
    {
        error = "no VST3 plug-in in " + bundle.getFullPathName();
        return nullptr;
    }

    // On failure createPluginInstance writes its own message into error, which the early return
    // keeps.
    auto plugin = formats.createPluginInstance (*found.getFirst(), sampleRate, blockSize, error);

    if (plugin == nullptr)
        return nullptr;

    // Kept for describe(); checked before this run's layout is set and before prepareToPlay.
    auto layouts = checkLayouts (*plugin);

    const auto channels = juce::AudioChannelSet::canonicalChannelSet (numChannels);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (channels);
    layout.outputBuses.add (channels);

    // On refusal the unprepared instance is deleted as plugin leaves scope.
    if (! plugin->setBusesLayout (layout))
    {
        error = "the plug-in refuses " + channels.getDescription() + " in and out";
        return nullptr;
    }

    // Prepared once here and released only in the destructor; every driver runs at this same rate
    // and block size.
    plugin->prepareToPlay (sampleRate, blockSize);
    return std::unique_ptr<HostedPlugin> (new HostedPlugin (std::move (plugin), sampleRate, blockSize, layouts));
}

HostedPlugin::HostedPlugin (std::unique_ptr<juce::AudioPluginInstance> p, double rate, int block, juce::var l)
    : plugin (std::move (p)), sampleRate (rate), blockSize (block), layouts (std::move (l)),
      recorder (std::make_unique<ParameterRecorder> (*plugin))
{
}

// The driver, the editor window and the recorder all refer to the plug-in, so they are destroyed
// before its resources are released and it is deleted.
HostedPlugin::~HostedPlugin()
{
    driver.reset();
    window.reset();
    recorder.reset();
    plugin->releaseResources();
    plugin.reset();
}

juce::var HostedPlugin::describe() const
{
    const auto d = plugin->getPluginDescription();
    auto o = juce::DynamicObject::Ptr (new juce::DynamicObject());
    o->setProperty ("name", d.name);
    o->setProperty ("vendor", d.manufacturerName);
    o->setProperty ("version", d.version);
    o->setProperty ("category", d.category);
    o->setProperty ("uid", juce::String::toHexString (d.uniqueId));
    o->setProperty ("inputs", plugin->getTotalNumInputChannels());
    o->setProperty ("outputs", plugin->getTotalNumOutputChannels());
    o->setProperty ("layouts", layouts);

    // The parameters as the host lists them, in order, with the plug-in's default shown as text.
    juce::Array<juce::var> parameters;
    for (auto* p : plugin->getParameters())
    {
        auto entry = juce::DynamicObject::Ptr (new juce::DynamicObject());
        entry->setProperty ("name", p->getName (100));
        entry->setProperty ("label", p->getLabel());
        // The normalised default turned into the plug-in's own text, cut to 100 characters.
        entry->setProperty ("default", p->getText (p->getDefaultValue(), 100));
        entry->setProperty ("steps", p->getNumSteps());
        entry->setProperty ("automatable", p->isAutomatable());
        // True only for the parameter the plug-in reports as its bypass; false for all of them
        // when it has none.
        entry->setProperty ("bypass", p == plugin->getBypassParameter());
        parameters.add (juce::var (entry.get()));
    }
    o->setProperty ("parameters", parameters);
    return juce::var (o.get());
}

bool HostedPlugin::play (Signal signal, std::vector<TransportSegment> script, juce::int64 maxBlocks, juce::int64 captureBlock)
{
    if (driver != nullptr)
        return false;

    driver = std::make_unique<AudioDriver> (*plugin, sampleRate, blockSize, signal, std::move (script), maxBlocks, captureBlock);
    return true;
}

// Statistics are read before the driver is deleted; a void var when nothing was playing.
juce::var HostedPlugin::stop()
{
    if (driver == nullptr)
        return {};

    driver->stop();
    auto last = driver->statistics();
    driver.reset();
    return last;
}

juce::var HostedPlugin::statistics() const
{
    return driver != nullptr ? driver->statistics() : juce::var();
}

bool HostedPlugin::setParameter (int index, float normalisedValue)
{
    const auto& parameters = plugin->getParameters();

    // Refuses an index outside 0..size-1 and any value outside 0..1; NaN is refused too, as both
    // comparisons with it are false.
    if (! juce::isPositiveAndBelow (index, parameters.size()) || ! (normalisedValue >= 0.0f && normalisedValue <= 1.0f))
        return false;

    auto* parameter = parameters[index];
    // A complete begin/set/end gesture, so listeners such as the recorder hear the start as well
    // as the value.
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (normalisedValue);
    parameter->endChangeGesture();
    return true;
}

bool HostedPlugin::openEditor (int windowIndex)
{
    if (window != nullptr)
        return false;

    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());

    if (editor == nullptr)
        return false;

    window = std::make_unique<EditorWindow> (std::move (editor), windowIndex);
    return true;
}

juce::Rectangle<int> HostedPlugin::editorScreenBounds() const
{
    return window != nullptr ? window->getEditor().getScreenBounds() : juce::Rectangle<int>();
}

// The handle is widened through pointer_sized_uint to int64; 0 also when the window has no peer.
juce::int64 HostedPlugin::editorNativeWindow() const
{
    if (window != nullptr)
        if (auto* peer = window->getPeer())
            return (juce::int64) (juce::pointer_sized_uint) peer->getNativeHandle();

    return 0;
}

bool HostedPlugin::closeEditor()
{
    if (window == nullptr)
        return false;

    window.reset();
    return true;
}

juce::Rectangle<int> HostedPlugin::resizeEditor (int width, int height)
{
    if (window == nullptr)
        return {};

    // Bounds are read back after setSize, so they show the size the editor ended up at rather than
    // the one asked for; the window follows through its listener.
    auto& editor = window->getEditor();
    editor.setSize (width, height);
    return editor.getLocalBounds();
}

juce::MemoryBlock HostedPlugin::saveState()
{
    juce::MemoryBlock blob;
    plugin->getStateInformation (blob);
    return blob;
}

// An empty block when the blob is not in JUCE's XML-in-binary form or has no IComponent child.
juce::MemoryBlock HostedPlugin::componentStateOf (const juce::MemoryBlock& hostBlob)
{
    juce::MemoryBlock state;

    if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostBlob.getData(), (int) hostBlob.getSize()))
        if (auto* component = xml->getChildByName ("IComponent"))
            state.fromBase64Encoding (component->getAllSubText());

    return state;
}

// A minimal VST3PluginState holding only the IComponent part, handed in through JUCE's ordinary
// setStateInformation.
void HostedPlugin::restoreComponentState (const juce::MemoryBlock& componentState)
{
    juce::XmlElement xml ("VST3PluginState");
    xml.createNewChildElement ("IComponent")->addTextElement (componentState.toBase64Encoding());

    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (xml, blob);
    plugin->setStateInformation (blob.getData(), (int) blob.getSize());
}

} // namespace vst3host
