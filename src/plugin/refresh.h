// The work behind the host's refresh and purge events.
#pragma once

// Timer mode (false) rescans the dirty numbered folders and reports additions to
// "fldrscan.out"; init mode (true) builds the scan logs that are missing. Both end with the
// pictures folder.
void RefreshWatchFolders(bool init_mode);
// Reports every file of the folder's last scan as removed in "fldrscan2.out".
void PurgeFolder(const char* folder);
