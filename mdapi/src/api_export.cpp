// The shared library's own object: the exported class lives in the core
// archive, which is linked whole; this file only anchors the target.
#include "md_api.h"
