// The header by its name alone, as programs written before the folder
// form include it; the folder form after it names the same file.
#include "md_api.h"
#include <jqmdapi/md_api.h>

static_assert(sizeof(CKIRVQvexJQRspInfoField) > 0, "the records come with the header");
