#pragma once

#include <juce_graphics/juce_graphics.h>

// The parts of a component that change rarely, kept as one opaque picture at the screen's pixel
// density (window scale times display scale) and copied on every repaint, one image pixel per
// screen pixel, so they stay as sharp as the moving parts drawn over them. [message thread]
class CachedLayer
{
public:
    // Physical pixels per component pixel of g, within 0.25..8 (1 when g does not say).
    static float pixelScaleOf (juce::Graphics& g);

    // True when the picture was drawn for a width x height component at this pixel scale.
    bool fits (int width, int height, float pixelScale) const noexcept
    {
        return image.isValid() && width == drawnWidth && height == drawnHeight && pixelScale == drawnScale;
    }

    // Draws the picture anew: filled with background, then paintLayer (juce::Graphics&) draws
    // in component pixels. The image is kept when its size in pixels stays the same.
    template <typename PaintLayer>
    void redraw (int width, int height, float pixelScale, juce::Colour background, PaintLayer&& paintLayer)
    {
        prepare (width, height, pixelScale);
        juce::Graphics layer (image);
        layer.fillAll (background);
        layer.addTransform (juce::AffineTransform::scale (pixelScale));
        paintLayer (layer);
    }

    // Copies the picture onto g at the component's origin.
    void drawOnto (juce::Graphics& g) const;

    // The same pixels, copied as pieces around each of `areas` (component pixels; where the
    // component asked to be repainted), or as one piece over g's clip when some of it lies outside
    // them. The renderer clips each small piece instead of the whole picture, row by row, against
    // a clip of many rectangles.
    void drawOnto (juce::Graphics& g, const juce::RectangleList<int>& areas) const;

    void clear() { image = {}; }

    // True when some of g's clip lies in area (component pixels), whatever g's transform.
    static bool clipReaches (juce::Graphics& g, juce::Rectangle<int> area);
    static bool clipReaches (juce::Graphics& g, const juce::RectangleList<int>& areas);

private:
    void prepare (int width, int height, float pixelScale);

    juce::Image image; // opaque RGB
    int drawnWidth = 0, drawnHeight = 0;
    float drawnScale = 0.0f;
};
