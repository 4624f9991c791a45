#pragma once

#include "app/src/Burn/SavedFileSource.h"

class KVController;

// The files the last save run put into its dated save folder, for the burn window: the
// regular files directly in that folder, in name order, each with its size.
class SavedFilesOfRun : public SavedFileSource {
public:
    explicit SavedFilesOfRun(KVController& controller) : m_controller(controller) {}
    std::vector<SavedFile> getSavedFiles() const override;

private:
    KVController& m_controller;
};
