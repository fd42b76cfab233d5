#include "CachedLayer.h"

#include <cmath>

float CachedLayer::pixelScaleOf (juce::Graphics& g)
{
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();

    if (! std::isfinite (scale) || scale <= 0.0f)
        return 1.0f;

    return juce::jlimit (0.25f, 8.0f, scale);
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
