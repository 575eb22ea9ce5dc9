// What `watchhost watch` changes of a player's configuration, saved before it writes anything and
// put back when it stops: the plug-in reads its settings from fixed keys of the user's registry and
// its formats.ini from beside the host's executable, which on a machine with the player installed
// are the player's own.
//
// Saved: the whole key HKCU\...\Preferences\WatchFolders (its entries, flags and log folder),
// "ExemptWatch" and "SkipFolderScan" of the Preferences key, the player's pictures preference, and
// the formats.ini that watchhost installs over (or its absence). The copy is kept in memory and in
// a file beside watchhost.exe, so that a watch that was killed before it could put things back has
// them put back by the next watchhost that starts. Names and data are kept in UTF-16 and bytes, as
// the registry holds them.
//
// Failures: Save refuses (with why) when the copy cannot be made or written, and then nothing is
// changed; Restore says what it could not put back.
#pragma once

#include <string>
#include <vector>

class SettingsBackup {
 public:
  // Makes the copy; false with *problem when it cannot be read or kept on the disk.
  bool Save(std::string* problem);
  // Puts the copy back and deletes its file; false with *problem when something stayed changed.
  bool Restore(std::string* problem);

  // The file the copy is kept in while a watch runs.
  static std::string FilePath();

  struct Value {
    std::wstring key;   // below HKEY_CURRENT_USER
    std::wstring name;  // empty: the key's default value
    unsigned long type = 0;
    std::vector<unsigned char> data;
  };

 private:
  friend bool RestoreLeftSettings(std::vector<std::string>* notes);
  bool WriteFile(std::string* problem) const;
  bool ReadFile();

  std::vector<std::wstring> keys_;  // the WatchFolders key and those below it, parents first
  std::vector<Value> values_;
  bool pictures_key_ = false;       // whether the pictures preference's key was there
  bool formats_present_ = false;
  std::string formats_;             // the installed formats.ini's bytes
};

// Puts back a copy left by a watch that did not stop (killed, or its machine gone down) and
// deletes it; notes says what was done. True when there was none or it was put back.
bool RestoreLeftSettings(std::vector<std::string>* notes);
