// Whether a path change concerns a file or a folder (with everything below
// it), as the change notice said when it came; never asked of the disk later,
// when the path may have moved on again.
#pragma once

enum class PathKind { kFile, kFolder };
