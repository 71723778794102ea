/*
 * Loads a VST3 bundle's Linux module directly with dlopen and walks its plug-in factory through
 * the raw SDK interfaces, returning what the factory reports as a juce::var tree. probeFactory
 * finds the module with moduleOfBundle and resolves the three exported entry points. It keeps all
 * factory use between ModuleEntry and ModuleExit and closes the library last. isMapped then reads
 * /proc/self/maps to tell whether closing actually removed the module. Failures before the factory
 * is reached return an object holding only "error".
 */
#include "FactoryProbe.h"

#include "ChildCensus.h"

#include <pluginterfaces/base/ipluginbase.h>

#include <dlfcn.h>

namespace vst3host
{

namespace
{
    using namespace Steinberg;

    // Stops at the first NUL, or at the whole capacity when there is none, so an unterminated
    // fixed-size SDK field is never read past its end.
    juce::String text (const char8* chars, size_t capacity)
    {
        return juce::String::fromUTF8 (chars, (int) strnlen (chars, capacity));
    }

    // All 16 bytes of the class ID with a group size of 0, so no separators: always 32 hex digits,
    // upper-cased afterwards.
    juce::String hex (const TUID cid)
    {
        return juce::String::toHexString (reinterpret_cast<const unsigned char*> (cid), 16, 0).toUpperCase();
    }

    // Each line of /proc/self/maps ends with the mapped file's path, so a suffix match on the full
    // path finds the module in any of its segments.
    bool isMapped (const juce::File& module)
    {
        juce::StringArray maps;
        maps.addLines (readProcFile ("/proc/self/maps"));

        for (const auto& line : maps)
            if (line.endsWith (module.getFullPathName()))
                return true;

        return false;
    }

    juce::var failure (const juce::String& message)
    {
        auto o = juce::DynamicObject::Ptr (new juce::DynamicObject());
        o->setProperty ("error", message);
        return juce::var (o.get());
    }
}

juce::File moduleOfBundle (const juce::File& bundle)
{
    const auto folder = bundle.getChildFile ("Contents/x86_64-linux");
    const auto modules = folder.findChildFiles (juce::File::findFiles, false, "*.so");
    return modules.isEmpty() ? juce::File() : modules.getFirst();
}

juce::var probeFactory (const juce::File& bundle)
{
    const auto module = moduleOfBundle (bundle);

    if (module == juce::File())
        return failure ("no module in " + bundle.getFullPathName());

    // RTLD_LOCAL keeps the module's symbols out of the global lookup scope, and RTLD_LAZY defers
    // binding its functions until they are first called.
    void* handle = dlopen (module.getFullPathName().toRawUTF8(), RTLD_LAZY | RTLD_LOCAL);

    if (handle == nullptr)
        return failure ("dlopen: " + juce::String::fromUTF8 (dlerror()));

    using Entry = bool (*) (void*);
    using Exit = bool (*)();
    using GetFactory = IPluginFactory* (*)();
    auto entry = reinterpret_cast<Entry> (dlsym (handle, "ModuleEntry"));
    auto exit = reinterpret_cast<Exit> (dlsym (handle, "ModuleExit"));
    auto getFactory = reinterpret_cast<GetFactory> (dlsym (handle, "GetPluginFactory"));

    // The short-circuit means ModuleEntry runs only when all three symbols resolved; a failed
    // entry closes the library without calling ModuleExit.
    if (entry == nullptr || exit == nullptr || getFactory == nullptr || ! entry (handle))
    {
        dlclose (handle);
        return failure ("the module lacks an entry point or its ModuleEntry failed");
    }

    auto result = juce::DynamicObject::Ptr (new juce::DynamicObject());

    if (auto* factory = getFactory())
    {
        // Zero-initialised, so any field the factory leaves unset reads as an empty string or zero
        // flags.
        PFactoryInfo info {};
        factory->getFactoryInfo (&info);
        auto f = juce::DynamicObject::Ptr (new juce::DynamicObject());
        f->setProperty ("vendor", text (info.vendor, sizeof (info.vendor)));
        f->setProperty ("url", text (info.url, sizeof (info.url)));
        f->setProperty ("email", text (info.email, sizeof (info.email)));
        f->setProperty ("flags", (int) info.flags);
        result->setProperty ("factory", juce::var (f.get()));

        IPluginFactory2* factory2 = nullptr;
        // The extended interface is optional; factory2 starts null, and the later null checks then
        // leave out the four extended fields and skip its release.
        factory->queryInterface (IPluginFactory2_iid, reinterpret_cast<void**> (&factory2));

        juce::Array<juce::var> classes;

        // A class whose getClassInfo fails still adds an object, possibly empty, so positions in
        // "classes" keep matching the factory's indices.
        for (int32 i = 0; i < factory->countClasses(); ++i)
        {
            auto c = juce::DynamicObject::Ptr (new juce::DynamicObject());
            PClassInfo basic {};

            if (factory->getClassInfo (i, &basic) == kResultOk)
            {
                c->setProperty ("cid", hex (basic.cid));
                c->setProperty ("name", text (basic.name, sizeof (basic.name)));
                c->setProperty ("category", text (basic.category, sizeof (basic.category)));
                c->setProperty ("cardinality", (int) basic.cardinality);
            }

            PClassInfo2 more {};

            if (factory2 != nullptr && factory2->getClassInfo2 (i, &more) == kResultOk)
            {
                c->setProperty ("subCategories", text (more.subCategories, sizeof (more.subCategories)));
                c->setProperty ("vendor", text (more.vendor, sizeof (more.vendor)));
                c->setProperty ("version", text (more.version, sizeof (more.version)));
                c->setProperty ("sdkVersion", text (more.sdkVersion, sizeof (more.sdkVersion)));
            }

            classes.add (juce::var (c.get()));
        }

        result->setProperty ("classes", classes);

        if (factory2 != nullptr)
            factory2->release();

        factory->release();
    }
    else
    {
        result->setProperty ("error", "GetPluginFactory returned nothing");
    }

    // ModuleExit runs only after both interfaces are released, and dlclose comes last, so the
    // "unloaded" check sees the state after the final close.
    exit();
    dlclose (handle);
    result->setProperty ("unloaded", ! isMapped (module));
    return juce::var (result.get());
}

} // namespace vst3host
