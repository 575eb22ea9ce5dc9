// The pictures folder's part of a refresh.
#pragma once

#include "plugin/folderentries.h"

class ExemptFolderSource;

// Rescans the pictures folder when its "Dirty" flag is 1 (in init mode always) and reports
// additions and removals to "fldrscan2.out". Init mode lists every picture there as an addition,
// and those of the last scan that are gone as removals; an init that cannot list the folder leaves
// that owed to the next refresh that can, whatever the flag. exempt: the refresh's exempt folder (null: none);
// quick: the event's rule (none: full walks).
void RefreshPicturesFolder(const char* log_prefix, bool init_mode, ExemptFolderSource* exempt,
                           const QuickWalkRule& quick = QuickWalkRule());

// An init that did not reach the pictures folder at all (another host's refresh in the way): the
// next refresh that can list it lists every picture.
void OwePicturesListing();
