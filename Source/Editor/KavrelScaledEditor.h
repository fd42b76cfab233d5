#pragma once

#include "Update/UpdateNotice.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

// Base of the plug-in editor. The derived editor builds its interface once on a fixed design
// surface (the canvas, designWidth x designHeight px); this class shows the canvas scaled to
// the window, keeps the window between 50 % and 130 % of the design at the design's aspect
// ratio, remembers the user's scale in Window.xml, fits a new window to its display, runs the
// editor's 66 ms timer and shows the right-click menu (the update-check switch).
// Everything here runs on the message thread.
class KavrelScaledEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    // Holds all design-space content; paints through onPaint.
    class Canvas : public juce::Component
    {
    public:
        void paint (juce::Graphics& g) override;

        std::function<void (juce::Graphics&)> onPaint;
    };

    explicit KavrelScaledEditor (juce::AudioProcessor& processor);
    ~KavrelScaledEditor() override;

    // Recomputes the canvas transform, lays out the overlays and repaints.
    void applyScale();

    // Shrinks the window to the display it is on (96 % x 90 % of the user area once the user
    // chose a scale, 70 % x 65 % before), taking the host's scale into account.
    void fitToDisplay();

    // Window.xml in the per-user data folder (kavrel::platform::getWindowSettingsFile); File()
    // when the system has no application-data folder.
    juce::File getWindowSettingsFile() const;

    Canvas& getCanvas() noexcept { return canvas; }

    // The update check and its notice: shown, kept or removed on every tick.
    void pollUpdate()
    {
        updateNotice.pollUpdate (*this, [this] { return getSettingsTree(); });
    }
    const UpdateNotice& getUpdateNotice() const noexcept { return updateNotice; }

    // The right-click menu: one item that switches the update check, ticked while it is on.
    juce::PopupMenu createContextMenu();

    // Applies the menu's result: item 1 flips "updateCheckOff" on the settings tree, without
    // an undo step; anything else does nothing.
    void handleContextMenuResult (int result);

    //==============================================================================
    void paint (juce::Graphics&) override;
    void resized() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    void setScaleFactor (float newScale) override;
    void mouseDown (const juce::MouseEvent&) override;

    // Name of the stored root property that switches the update check off (absent = on).
    static inline const juce::Identifier updateCheckOffProperty { "updateCheckOff" };

    // A component with this property set to true keeps right-clicks for itself.
    static inline const juce::Identifier handlesRightClickProperty { "kavrelHandlesRightClick" };

protected:
    // Called at the end of the derived constructor, after every child was added: moves the
    // children onto the canvas, lays them out, sizes the window (defaultScale of the design
    // when no valid scale is saved) and starts the timer.
    void initialiseScaledEditor (double defaultScale);

    // The tree holding "updateCheckOff" (and "updateDismissed"); invalid by default.
    virtual juce::ValueTree getSettingsTree() { return {}; }

    // Language flag of single-language texts.
    virtual bool usesEnglishText() { return true; }

    // Places the content in design coordinates.
    virtual void layoutContent() = 0;

    // Paints the canvas in design coordinates.
    virtual void paintContent (juce::Graphics&) = 0;

    // A full-window unscaled overlay, or null.
    virtual juce::Component* getOverlayComponent() { return nullptr; }

    // Called at the end of every 66 ms tick.
    virtual void timerTick() {}

    Canvas canvas;
    UpdateNotice updateNotice;

    const int designWidth = 1080;
    const int designHeight = 560;

    bool scaleLoaded = false;
    bool internalResize = false;
    bool userResized = false;
    int baselineWidth = 0;
    juce::ComponentBoundsConstrainer constrainer;
    int scaleTicks = 0;
    bool initialised = false;

private:
    void timerCallback() override;

    // The window scale Window.xml holds; 0 when it is missing, unreadable or holds no number.
    double readSavedScale() const;
    void writeSavedScale() const;

    // Sets the size without counting it as a user resize.
    void setSizeInternally (int width, int height);

    float currentCanvasScale() const;
    void layOutOverlays();

    // The editor listens to its own nested mouse events, so a press on the editor itself
    // arrives twice; this keeps it to one menu.
    juce::Time lastMenuPressTime;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KavrelScaledEditor)
};
