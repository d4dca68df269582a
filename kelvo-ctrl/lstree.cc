#include "kelvo_app.h"

INT32 lstree(sVORN_APP*, const char*, int) { return VORN_ERR_GENERAL; }
