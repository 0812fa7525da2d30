// Alone in its file: a new commit recompiles only this.
#include "qsf_source_revision.h"  // generated at every build
#include "tools/provenance.h"

namespace qsf {

const char* SourceRevision() { return QSF_SOURCE_REVISION; }

}  // namespace qsf
