// The tool's version (the project's) and the source revision it was built
// from ("unknown" when built outside a git checkout), defined by a file the
// build writes.
#pragma once

extern const char kKelvoVersion[];
extern const char kKelvoRevision[];
