#pragma once

#include "app/src/Burn/SavedFileSource.h"

#include <ostream>
#include <string>
#include <vector>

namespace KvTool {

// Burns saved files with a BurnController and a console BurnUI on a 200 ms timer, printing
// state changes and percentages. The recorder is "stdio:DIR,sectors=N[,type=T]" (a
// pseudo-recorder writing DIR/disc-NNN.iso) or a drive address that libburn lists. Ctrl-C
// cancels (a disc being written is finished first). Answers the process exit code: 0 when
// every file is burned, 1 when the burn failed or was cancelled, 2 for a bad recorder.
int burnSavedFiles(const std::string& recorderSpec, const std::vector<SavedFile>& files, std::ostream& out,
                   std::ostream& errors);

// "kvtool burn RECORDER FILE...": burns existing files (each counts as saved).
int runBurnCommand(const std::vector<std::string>& args);

// "kvtool recorders [--pseudo stdio:DIR,sectors=N[,type=T]]... [--no-drives]": lists the
// writable recorders with their property maps.
int runRecordersCommand(const std::vector<std::string>& args);

} // namespace KvTool
