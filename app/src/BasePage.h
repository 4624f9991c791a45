#pragma once

#include <string>

// One wizard page as the global controller drives it: the seven page operations, and the
// actions only one page answers (the others ignore them). The page exists only while it
// is shown; the controller owns it.
class BasePage {
public:
    virtual ~BasePage() = default;

    virtual void CreateControls() = 0;
    virtual void UpdateTexts() = 0;
    virtual void UpdateControlStates() = 0;
    virtual void UpdateContents() = 0;
    virtual bool CanGoBack() = 0;
    virtual bool CanGoNext() = 0;
    virtual void OnTick() = 0;

    // The device page: refill the device list after a refresh; open an image file on the
    // next idle (the command "Mount", as the page's open-image button does).
    virtual void fillDeviceList() {}
    virtual void requestOpenImage() {}
    // The key of the header's description of the page as it stands now; empty: the page's
    // own ("Page" + name + ".PageDescription"). A page whose state changes it asks the main
    // window to update its header.
    virtual std::string getDescriptionKey() { return {}; }
    // The scan and save pages: start their run controllers once on screen.
    virtual void startScanController() {}
    virtual void startSaveController() {}
    // The scan page: asks whether to stop its running scan and close the frame once it has
    // stopped (the frame asks when it is closed during a scan); true when the scan is
    // stopping or has ended. Other pages: false.
    virtual bool confirmStopScanToClose() { return false; }
    // The save page: asks whether to stop its running save so that the frame can close
    // (the frame asks when it is closed during a save); true when the save is stopping or
    // has ended, so that the frame closes once it has. Other pages: false.
    virtual bool confirmStopSaveToClose() { return false; }
};
