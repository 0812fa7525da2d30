// The options of one run: the one record every front end (qsf-batch,
// --sites, the dialog, the Python package) fills. A new run option is a
// field here; the run layer applies it, and `--sites` hands the record on
// whole, so an option cannot be dropped by a front end that copies fields.
#ifndef QSF_RUN_RUN_OPTIONS_H_
#define QSF_RUN_RUN_OPTIONS_H_

#include <optional>
#include <string>

#include "engine/ensemble.h"
#include "engine/qsf.h"

namespace qsf {

struct RunOptions {
  // The engine's: worker threads (0: one per usable CPU), the generator the
  // draws come from (null: the process-wide one), progress, kernel width.
  // Results do not depend on threads or width, bit for bit.
  EnsembleOptions ensemble;
  // > 0: the members instead of the settings' BootstrapNum.
  int members = 0;
  // Set: the parameter file instead of the settings' PRM_file.
  std::optional<std::string> parameterPath;
  // A run whose checks warn stops before anything runs or is written.
  bool strict = false;
  // A library with no set for any class of the run fails the run (its
  // files would hold header lines only). The desktop program keeps its own
  // end for it, a run that succeeds with empty results.
  bool failWithoutSets = true;
  // False: the run ends after the ensemble and writes nothing (the Python
  // package's run without an output folder); the output folder is then not
  // needed either.
  bool writeFiles = true;
  // True: each of the run's files is synced and put in place before the
  // next is begun, one temporary open at a time (many sets at once on a
  // bounded count of descriptors and stop slots). False: the four are
  // written first and then put in place in turn, their syncs sharing the
  // disk's work.
  bool filesOneAtATime = false;
  // Requests for what a run writes besides its own files (qsf-batch):
  // the attribution file (with a row per step), the provenance record (a
  // file, and/or DIR/TITLE.qsf.provenance.json). Empty: not asked for.
  std::string attributionPath;
  bool attributionSteps = false;
  std::string provenancePath, provenanceDir;
};

// The overrides of `options` applied to settings loaded from a file or a
// dialog: the members and the parameter file.
inline void ApplyRunOptions(const RunOptions& options, RunSettings& settings) {
  if (options.members > 0) settings.bootstrapCount = options.members;
  if (options.parameterPath) settings.parameterPath = *options.parameterPath;
}

}  // namespace qsf

#endif  // QSF_RUN_RUN_OPTIONS_H_
