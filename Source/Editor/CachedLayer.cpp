#include "CachedLayer.h"

#include <cmath>

float CachedLayer::pixelScaleOf (juce::Graphics& g)
{
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();

    if (! std::isfinite (scale) || scale <= 0.0f)
        return 1.0f;

    return juce::jlimit (0.25f, 8.0f, scale);
}

bool CachedLayer::clipReaches (juce::Graphics& g, juce::Rectangle<int> area)
{
    // Graphics::clipRegionIntersects compares with the clip's bounds alone once the context is
    // scaled (a window scale or display scale other than 1); narrowing a copy of the clip tells
    // exactly.
    juce::Graphics::ScopedSaveState state (g);
    return g.reduceClipRegion (area);
}

bool CachedLayer::clipReaches (juce::Graphics& g, const juce::RectangleList<int>& areas)
{
    if (areas.isEmpty())
        return false;

    juce::Graphics::ScopedSaveState state (g);
    return g.reduceClipRegion (areas);
}

void CachedLayer::prepare (int width, int height, float pixelScale)
{
    const auto imageW = juce::jmax (1, (int) std::ceil ((float) width * pixelScale));
    const auto imageH = juce::jmax (1, (int) std::ceil ((float) height * pixelScale));

    if (! (image.isValid() && image.getWidth() == imageW && image.getHeight() == imageH))
        image = juce::Image (juce::Image::RGB, imageW, imageH, false);

    drawnWidth = width;
    drawnHeight = height;
    drawnScale = pixelScale;
}

void CachedLayer::drawOnto (juce::Graphics& g) const
{
    if (! image.isValid())
        return;

    if (drawnScale == 1.0f)
    {
        g.drawImageAt (image, 0, 0);
        return;
    }

    // Back to one image pixel per screen pixel: the renderer copies it without resampling.
    juce::Graphics::ScopedSaveState state (g);
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.drawImageTransformed (image, juce::AffineTransform::scale (1.0f / drawnScale));
}

void CachedLayer::drawOnto (juce::Graphics& g, const juce::RectangleList<int>& areas) const
{
    if (! image.isValid())
        return;

    const auto clipBounds = g.getClipBounds();

    // The areas with a margin wide enough that a rectangle outside them never shares a screen
    // pixel with them at window scales from 2/3 up (each side rounds outwards by less than one).
    // When some of the clip lies outside them (another repaint, a smaller scale), one piece over
    // the clip's bounds instead: either way the pieces cover the whole clip.
    juce::RectangleList<int> pieces;

    for (const auto& area : areas)
        pieces.addWithoutMerging (area.expanded (3).getIntersection (clipBounds));

    juce::RectangleList<int> outside (clipBounds);
    outside.subtract (pieces);

    if (clipReaches (g, outside))
        pieces = juce::RectangleList<int> (clipBounds);

    juce::Graphics::ScopedSaveState state (g);
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);

    for (const auto& area : pieces)
    {
        // The image pixels under the area, whole pixels outwards; each piece lands where the whole
        // picture's pixels would (a whole-pixel offset within the picture).
        const auto piece =
            (area.toFloat() * drawnScale).getSmallestIntegerContainer().getIntersection (image.getBounds());

        if (piece.isEmpty() || ! clipReaches (g, area))
            continue;

        if (drawnScale == 1.0f)
        {
            g.drawImageAt (image.getClippedImage (piece), piece.getX(), piece.getY());
        }
        else
        {
            const auto placed = juce::AffineTransform::translation ((float) piece.getX(), (float) piece.getY())
                                    .scaled (1.0f / drawnScale);
            g.drawImageTransformed (image.getClippedImage (piece), placed);
        }
    }
}
