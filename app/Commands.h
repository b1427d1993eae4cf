#pragma once
// The main window's commands, its menu table and its keyboard shortcuts.
// The tables are plain data so the menus, the shortcuts and their tests
// read the same source.

#include <cstdint>
#include <vector>

// Command identifiers.
enum : int {
    kCmdNone = 0,
    kCmdEncrypt = 110,        // encrypt wizard
    kCmdEncryptEmail = 112,   // encrypted e-mail
    kCmdDecrypt = 113,        // decrypt a chosen file
    kCmdValidateHash = 2002,  // hash validation
    // The four-character command "pref".
    kCmdPreferences = ('p' << 24) | ('r' << 16) | ('e' << 8) | 'f',
    kCmdAbout = 9001,  // "About Zef"
    kCmdQuit = 9002,   // "Quit"
};

// One entry of a menu: a command with its title and shortcut key (a
// letter or ',' used with Ctrl; 0 for none), or a separator (command 0).
struct LMenuItemDesc {
    int command;
    const char* title;
    char ctrlKey;
};

struct LMenuDesc {
    const char* title;
    std::vector<LMenuItemDesc> items;
};

// The menus in order: "Zef", "Tools", "Help".
const std::vector<LMenuDesc>& LMainMenus();

// One shortcut: Ctrl with a key sends a command.
struct LAccelerator {
    char ctrlKey;
    int command;
};
const std::vector<LAccelerator>& LMainAccelerators();
// The command of Ctrl+key, kCmdNone when the table has none.
int LAcceleratorCommand(char ctrlKey);
