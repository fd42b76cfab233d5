#include "KavrelScaledEditor.h"

#include "Common/BilingualText.h"

#include "Common/Platform.h"
#include "Common/PlatformFiles.h"
#include "Common/SafeXml.h"

namespace
{
    const juce::Identifier windowRootType { "KavrelWindow" };
    const juce::Identifier scaleAttribute { "scale" };

    // Saved scales outside this range are ignored (fractions of the design width).
    constexpr double smallestSavedScale = 0.5;
    constexpr double largestSavedScale = 1.3;

    constexpr int tickIntervalMs = 66;
    constexpr int scaleTickCount = 5;

    // Share of the display's user area a window may take: with a saved (or user-chosen) scale,
    // and before the user chose one.
    constexpr double chosenWidthShare = 0.96, chosenHeightShare = 0.9;
    constexpr double defaultWidthShare = 0.7, defaultHeightShare = 0.65;

    constexpr int menuItemCheckForUpdates = 1;
}

void KavrelScaledEditor::Canvas::paint (juce::Graphics& g)
{
    if (onPaint)
        onPaint (g);
}

KavrelScaledEditor::KavrelScaledEditor (juce::AudioProcessor& p) : AudioProcessorEditor (p) {}

KavrelScaledEditor::~KavrelScaledEditor()
{
    stopTimer();

    if (initialised && userResized && getWidth() > 0 && getWidth() != baselineWidth)
        writeSavedScale();
}

//==============================================================================
void KavrelScaledEditor::initialiseScaledEditor (double defaultScale)
{
    canvas.onPaint = [this] (juce::Graphics& g) { paintContent (g); };
    addAndMakeVisible (canvas);

    // Same order as before, so the same z-order.
    const auto children = getChildren();

    for (auto* child : children)
    {
        if (child == &canvas)
            continue;

        canvas.addAndMakeVisible (child);
    }

    canvas.setBounds (0, 0, designWidth, designHeight);

    // paintContent fills the whole surface, so a repaint of a control inside the canvas starts
    // at the canvas, never at the editor.
    canvas.setOpaque (true);

    addMouseListener (this, true);

    initialised = true;
    layoutContent();

    const auto minWidth = juce::jmax (designWidth / 2, 0);
    const auto minHeight = juce::jmax (designHeight / 2, 0);
    constrainer.setFixedAspectRatio ((double) designWidth / (double) designHeight);
    constrainer.setSizeLimits (minWidth, minHeight, juce::jmax (minWidth, designWidth * 13 / 10),
                               juce::jmax (minHeight, designHeight * 13 / 10));
    setConstrainer (&constrainer);
    setResizable (true, true);

    auto s = readSavedScale();
    scaleLoaded = smallestSavedScale <= s && s <= largestSavedScale;

    if (! scaleLoaded)
        s = defaultScale;

    auto w = juce::roundToInt (designWidth * s);
    auto h = juce::roundToInt ((double) designHeight * w / designWidth);

    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
    {
        const auto maxW =
            juce::roundToInt (display->userArea.getWidth() * (scaleLoaded ? chosenWidthShare : defaultWidthShare));
        const auto maxH =
            juce::roundToInt (display->userArea.getHeight() * (scaleLoaded ? chosenHeightShare : defaultHeightShare));

        if (w > maxW)
        {
            w = maxW;
            h = juce::roundToInt ((double) designHeight * maxW / designWidth);
        }

        if (h > maxH)
            w = juce::roundToInt ((double) maxH * designWidth / designHeight);
    }

    w = juce::jmax (designWidth / 2, w);
    h = juce::roundToInt ((double) designHeight * w / designWidth);

    setSizeInternally (w, h);
    baselineWidth = getWidth();

    setWantsKeyboardFocus (true);

    updateNotice.startIfEnabled (getSettingsTree());

    startTimer (tickIntervalMs);
}

void KavrelScaledEditor::setSizeInternally (int width, int height)
{
    const juce::ScopedValueSetter<bool> internal (internalResize, true);
    setSize (width, height);
}

float KavrelScaledEditor::currentCanvasScale() const
{
    return juce::jmin ((float) getHeight() / (float) designHeight, (float) getWidth() / (float) designWidth);
}

void KavrelScaledEditor::layOutOverlays()
{
    if (auto* overlay = getOverlayComponent())
        overlay->setBounds (getLocalBounds());

    updateNotice.setBounds (getLocalBounds());
}

void KavrelScaledEditor::applyScale()
{
    if (getWidth() < 1 || getHeight() < 1)
        return;

    // Identity first: the framework skips a transform equal to the current one, and this one
    // must be refreshed after a host re-parented or rescaled the editor.
    canvas.setTransform ({});
    canvas.setTransform (juce::AffineTransform::scale (currentCanvasScale()));

    layOutOverlays();

    canvas.repaint();
    repaint();
}

void KavrelScaledEditor::fitToDisplay()
{
    if (getWidth() < 1 || getHeight() < 1)
        return;

    const auto screenBounds = getScreenBounds();
    const auto hostScale = screenBounds.getWidth() < 1 ? 1.0 : (double) screenBounds.getWidth() / getWidth();

    const auto chosen = scaleLoaded || userResized;
    const auto fw = chosen ? chosenWidthShare : defaultWidthShare;
    const auto fh = chosen ? chosenHeightShare : defaultHeightShare;

    auto w = getWidth();
    auto h = getHeight();

    if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForPoint (screenBounds.getCentre()))
    {
        const auto maxW = display->userArea.getWidth() * fw / hostScale;
        const auto maxH = display->userArea.getHeight() * fh / hostScale;

        if (w > maxW || h > maxH)
        {
            const auto k = juce::jmin (maxH / h, maxW / w);
            w = juce::jmax (designWidth / 2, juce::roundToInt (k * w));
            h = juce::roundToInt ((double) designHeight * w / designWidth);
        }
    }

    {
        // The one-pixel step makes hosts notice the size even when it did not change.
        const juce::ScopedValueSetter<bool> internal (internalResize, true);
        setBounds (getX(), getY(), w, h + 1);
        setBounds (getX(), getY(), w, h);
    }

    if (! chosen)
        baselineWidth = getWidth();
}

juce::File KavrelScaledEditor::getWindowSettingsFile() const { return kavrel::platform::getWindowSettingsFile(); }

double KavrelScaledEditor::readSavedScale() const
{
    const auto file = getWindowSettingsFile();

    if (file == juce::File())
        return 0.0;

    // Window.xml holds one short element; anything much larger is not ours.
    const auto contents = kavrel::SafeXml::readFile (file, kavrel::SafeXml::settingsFileLimits);
    const auto* xml = contents.xml.get();

    if (xml == nullptr || ! xml->hasAttribute (scaleAttribute))
        return 0.0;

    const auto s = kavrel::SafeXml::readNumber (xml->getStringAttribute (scaleAttribute));
    return std::isfinite (s) ? s : 0.0;
}

void KavrelScaledEditor::writeSavedScale() const
{
    const auto file = getWindowSettingsFile();

    if (file == juce::File())
        return;

    (void) kavrel::platform::createFolder (file.getParentDirectory());

    juce::XmlElement root (windowRootType);
    root.setAttribute (scaleAttribute, (double) getWidth() / designWidth);

    juce::MemoryOutputStream text;
    root.writeTo (text);
    (void) kavrel::platform::replaceFileContents (file, text.getData(), text.getDataSize());
}

//==============================================================================
void KavrelScaledEditor::paint (juce::Graphics& g)
{
    // Black shows only where the canvas does not reach (a host that ignores the aspect ratio);
    // the canvas paints everything under itself.
    g.excludeClipRegion (canvas.getBoundsInParent());
    g.fillAll (juce::Colour (0xFF000000));
}

void KavrelScaledEditor::resized()
{
    if (! initialised)
        return;

    const auto onScreen = isOnDesktop() || getPeer() != nullptr;

    if (! internalResize && onScreen && getWidth() != baselineWidth)
        userResized = true;

    canvas.setTransform (juce::AffineTransform::scale (currentCanvasScale()));
    layOutOverlays();
}

void KavrelScaledEditor::visibilityChanged()
{
    if (initialised && isVisible())
        applyScale();
}

void KavrelScaledEditor::parentHierarchyChanged()
{
    if (initialised && getPeer() != nullptr)
    {
        scaleTicks = 0;
        applyScale();
    }
}

void KavrelScaledEditor::setScaleFactor (float newScale)
{
    AudioProcessorEditor::setScaleFactor (newScale);

    if (initialised)
        scaleTicks = 0;
}

void KavrelScaledEditor::timerCallback()
{
    if (scaleTicks < scaleTickCount)
    {
        // The ticks count from when the window shows: a host builds the editor before it attaches
        // the view to its window, and resizing before then races with the host setting it up.
        if (scaleTicks > 0 || isShowing())
        {
            if (scaleTicks++ == 0)
                fitToDisplay();
        }

        applyScale();
    }

    pollUpdate();

    timerTick();
}

//==============================================================================
juce::PopupMenu KavrelScaledEditor::createContextMenu()
{
    juce::PopupMenu menu;
    const auto settings = getSettingsTree();

    if (! settings.isValid())
        return menu;

    const auto off = (bool) settings.getProperty (updateCheckOffProperty, false);
    menu.addItem (menuItemCheckForUpdates, bothTexts (kavrel::texts::checkForUpdates), true, ! off);
    return menu;
}

void KavrelScaledEditor::handleContextMenuResult (int result)
{
    if (result != menuItemCheckForUpdates)
        return;

    auto settings = getSettingsTree();

    if (! settings.isValid())
        return;

    // Read again: another editor of the same instance may have changed it meanwhile.
    const auto off = (bool) settings.getProperty (updateCheckOffProperty, false);
    settings.setProperty (updateCheckOffProperty, ! off, nullptr);
}

void KavrelScaledEditor::mouseDown (const juce::MouseEvent& e)
{
    if (! e.mods.isRightButtonDown())
        return;

    // The editor listens to its own nested events, so a press on the editor itself comes twice.
    if (e.eventTime == lastMenuPressTime)
        return;

    for (auto* c = e.eventComponent; c != nullptr && c != this; c = c->getParentComponent())
        if ((bool) c->getProperties().getWithDefault (handlesRightClickProperty, false))
            return;

    if (! getSettingsTree().isValid())
        return;

    lastMenuPressTime = e.eventTime;

    auto* target = e.eventComponent != nullptr ? e.eventComponent : this;
    const auto at = e.getScreenPosition();
    juce::Component::SafePointer<KavrelScaledEditor> safeThis (this);

    // The menu is drawn inside the scaled canvas, except over an overlay (the preset browser, the
    // update notice), which lies above the canvas: there it goes on the window, above the overlay.
    const auto overOverlay = target != this && target != &canvas && ! canvas.isParentOf (target);

    auto menu = createContextMenu();
    menu.setLookAndFeel (&getLookAndFeel());
    menu.showMenuAsync (juce::PopupMenu::Options()
                            .withTargetComponent (target)
                            .withTargetScreenArea ({ at.x, at.y, 1, 1 })
                            .withParentComponent (overOverlay ? static_cast<juce::Component*> (this) : &canvas),
                        [safeThis] (int result)
                        {
                            if (safeThis != nullptr)
                                safeThis->handleContextMenuResult (result);
                        });
}
