#pragma once

#include <juce_core/juce_core.h>

// Reading XML and values that come from outside: a host's saved state, a preset file or a
// settings file that another program or a person may have edited. Every such document is read
// here, by expat (a small, widely used and heavily fuzzed parser that never recurses), into a
// juce::XmlElement; JUCE's own XmlDocument never sees outside bytes.
//
// Accepted: well-formed XML 1.0 in valid UTF-8 (whatever encoding the declaration names), with
// the five named entities and numeric character references. Refused: a DOCTYPE (its entities
// could expand without bound), any other entity, bytes that are not valid UTF-8 or characters
// XML does not allow, an attribute whose name starts with "base64:" (binary data to ValueTree,
// whose size JUCE reads from the value unchecked; no tree of ours holds any), and anything
// beyond the limits below. The limits are checked while
// parsing: the size before the first byte is read, depth and attributes at each element's start.
//
// The tree keeps elements, attributes and text. Comments and processing instructions are
// dropped; adjacent runs of text (also around a comment, a processing instruction or a CDATA
// section) make one text element; text that is only white space is dropped (as JUCE's writer
// puts line breaks and indentation between elements); a carriage return in text reads as a line
// feed (as XML reads one written out literally). So a tree read here, written with
// XmlElement::writeTo and read again, gives the same tree.
namespace kavrel::SafeXml
{
    // Deepest element nesting accepted. Our own documents nest four levels; the limit leaves
    // room for future additions while keeping every recursive walk of the tree (ValueTree's
    // fromXml, the tree's destructor) far from the end of a host thread's stack.
    inline constexpr int maximumDepth = 64;

    // Most attributes one element may carry. Ours carry at most two; the limit bounds the work
    // of reading an element (XmlElement and the parameter tree look attributes up one by one, so
    // an element costs the square of its attribute count), while a file edited by hand or written
    // by a later version stays far inside it.
    inline constexpr int maximumAttributes = 256;

    struct Limits
    {
        size_t maximumBytes;
        // Elements in the whole document: bounds the memory of the tree (a few hundred bytes
        // per element as XmlElement and again as ValueTree), which the size alone would not for
        // a file of empty elements.
        int maximumElements;
        int maximumDepth = SafeXml::maximumDepth;
        int maximumAttributes = SafeXml::maximumAttributes;
    };

    // A host's saved state. Ours is under 2 KB (two parameter trees and two attributes); a host
    // hands it back as it got it. 256 KiB is a hundred times that, and small enough that reading
    // it on whatever thread the host calls from takes about a millisecond. Ours has 13 elements.
    inline constexpr Limits stateLimits { 256 * 1024, 4096, maximumDepth, maximumAttributes };

    // UserPresets.xml. One preset takes about 400 bytes, so 8 MiB holds some 20 000 presets and
    // still reads in a few tens of milliseconds when an instance is created. The store never
    // writes a list larger than this, so every file it writes it can read again.
    inline constexpr Limits presetFileLimits { 8 * 1024 * 1024, 250000, maximumDepth, maximumAttributes };

    // Small settings files (Window.xml: one element, one attribute).
    inline constexpr Limits settingsFileLimits { 64 * 1024, 256, maximumDepth, maximumAttributes };

    // The document in utf8Text[0, numBytes); nullptr when it is refused. [any thread]
    std::unique_ptr<juce::XmlElement> parse (const char* utf8Text, size_t numBytes, const Limits& limits);

    // The same for a juce::String, read as UTF-8, under presetFileLimits. [any thread]
    std::unique_ptr<juce::XmlElement> parse (const juce::String& text);

    // The nesting depth of a document parse accepts (under presetFileLimits); -1 when it is
    // refused. [any thread]
    int checkDocument (const char* utf8Text, size_t numBytes);

    // The binary XML wrapper of AudioProcessor::copyXmlToBinary: the magic number 0x21324356
    // and a byte count (both 32-bit little-endian), then the UTF-8 text and a zero byte. Read as
    // AudioProcessor::getXmlFromBinary reads it (more than 8 bytes, the magic number, the count
    // above 0 read as signed 32 bits, the text up to the smaller of the count and the bytes
    // present, ending early at a zero byte) but parsed here, under stateLimits. [any thread]
    std::unique_ptr<juce::XmlElement> parseBinary (const void* data, int sizeInBytes);

    // Reading a file through the boundary.
    struct FileContents
    {
        enum class Status
        {
            missing,    // nothing of that name
            unreadable, // there, but not a regular file we could read whole within the size limit
            refused,    // read, but not a document parse accepts
            parsed
        };

        Status status = Status::missing;
        juce::MemoryBlock bytes;               // what was read (unreadable: nothing)
        std::unique_ptr<juce::XmlElement> xml; // parsed: the document
    };

    // Reads the file (a FIFO, a device or a folder of that name is unreadable, and opening it
    // never blocks) and parses it under the limits. [any thread]
    FileContents readFile (const juce::File& file, const Limits& limits);

    // The number at the start of the text, after white space, as juce::String::getDoubleValue
    // reads it ("2.5 Hz" is 2.5, "nan" and "inf" are read, text that is no number is 0), but
    // without its faults: JUCE's reader overflows a signed int on a long exponent. A number
    // beyond what a double holds reads as NaN, a number no one can use. [any thread]
    double readNumber (const juce::String& text);

    // A stored number as a float; fallback when it is not finite ("nan", "inf", or too large
    // for a float), so such values never reach a parameter. Text is read by readNumber; text
    // that is not a number reads as 0, as juce::var reads it.
    float toFiniteFloat (const juce::var& value, float fallback);
}
