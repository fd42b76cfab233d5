// The cached layer copied in pieces around the areas a component asked to be repainted must leave
// exactly the pixels of a whole copy, whatever the clip holds: the areas alone, more than the
// areas (another repaint in the same paint), less, or nothing of them; at the editor's window
// scales, with the component at a whole or a fractional screen position.
#include "Editor/CachedLayer.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
    constexpr int layerW = 300, layerH = 120;

    // A picture with detail in every row and column, so a missing or shifted piece shows.
    void paintDetail (juce::Graphics& g)
    {
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff203040), 0.0f, 0.0f, juce::Colour (0xffe0a13a),
                                                 (float) layerW, (float) layerH, false));
        g.fillRect (0, 0, layerW, layerH);
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 90));

        for (int x = 3; x < layerW; x += 7)
            g.drawVerticalLine (x, 0.0f, (float) layerH);

        for (int y = 2; y < layerH; y += 5)
            g.drawHorizontalLine (y, 0.0f, (float) layerW);

        g.setColour (juce::Colour (0xff8b7bf0));
        g.fillEllipse (40.5f, 20.25f, 90.0f, 70.0f);
    }

    struct Case
    {
        const char* name;
        std::vector<juce::Rectangle<int>> areas; // what the component asked for
        std::vector<juce::Rectangle<int>> clip;  // what is being repainted
    };

    // The layer onto a window-sized image as a window paints a child at `origin` (component pixels
    // of a parent scaled by `scale`), clipped to `clip`; in pieces around `areas`, or whole.
    juce::Image paintThrough (const CachedLayer& layer, float scale, juce::Point<int> origin, const Case& c,
                              bool inPieces)
    {
        juce::Image image (juce::Image::RGB, 420, 200, true);
        juce::Graphics g (image);
        g.fillAll (juce::Colours::magenta);
        g.addTransform (juce::AffineTransform::scale (scale));
        g.setOrigin (origin);

        juce::RectangleList<int> clip;

        for (const auto& r : c.clip)
            clip.add (r);

        g.reduceClipRegion (clip);

        if (inPieces)
        {
            juce::RectangleList<int> areas;

            for (const auto& r : c.areas)
                areas.add (r);

            layer.drawOnto (g, areas);
        }
        else
        {
            layer.drawOnto (g);
        }

        return image;
    }
} // namespace

TEST (CachedLayerPieces, LeaveTheSamePixelsAsAWholeCopyWhateverTheClip)
{
    const Case cases[] = {
        { "the clip is the areas",
          { { 10, 10, 40, 30 }, { 200, 60, 30, 50 } },
          { { 10, 10, 40, 30 }, { 200, 60, 30, 50 } } },
        { "the clip holds another repaint", { { 10, 10, 40, 30 } }, { { 10, 10, 40, 30 }, { 120, 5, 60, 100 } } },
        { "a thin repaint beside an area",
          { { 50, 20, 40, 40 } },
          { { 50, 20, 40, 40 }, { 91, 20, 1, 40 }, { 50, 61, 40, 1 } } },
        { "the whole component, small areas", { { 100, 40, 12, 12 } }, { { 0, 0, layerW, layerH } } },
        { "less than the areas", { { 0, 0, layerW, layerH } }, { { 30, 30, 20, 20 } } },
        { "none of the areas", { { 0, 0, 40, 40 } }, { { 150, 60, 40, 40 } } },
        { "no areas", {}, { { 20, 20, 100, 60 } } },
        { "areas that overlap",
          { { 10, 10, 80, 40 }, { 60, 30, 80, 40 } },
          { { 10, 10, 80, 40 }, { 60, 30, 80, 40 } } },
    };

    // Window scales with the component at a whole screen pixel and at a fractional one.
    const std::pair<float, juce::Point<int>> placements[] = {
        { 1.0f, { 12, 52 } }, { 0.85f, { 12, 52 } }, { 0.85f, { 20, 40 } }, { 1.3f, { 12, 52 } }, { 0.5f, { 13, 7 } }
    };

    for (const auto& [scale, origin] : placements)
    {
        CachedLayer layer;
        layer.redraw (layerW, layerH, scale, juce::Colours::black, [] (juce::Graphics& g) { paintDetail (g); });

        for (const auto& c : cases)
        {
            const auto whole = paintThrough (layer, scale, origin, c, false);
            const auto pieces = paintThrough (layer, scale, origin, c, true);
            int differing = 0;

            for (int y = 0; y < whole.getHeight(); ++y)
                for (int x = 0; x < whole.getWidth(); ++x)
                    differing += whole.getPixelAt (x, y) != pieces.getPixelAt (x, y) ? 1 : 0;

            EXPECT_EQ (differing, 0) << c.name << ", scale " << scale << " at " << origin.toString();
        }
    }
}
