#pragma once

namespace Application {

// What the saving and restoring of window geometry needs of a top-level window. GTK has no
// query for the "normal" rectangle of a maximised or iconised window, so implementations
// track the last rectangle the window had while it was neither.
class GeometryWindow {
public:
    virtual ~GeometryWindow() = default;
    // The last normal (not maximised, not iconised) rectangle; false when unknown.
    virtual bool getNormalRectangle(int& x, int& y, int& width, int& height) const = 0;
    virtual void moveTo(int x, int y) = 0;
    virtual void resizeTo(int width, int height) = 0;
    virtual bool hasResizeBorder() const = 0;
};

} // namespace Application
