/*
 * Builds the texts of manifest.ttl and dsp.ttl as strings; writing them to disk is left to the
 * caller. The manifest ties the plug-in URI to its binary and points at dsp.ttl, where the ports
 * are described. Small helpers format the ports as bracketed Turtle nodes, and
 * createPluginDescription() collects them in index order and joins them into one lv2:port list.
 * Indices come from the enum shared with the module, so moving a port means changing both sides.
 */
#include "KavrelLv2Turtle.h"

#include "Processor/Lv2/KavrelLv2Ports.h"
#include "Processor/ParameterLayout.h"

#include <charconv>

namespace kavrel::lv2
{
    namespace
    {
        // The shortest text that reads back as the same float, always as a Turtle decimal or double.
        juce::String number (float value)
        {
            // to_chars ignores the locale, so the decimal mark stays a dot. It writes no
            // terminator, hence the length taken from result.ptr.
            char text[32] {};
            const auto result = std::to_chars (text, text + sizeof (text) - 1, value);
            juce::String s (text, (size_t) (result.ptr - text));
            // A bare "100" would be a Turtle integer, so it becomes "100.0"; "0.35" or "1e+20"
            // already has a dot or exponent and stays as it is.
            return s.containsAnyOf (".eE") ? s : s + ".0";
        }

        juce::String literal (const juce::String& text)
        {
            // Backslashes go first, so a quote ends up with a single backslash before it. In the
            // other order that new backslash would itself be doubled and the quote would end the
            // string early.
            return "\"" + text.replace ("\\", "\\\\").replace ("\"", "\\\"") + "\"";
        }

        // LV2 units of the parameters that carry one; the parameter texts say the same.
        juce::String unitOf (const juce::String& id)
        {
            // These are Turtle names under the units: prefix, written without quotes. Any other ID
            // gets an empty string, and parameterPort() then leaves the unit line out.
            if (id == ids::rate)
                return "units:hz";

            if (id == ids::depth || id == ids::mix)
                return "units:pc";

            return {};
        }

        // A port's opening: its classes, index, symbol and name; the caller adds the rest and "]".
        juce::String portHead (const char* classes, uint32_t index, const char* symbol, const char* name)
        {
            // The block is left open after a ";" so that enabledPortBody or transportPortBody can
            // follow directly; both supply the closing bracket.
            return juce::String ("[\n        a ") + classes + " ;\n" + "        lv2:index " + juce::String (index)
                   + " ;\n" + "        lv2:symbol " + literal (symbol) + " ;\n" + "        lv2:name " + literal (name)
                   + " ;\n";
        }

        // The host's bypass switch.
        constexpr const char* enabledPortBody = "        lv2:designation lv2:enabled ;\n"
                                                "        lv2:default 1 ;\n"
                                                "        lv2:minimum 0 ;\n"
                                                "        lv2:maximum 1 ;\n"
                                                "        lv2:portProperty lv2:integer , lv2:toggled ;\n"
                                                "    ]";

        // The host's transport: time:Position objects in an atom sequence, when the host sends them.
        constexpr const char* transportPortBody = "        atom:bufferType atom:Sequence ;\n"
                                                  "        atom:supports time:Position ;\n"
                                                  "        lv2:portProperty lv2:connectionOptional ;\n"
                                                  "    ]";

        juce::String audioPort (uint32_t index, bool isInput, const char* symbol, const char* name)
        {
            return juce::String ("[\n") + "        a lv2:AudioPort , " + (isInput ? "lv2:InputPort" : "lv2:OutputPort")
                   + " ;\n" + "        lv2:index " + juce::String (index) + " ;\n" + "        lv2:symbol "
                   + literal (symbol) + " ;\n" + "        lv2:name " + literal (name) + " ;\n" + "    ]";
        }

        juce::String parameterPort (uint32_t index, const juce::RangedAudioParameter& parameter)
        {
            const auto& range = parameter.getNormalisableRange();
            // getDefaultValue() is normalised to 0..1, while the port carries plain units: on a
            // linear 0..100 range, 0.5 becomes 50.
            const auto defaultValue = parameter.convertFrom0to1 (parameter.getDefaultValue());
            // The ID doubles as the port symbol, so renaming a parameter ID also breaks sessions
            // that hosts have saved.
            const auto id = parameter.getParameterID();

            juce::String port;
            port << "[\n"
                 << "        a lv2:ControlPort , lv2:InputPort ;\n"
                 << "        lv2:index " << juce::String (index) << " ;\n"
                 << "        lv2:symbol " << literal (id) << " ;\n"
                 << "        lv2:name " << literal (parameter.getName (256)) << " ;\n";

            if (parameter.isDiscrete())
            {
                // A choice: its values are its indices, each labelled with the choice's own text.
                const auto numValues = parameter.getNumSteps();
                // Rounding keeps a converted index that lands just under a whole number from being
                // cut down. Four choices have indices 0 to 3, hence the minus one.
                port << "        lv2:default " << juce::String (juce::roundToInt (defaultValue)) << " ;\n"
                     << "        lv2:minimum 0 ;\n"
                     << "        lv2:maximum " << juce::String (numValues - 1) << " ;\n"
                     << "        lv2:portProperty lv2:integer , lv2:enumeration ;\n"
                     << "        lv2:scalePoint ";

                // getText() expects a normalised value, so the index is converted first: with four
                // evenly spaced choices, index 1 is passed as about 0.333. Commas separate the
                // entries because they are all objects of one lv2:scalePoint.
                for (int i = 0; i < numValues; ++i)
                    port << (i == 0 ? "" : " , ") << "[\n"
                         << "            rdfs:label "
                         << literal (parameter.getText (parameter.convertTo0to1 ((float) i), 256)) << " ;\n"
                         << "            rdf:value " << juce::String (i) << " ;\n"
                         << "        ]";

                port << " ;\n";
            }
            else
            {
                port << "        lv2:default " << number (defaultValue) << " ;\n"
                     << "        lv2:minimum " << number (range.start) << " ;\n"
                     << "        lv2:maximum " << number (range.end) << " ;\n";

                if (const auto unit = unitOf (id); unit.isNotEmpty())
                    port << "        units:unit " << unit << " ;\n";
            }

            port << "    ]";
            return port;
        }
    }

    // The URI has to match the subject in createPluginDescription(), and dsp.ttl the file name
    // main() writes, or a host finds the plug-in but not its ports.
    juce::String createManifest()
    {
        return juce::String ("@prefix lv2:  <http://lv2plug.in/ns/lv2core#> .\n"
                             "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n")
               + "<" + pluginUri + ">\n" + "    a lv2:Plugin ;\n" + "    lv2:binary <" + binaryName + "> ;\n"
               + "    rdfs:seeAlso <dsp.ttl> .\n";
    }

    juce::String createPluginDescription (juce::AudioProcessor& processor)
    {
        juce::StringArray ports {
            audioPort (inputLeft, true, "in_l", "Input L"),
            audioPort (inputRight, true, "in_r", "Input R"),
            audioPort (outputLeft, false, "out_l", "Output L"),
            audioPort (outputRight, false, "out_r", "Output R"),
            portHead ("lv2:ControlPort , lv2:InputPort", enabled, "enabled", "Enabled") + enabledPortBody,
        };

        // Starts at 5 and reaches transportPort (9) once all four parameters have been added.
        auto index = (uint32_t) firstParameter;

        // The ID list is the outer loop, so ports follow getParameterIds() and not the processor's
        // own order. An ID with no match adds no port and leaves index short, which the assertion
        // below catches in debug builds.
        for (const auto& id : getParameterIds())
            for (auto* parameter : processor.getParameters())
                if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
                    ranged != nullptr && ranged->getParameterID() == id)
                    ports.add (parameterPort (index++, *ranged));

        // The host's transport, when it sends one.
        jassert (index == transportPort);
        ports.add (portHead ("atom:AtomPort , lv2:InputPort", transportPort, "transport", "Transport")
                   + transportPortBody);

        // LV2 has a minor and a micro version but no major, so the first token goes unused. "1.4"
        // gives minor 4 and micro 0, as reading past the end of a StringArray yields an empty
        // string.
        const auto version = juce::StringArray::fromTokens (JucePlugin_VersionString, ".", "");

        juce::String ttl;
        // Prefixes used by the port helpers, such as rdf: in scale points or units: in
        // parameterPort(), need their declaration here, or the file does not parse.
        ttl << "@prefix atom:  <http://lv2plug.in/ns/ext/atom#> .\n"
            << "@prefix doap:  <http://usefulinc.com/ns/doap#> .\n"
            << "@prefix foaf:  <http://xmlns.com/foaf/0.1/> .\n"
            << "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
            << "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
            << "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
            << "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
            << "@prefix time:  <http://lv2plug.in/ns/ext/time#> .\n"
            << "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
            << "@prefix urid:  <http://lv2plug.in/ns/ext/urid#> .\n\n"
            << "<" << pluginUri << ">\n"
            << "    a lv2:Plugin , lv2:ModulatorPlugin , doap:Project ;\n"
            << "    doap:name " << literal (JucePlugin_Name) << " ;\n"
            << "    doap:maintainer [\n"
            << "        foaf:name " << literal (JucePlugin_Manufacturer) << " ;\n"
            << "    ] ;\n"
            << "    lv2:minorVersion " << version[1].getIntValue() << " ;\n"
            << "    lv2:microVersion " << version[2].getIntValue() << " ;\n"
            << "    lv2:requiredFeature urid:map ;\n"
            << "    lv2:optionalFeature lv2:hardRTCapable ;\n"
            << "    lv2:extensionData state:interface ;\n"
            << "    lv2:port " << ports.joinIntoString (" , ") << " .\n";
        return ttl;
    }
}
