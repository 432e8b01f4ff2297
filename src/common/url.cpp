// Placeholder translation unit; the parser is being written.
#include "common/url.h"
