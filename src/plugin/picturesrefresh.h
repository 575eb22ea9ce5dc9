// The pictures folder's part of a refresh.
#pragma once

#include "plugin/folderentries.h"

class ExemptFolderSource;

// Rescans the pictures folder when its "Dirty" flag is 1 (in init mode always) and reports
// additions and removals to "fldrscan2.out". exempt: the refresh's exempt folder (null: none);
// quick: the event's rule (none: full walks).
void RefreshPicturesFolder(const char* log_prefix, bool init_mode, ExemptFolderSource* exempt,
                           const QuickWalkRule& quick = QuickWalkRule());
